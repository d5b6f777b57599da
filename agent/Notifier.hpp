#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NetSnmp.hpp"
#include "SensorModel.hpp"

// SNMPv2c notifications to the configured managers: one session per destination, so every
// listed manager receives every notification exactly once.
class Notifier {
  public:
    static constexpr const char* kDefaultDestination = "127.0.0.1";
    static constexpr uint16_t kTrapPort = 162;

    Notifier() = default;
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Replaces every destination: each address receives notifications on UDP port 162 with
    // `community`.
    void setDestinations(const std::vector<std::string>& addresses, const std::string& community);
    bool hasDestinations() const { return !sessions_.empty(); }
    // Sends coldStart.
    void sendColdStart();
    // Sends the notification of an event code of the measurement signal, with its bindings read
    // from the model at this moment; other codes send nothing.
    void sendAlarm(int eventCode, const SensorModel& model);

  private:
    void send(const agentoids::Oid& trapOid, netsnmp_variable_list* bindings);
    void closeAll();

    std::vector<netsnmp_session*> sessions_;
};
