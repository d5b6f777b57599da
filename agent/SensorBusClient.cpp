#include "SensorBusClient.hpp"

#include <sys/sysinfo.h>

#include "SensorBus.hpp"

namespace {

using DataProxy = com::talvik::m7120::Sensor::Data_proxy;
constexpr const char* kManagerInterface = "com.talvik.m7120.Sensor.Manager";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";

}  // namespace

uint32_t systemUptimeSeconds() {
    struct sysinfo info {};
    return ::sysinfo(&info) == 0 ? static_cast<uint32_t>(info.uptime) : 0;
}

// The sensor object's readings and settings changes, forwarded to the model once attached.
class SensorBusClient::SensorProxy
    : public sdbus::ProxyInterfaces<DataProxy, sdbus::Properties_proxy> {
  public:
    explicit SensorProxy(sdbus::IConnection& connection)
        : ProxyInterfaces(connection, sensorbus::kServiceName, sensorbus::kObjectPath) {
        registerProxy();
    }
    ~SensorProxy() { unregisterProxy(); }
    sdbus::IProxy& proxy() { return getProxy(); }
    SensorModel* model = nullptr;
    // The unique name of the sensor service's current owner; empty while none is known.
    std::string owner;

  private:
    // Any local user may address a signal to the agent: only the service's owner is heard.
    bool fromSensor() {
        const auto* message = getProxy().getCurrentlyProcessedMessage();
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
        if (interfaceName == kManagerInterface && fromSensor()) model->onPropertiesChanged(changed);
    }
};

SensorBusClient::SensorBusClient(sdbus::IConnection& connection)
    : connection_(connection),
      sensor_(std::make_unique<SensorProxy>(connection)),
      busDaemon_(sdbus::createProxy(connection, kBusDaemon, "/org/freedesktop/DBus")) {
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

void SensorBusClient::attach(SensorModel& model) { sensor_->model = &model; }

void SensorBusClient::onOwnerChanged(const std::string& name, const std::string& newOwner) {
    if (name != sensorbus::kServiceName) return;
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
        PropertyMap properties;
        sensor_->proxy()
            .callMethod("GetAll")
            .onInterface(kPropertiesInterface)
            .withTimeout(kCallTimeout)
            .withArguments(std::string(kManagerInterface))
            .storeResultsTo(properties);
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

void SensorBusClient::setProperty(const std::string& name, const sdbus::Variant& value) {
    ++calls_;
    sensor_->proxy()
        .callMethod("Set")
        .onInterface(kPropertiesInterface)
        .withTimeout(kCallTimeout)
        .withArguments(std::string(kManagerInterface), name, value);
}

void SensorBusClient::callDataMethod(const std::string& name) {
    ++calls_;
    sensor_->proxy()
        .callMethod(name)
        .onInterface(DataProxy::INTERFACE_NAME)
        .withTimeout(kCallTimeout);
}
