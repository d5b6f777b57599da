/*
 * Connects the agent to the sensor's bus service. readSensor makes the blocking reads at start
 * (owner, all Manager properties, users' keys) and then switches the readings signal on; from then
 * on SensorProxy forwards signals to the attached SensorModel. A proxy on the bus daemon tracks
 * the service's owner: signals are heard only from that owner, and a new owner sets needsRead_.
 * After each SNMPv3Users change, keys are fetched again asynchronously, with UserKeyRefresh
 * deciding the retries.
 */
#include "SensorBusClient.hpp"

#include <sys/sysinfo.h>

#include "NetSnmp.hpp"
#include "SensorBus.hpp"

namespace {

using DataProxy = com::talvik::m7120::Sensor::Data_proxy;
constexpr const char* kManagerInterface = "com.talvik.m7120.Sensor.Manager";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";
constexpr const char* kTimeout = "org.freedesktop.DBus.Error.Timeout";
constexpr const char* kUserKeysMethod = "SNMPv3UserKeys";
using UserListing = std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>;
using UserKeys = std::vector<sdbus::Struct<std::string, std::string, std::string, std::string,
                                           std::vector<uint8_t>, std::vector<uint8_t>>>;

// Copies each six-field bus record into a V3User in the same field order. An empty reply gives no
// users.
std::vector<V3User> usersOf(const UserKeys& keys) {
    std::vector<V3User> users;
    for (const auto& k : keys) {
        users.push_back({k.get<0>(), k.get<1>(), k.get<2>(), k.get<3>(), k.get<4>(), k.get<5>()});
    }
    return users;
}

}  // namespace

uint32_t systemUptimeSeconds() {
    struct sysinfo info {};
    return ::sysinfo(&info) == 0 ? static_cast<uint32_t>(info.uptime) : 0;
}

// The sensor object's readings and settings changes, forwarded to the model once attached.
class SensorBusClient::SensorProxy
    : public sdbus::ProxyInterfaces<DataProxy, sdbus::Properties_proxy> {
  public:
    // registerProxy runs after construction so the signal handlers go live. The destructor
    // unregisters first, so no signal reaches a half-destroyed object.
    explicit SensorProxy(sdbus::IConnection& connection)
        : ProxyInterfaces(connection, sensorbus::kServiceName, sensorbus::kObjectPath) {
        registerProxy();
    }
    ~SensorProxy() { unregisterProxy(); }
    sdbus::IProxy& proxy() { return getProxy(); }
    // Null until attach, and fromSensor drops every signal while it is null.
    SensorModel* model = nullptr;
    std::function<void(const sdbus::Variant&)> usersChanged;
    // The unique name of the sensor service's current owner; empty while none is known.
    std::string owner;

  private:
    // Any local user may address a signal to the agent: only the service's owner is heard.
    bool fromSensor() {
        const auto* message = getProxy().getCurrentlyProcessedMessage();
        // An empty owner drops every signal. The owner is empty before GetNameOwner succeeded and
        // after the service left the bus.
        return model != nullptr && message != nullptr && !owner.empty() &&
               message->getSender() == owner;
    }
    void onDataAvailable(const DataRecord& record) override {
        if (fromSensor()) model->onDataAvailable(record, systemUptimeSeconds());
    }
    void onLastThresholdMeasurement(
        const sdbus::Struct<double, double, double, uint64_t>& m) override {
        if (fromSensor()) {
            model->onLastThresholdMeasurement(m.get<0>(), m.get<1>(), m.get<2>(), m.get<3>());
        }
    }
    void onNetworkReset() override {}
    void onPropertiesChanged(const std::string& interfaceName, const PropertyMap& changed,
                             const std::vector<std::string>&) override {
        if (interfaceName != kManagerInterface || !fromSensor()) return;
        model->onPropertiesChanged(changed);
        const auto users = changed.find("SNMPv3Users");
        // The users callback runs after the model took the change, and only when the batch holds
        // SNMPv3Users.
        if (users != changed.end() && usersChanged) usersChanged(users->second);
    }
};

SensorBusClient::SensorBusClient(sdbus::IConnection& connection)
    : connection_(connection),
      sensor_(std::make_unique<SensorProxy>(connection)),
      busDaemon_(sdbus::createProxy(connection, kBusDaemon, "/org/freedesktop/DBus")) {
    // NameOwnerChanged arrives for every bus name; onOwnerChanged filters by the sensor's service
    // name.
    busDaemon_->uponSignal("NameOwnerChanged")
        .onInterface(kBusDaemon)
        .call([this](const std::string& name, const std::string&, const std::string& newOwner) {
            // Only the bus itself tells who owns a name.
            const auto* message = busDaemon_->getCurrentlyProcessedMessage();
            if (message != nullptr && message->getSender() == kBusDaemon) {
                onOwnerChanged(name, newOwner);
            }
        });
    busDaemon_->finishRegistration();
}

SensorBusClient::~SensorBusClient() = default;

void SensorBusClient::attach(SensorModel& model, UsersHandler users) {
    sensor_->model = &model;
    usersHandler_ = std::move(users);
    // The lambda captures this, so the client must outlive any signal dispatched while sensor_ is
    // registered.
    sensor_->usersChanged = [this](const sdbus::Variant& listing) { onUsersListed(listing); };
}

