#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SensorModel.hpp"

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
    // data, opens UDP `port` on 0.0.0.0 and only then advances the boot counter, kept
    // crash-safe in a file of its own. Until communities are applied no request is granted any
    // access. Logs and returns false on failure; a failed start leaves the counter as it was.
    bool start(uint16_t port, const std::string& stateDir, SensorModel& model);
    // Sends coldStart, first adding the default destination when no manager is configured.
    void announceStart();
    // Dates a change of the entity rows that the last bus dispatch made, waits for requests, bus
    // traffic or a wake-up at most `timeoutMs`, then serves the requests.
    // True when the bus connection has work: traffic, or its timeout ran out.
    bool serveOnce(int busFd, short busEvents, int busTimeoutMs, int wakeFd, int timeoutMs);
    void stop();

    void applyCommunities(const Communities& communities) override;
    void applyTrapTargets(const std::vector<std::string>& addresses,
                          const std::string& trapCommunity) override;
    void sendNotification(int eventCode) override;

  private:
    bool advanceBootCounter(const std::string& stateDir);

    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<EntityMib> entity_;
    SensorModel* model_ = nullptr;
    bool started_ = false;
};
