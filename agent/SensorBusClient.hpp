#pragma once

#include <Data_proxy.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <memory>

#include "SensorModel.hpp"
#include "UserKeyRefresh.hpp"
#include "UsmUsers.hpp"

// The agent's side of the sensor's bus service. It runs on the agent's one SNMP thread: the loop
// there dispatches the connection, so every signal and every reply to a write reaches the model
// on that thread. Writes are asynchronous: the thread never waits for the sensor's answer.
class SensorBusClient : public SensorWriter {
  public:
    explicit SensorBusClient(sdbus::IConnection& connection);
    ~SensorBusClient() override;

    using UsersHandler = std::function<void(const std::vector<V3User>&)>;

    // Feeds the model from the sensor's signals from now on; `users` receives the SNMPv3 users
    // with their keys at every read and after every change of them.
    void attach(SensorModel& model, UsersHandler users);
    // True at start and after the sensor's service (re)appeared on the bus, until a read worked.
    bool needsRead() const { return needsRead_; }
    // Reads every setting into the model and switches the readings signal on. False when the
    // sensor did not answer; the read is then tried again later.
    bool readSensor(SensorModel& model);

    // Asks again for the users' keys when a read of them failed a second ago or more.
    void retryUserKeysIfDue();
    bool userKeysPending() const { return keyRefresh_.retryPending(); }

    // Counts the calls made: a call can leave messages queued on the connection.
    uint64_t callsMade() const { return calls_; }

    void write(const SensorWrite& write, std::chrono::microseconds timeout, Done done) override;

    // The reads at start wait at most this long, so a stalled sensor cannot hold the agent past
    // a manager's retry.
    static constexpr std::chrono::milliseconds kCallTimeout{3000};

  private:
    class SensorProxy;
    void onOwnerChanged(const std::string& name, const std::string& newOwner);
    // Asks for the users' keys without waiting; the answer arrives in a later dispatch.
    void requestUserKeys();
    void onUsersListed(const sdbus::Variant& listing);
    void handUsers(const std::vector<V3User>& users);

    sdbus::IConnection& connection_;
    std::unique_ptr<SensorProxy> sensor_;
    std::unique_ptr<sdbus::IProxy> busDaemon_;
    UsersHandler usersHandler_;
    UserKeyRefresh keyRefresh_;
    // The users last handed over, with their keys.
    std::vector<V3User> users_;
    bool needsRead_ = true;
    uint64_t calls_ = 0;
};

// The system's uptime in whole seconds.
uint32_t systemUptimeSeconds();
