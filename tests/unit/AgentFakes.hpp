#pragma once

// The sensor model with fakes of the SNMP engine and of the sensor's bus: the fixture of the
// agent's unit tests.
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "SensorModel.hpp"

namespace agentfakes {

class FakeActions : public AgentActions {
  public:
    void applyCommunities(const Communities& c) override {
        log.push_back("communities");
        communities = c;
    }
    void applyTrapTargets(const std::vector<std::string>& addresses,
                          const std::string& trap) override {
        log.push_back("targets");
        targets = addresses;
        trapCommunity = trap;
    }
    void sendNotification(int eventCode) override { codes.push_back(eventCode); }

    std::vector<std::string> log;  // "communities" and "targets", in call order
    Communities communities;
    std::vector<std::string> targets;
    std::string trapCommunity;
    std::vector<int> codes;
};

struct Write {
    std::string property;
    sdbus::Variant value;
};

// Records every write sent. Answers at once: Done, Refused when `fail` is set, or the next
// outcome scripted for the write's name. With `hold` set, the answers wait in `pending` until
// the test gives them.
class FakeWriter : public SensorWriter {
  public:
    void write(const SensorWrite& w, std::chrono::microseconds timeout, Done done) override {
        timeouts.push_back(timeout);
        if (w.value) {
            writes.push_back({w.name, *w.value});
        } else {
            methods.push_back(w.name);
        }
        if (hold) {
            pending.push_back(std::move(done));
            return;
        }
        done(outcomeFor(w.name));
    }
    // Answers the oldest held write.
    void answer(WriteOutcome outcome) {
        auto done = std::move(pending.front());
        pending.pop_front();
        done(outcome);
    }

    bool fail = false;
    bool hold = false;
    std::map<std::string, std::deque<WriteOutcome>> script;
    std::vector<Write> writes;
    std::vector<std::string> methods;
    std::vector<std::chrono::microseconds> timeouts;
    std::deque<Done> pending;

  private:
    WriteOutcome outcomeFor(const std::string& name) {
        if (fail) return WriteOutcome::Refused;
        auto& outcomes = script[name];
        if (outcomes.empty()) return WriteOutcome::Done;
        const auto outcome = outcomes.front();
        outcomes.pop_front();
        return outcome;
    }
};

// A written value with its D-Bus type: the variant's alternative is the type.
using BusValue = std::variant<double, uint8_t, uint32_t, std::string, std::vector<std::string>>;

inline BusValue decode(const sdbus::Variant& v) {
    const auto type = v.peekValueType();
    if (type == "d") return v.get<double>();
    if (type == "y") return v.get<uint8_t>();
    if (type == "u") return v.get<uint32_t>();
    if (type == "s") return v.get<std::string>();
    if (type == "as") return v.get<std::vector<std::string>>();
    throw std::logic_error("unexpected D-Bus type " + type);
}

inline sdbus::Variant text(const char* s) { return sdbus::Variant(std::string(s)); }
inline sdbus::Variant byte(uint8_t b) { return sdbus::Variant(b); }
inline sdbus::Variant list(const std::vector<std::string>& l) { return sdbus::Variant(l); }

// The first failed binding's result, Ok when none failed.
inline SetResult firstError(const BindingErrors& errors) {
    return errors.empty() ? SetResult::Ok : errors.begin()->second;
}

// One model with its fakes; the model is one per process, so tests hold one Agent at a time.
struct Agent {
    // In service with sets on, as the agent runs once the sensor has been read.
    void start(PropertyMap p = {}) {
        p.emplace("SNMPSetsEnable", byte(1));
        model.readAllProperties(p);
        actions.log.clear();
    }
    ScalarValue value(Scalar s) const { return model.getValue(s).value(); }
    int32_t number(Scalar s) const { return std::get<int32_t>(value(s)); }
    std::vector<std::optional<ScalarValue>> allValues() const {
        std::vector<std::optional<ScalarValue>> values;
        for (const auto& info : scalarTable()) values.push_back(model.getValue(info.id));
        return values;
    }
    // The checks of a manager's set of one object.
    SetResult check(Scalar s, const ScalarValue& v) const {
        SetRequest request(model);
        const SetResult own = request.addScalar(1, s, v);
        return own != SetResult::Ok ? own : firstError(request.checkTogether());
    }
    // Checks a request as a whole and, when it passes, starts its writes: `outcome` holds the
    // failed bindings once they are over. Answers the bindings that failed the checks.
    BindingErrors commit(const SetRequest& request) {
        outcome.reset();
        auto conflicts = request.checkTogether();
        if (conflicts.empty()) {
            model.commit(request, [this](const BindingErrors& e) { outcome = e; });
        }
        return conflicts;
    }
    // A manager's set of one object, with a writer that answers at once.
    SetResult set(Scalar s, const ScalarValue& v) {
        SetRequest request(model);
        const SetResult own = request.addScalar(1, s, v);
        if (own != SetResult::Ok) return own;
        const auto conflicts = commit(request);
        return conflicts.empty() ? firstError(outcome.value()) : firstError(conflicts);
    }

    std::optional<BindingErrors> outcome;
    FakeActions actions;
    FakeWriter writer;
    SensorModel model{actions, writer};
};

}  // namespace agentfakes