void SensorBusClient::onUsersListed(const sdbus::Variant& listing) {
    try {
        std::vector<UserKeyRefresh::Entry> entries;
        // The listing must be an array of four-string structs. Any other type throws, and that
        // counts as a change to every user's key.
        for (const auto& u : listing.get<UserListing>()) {
            entries.push_back({u.get<0>(), u.get<1>(), u.get<2>(), u.get<3>()});
        }
        keyRefresh_.listingChanged(entries);
    } catch (const sdbus::Error&) {
        keyRefresh_.everyKeyUnknown();  // not a listing: whose keys changed cannot be told
    }
    // Keys are asked for after every listing, whether or not it parsed.
    requestUserKeys();
}

void SensorBusClient::handUsers(const std::vector<V3User>& users) {
    users_ = users;
    // users_ is kept even without a handler, so a later failed read can still fall back on it.
    if (usersHandler_) usersHandler_(users_);
}

void SensorBusClient::retryUserKeysIfDue() {
    if (keyRefresh_.due(std::chrono::steady_clock::now())) requestUserKeys();
}

void SensorBusClient::requestUserKeys() {
    ++calls_;
    keyRefresh_.asked();
    // The reply arrives on a later dispatch of the connection. On success, the read keys both
    // update the refresh state and go to the handler.
    const auto answered = [this](const sdbus::Error* error, UserKeys keys) {
        if (error == nullptr) {
            keyRefresh_.keysRead(usersOf(keys));
            handUsers(usersOf(keys));
            return;
        }
        // A user whose passphrase may have changed keeps no old key; the others stay served.
        if (keyRefresh_.keysFailed(std::chrono::steady_clock::now())) {
            snmp_log(LOG_ERR, "usm: users' keys not read, asked again every second: %s\n",
                     error->getName().c_str());
        }
        // On failure, keyRefresh_ filters the users last handed over, and the filtered list is
        // handed over anyway.
        handUsers(keyRefresh_.stillCurrent(users_));
    };
    try {
        sensor_->proxy()
            .callMethodAsync(kUserKeysMethod)
            .onInterface(kManagerInterface)
            .withTimeout(kCallTimeout)
            .uponReplyInvoke(answered);
    } catch (const sdbus::Error& e) {
        // A call that could not be sent is answered at once, through the same path as a failed
        // reply.
        answered(&e, {});
    }
}

void SensorBusClient::onOwnerChanged(const std::string& name, const std::string& newOwner) {
    if (name != sensorbus::kServiceName) return;
    // An empty newOwner means the service left the bus. Clearing owner drops its signals until a
    // new owner appears.
    sensor_->owner = newOwner;
    // A new owner is a (re)started sensor whose settings may differ from what the model holds.
    if (!newOwner.empty()) needsRead_ = true;
}

bool SensorBusClient::readSensor(SensorModel& model) {
    ++calls_;
    try {
        // Who owns the service now: its signals from here on are the ones to act on.
        busDaemon_->callMethod("GetNameOwner")
            .onInterface(kBusDaemon)
            .withTimeout(kCallTimeout)
            .withArguments(std::string(sensorbus::kServiceName))
            .storeResultsTo(sensor_->owner);
        // The steps run in order, and any bus error skips the rest: needsRead_ stays set and false
        // is returned. An owner already stored by the first step is kept.
        PropertyMap properties;
        sensor_->proxy()
            .callMethod("GetAll")
            .onInterface(kPropertiesInterface)
            .withTimeout(kCallTimeout)
            .withArguments(std::string(kManagerInterface))
            .storeResultsTo(properties);
        UserKeys keys;
        sensor_->proxy()
            .callMethod(kUserKeysMethod)
            .onInterface(kManagerInterface)
            .withTimeout(kCallTimeout)
            .storeResultsTo(keys);
        // Users are handed over before the model reads its properties, and the model reads them
        // before the readings signal is switched on.
        keyRefresh_.keysRead(usersOf(keys));
        handUsers(usersOf(keys));
        model.readAllProperties(properties);
        // Without the readings signal every polled reading would stay at its default and no
        // alarm would become a notification.
        sensor_->proxy()
            .callMethod("ToggleDataSignal")
            .onInterface(DataProxy::INTERFACE_NAME)
            .withTimeout(kCallTimeout)
            .withArguments(true);
        needsRead_ = false;
        return true;
    } catch (const sdbus::Error&) {
        return false;
    }
}

void SensorBusClient::write(const SensorWrite& write, std::chrono::microseconds timeout,
                            Done done) {
    ++calls_;
    const auto answered = [done](const sdbus::Error* error) {
        if (error == nullptr) {
            done(WriteOutcome::Done);
        } else {
            // Without an answer the sensor may still take the write.
            const bool unanswered = error->getName() == kNoReply || error->getName() == kTimeout;
            // Example: a timeout gives NoAnswer, while any other error name from the sensor gives
            // Refused.
            done(unanswered ? WriteOutcome::NoAnswer : WriteOutcome::Refused);
        }
    };
    try {
        // A write with a value sets the named Manager property. One without a value calls the
        // method of that name on the data interface, with no arguments.
        if (write.value) {
            sensor_->proxy()
                .callMethodAsync("Set")
                .onInterface(kPropertiesInterface)
                .withTimeout(timeout)
                .withArguments(std::string(kManagerInterface), write.name, *write.value)
                .uponReplyInvoke(answered);
        } else {
            sensor_->proxy()
                .callMethodAsync(write.name)
                .onInterface(DataProxy::INTERFACE_NAME)
                .withTimeout(timeout)
                .uponReplyInvoke(answered);
        }
    } catch (const sdbus::Error&) {
        // Here done runs before write returns, unlike the other outcomes, which arrive in a later
        // dispatch.
        done(WriteOutcome::Refused);  // not sent
    }
}
