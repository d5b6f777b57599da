#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineState.hpp"
#include "SensorModel.hpp"
#include "UsmUsers.hpp"

class EntityMib;
class Notifier;

// The embedded Net-SNMP master agent. Net-SNMP is not thread-safe: this object, and every call
// into the library, belongs to the agent's one SNMP thread.
class SnmpEngine : public AgentActions {
  public:
    SnmpEngine();
    ~SnmpEngine() override;
    SnmpEngine(const SnmpEngine&) = delete;
    SnmpEngine& operator=(const SnmpEngine&) = delete;

    // Configures the library to keep its persistent data in `stateDir` and to read no host
    // configuration, registers the standard groups and the private MIB, reads the persistent
    // data, opens UDP `port` on 0.0.0.0 and only then stores the engine ID with its advanced
    // boot counter, crash-safe in a file of their own (a new random engine ID when the stored
    // state leaves any doubt). Until communities are applied no request is granted any access.
    // Logs and returns false on failure; a failed start leaves the stored state as it was.
    bool start(uint16_t port, const std::string& stateDir, SensorModel& model);
    // Sends coldStart, first adding the default destination when no manager is configured.
    void announceStart();
    // Carries on the set requests whose writes the last bus dispatch completed, dates a change of
    // the entity rows that it made, waits for requests, bus traffic or a wake-up at most
    // `timeoutMs`, then serves the requests.
    // True when the bus connection has work: traffic, or its timeout ran out.
    bool serveOnce(int busFd, short busEvents, int busTimeoutMs, int wakeFd, int timeoutMs);
    void stop();

    void applyCommunities(const Communities& communities) override;
    void applyTrapTargets(const std::vector<std::string>& addresses,
                          const std::string& trapCommunity) override;
    void sendNotification(int eventCode) override;
    void applyNotifyUser(const std::string& user) override;
    // The sensor's SNMPv3 users with their master keys: only the changed ones are replaced.
    void applyV3Users(const std::vector<V3User>& users);

  private:
    bool advanceBootCounter(const EngineState& engine);
    void installAccess();
    void configureNotifications();

    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<EntityMib> entity_;
    SensorModel* model_ = nullptr;
    UsmUsers usm_;
    // Access stays at none until the sensor's communities have been applied once.
    std::optional<Communities> communities_;
    std::vector<std::string> trapAddresses_;
    std::string trapCommunity_;
    std::string notifyUser_;
    bool started_ = false;
};
