#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DiscoveryBackoff.hpp"
#include "NetSnmp.hpp"
#include "SensorModel.hpp"
#include "UsmUsers.hpp"

// Notifications to the configured managers: one session per destination, so every listed manager
// receives every notification exactly once. SNMPv2c traps with the trap community, or SNMPv3
// informs from one user. An inform needs the receiver's engine ID, which the library would learn
// with a synchronous exchange inside the send; here it is asked without waiting and the informs
// wait (a bounded queue) for the answer, so a silent manager never holds up requests.
// A failed discovery is asked again after a growing delay (DiscoveryBackoff), and the informs
// waiting for it are dropped after kInformRetries failures. A receiver that answers with the
// agent's own engine ID (an address of the agent itself) is refused: with it the library would
// take the agent's own user for the session, and closing the session would delete that user.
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
    void setDestinations(const std::vector<std::string>& addresses, const std::string& community,
                         const V3User* informUser = nullptr);
    bool hasDestinations() const { return !sessions_.empty() || !informs_.empty(); }
    // Sends what waited for a receiver's engine ID once it is known; called after every read of
    // the library's sockets.
    void flushInforms();

    // Informs are retried this often, a second apart; this many wait per manager for discovery.
    static constexpr int kInformRetries = 3;
    static constexpr long kInformTimeoutUs = 1000000;
    static constexpr std::size_t kMaxWaitingInforms = 16;
    // Sends coldStart.
    void sendColdStart();
    // Sends the notification of an event code of the measurement signal, with its bindings read
    // from the model at this moment; other codes send nothing.
    void sendAlarm(int eventCode, const SensorModel& model);

    // An inform destination: its session and what waits for the receiver's engine ID.
    struct Destination {
        netsnmp_session* session = nullptr;
        std::string user;
        // The discovery: none asked, in flight, or ended (judged at the next flush, once the
        // library has taken the engine ID from an answer).
        enum class Probe { None, Sent, Answered, Unanswered } probe = Probe::None;
        // Failed discoveries the waiting informs have seen.
        int failedDiscoveries = 0;
        DiscoveryBackoff backoff;
        bool ready = false;
        // The receiver answered with the agent's own engine ID: it is sent nothing.
        bool refused = false;
        // The receiver's copy of the user was made here, so it is removed here.
        bool createdUser = false;
        std::deque<netsnmp_pdu*> waiting;
    };

  private:
    void send(const agentoids::Oid& trapOid, netsnmp_variable_list* bindings);
    void closeAll();
    void openV2(const std::string& peer, const std::string& community);
    void openInform(const std::string& peer, const V3User& user);
    void flush(Destination& d, DiscoveryBackoff::Clock::time_point now);
    void learnEngineId(Destination& d);
    void onDiscoveryFailed(Destination& d, DiscoveryBackoff::Clock::time_point now);
    void probe(Destination& d);

    std::vector<netsnmp_session*> sessions_;
    std::vector<std::unique_ptr<Destination>> informs_;
};
