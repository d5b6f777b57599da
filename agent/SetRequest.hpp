#pragma once

#include <sdbus-c++/Types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Scalars.hpp"

class SensorModel;

// Why a set is refused; the engine maps these onto SNMP error statuses.
enum class SetResult {
    Ok,
    WrongType,
    WrongLength,
    WrongValue,
    NotWritable,
    CommitFailed,
    UndoFailed
};

// One write to the sensor: Properties.Set of a Manager property, or, without a value, a call of
// a Data method.
struct SensorWrite {
    std::string name;
    std::optional<sdbus::Variant> value;
};

enum class WriteOutcome {
    Done,
    Refused,   // an error answer, or not sent: the sensor did not take it
    NoAnswer,  // sent, but no answer in time: the sensor may still take it
};

// What the model asks of the sensor over the bus.
class SensorWriter {
  public:
    using Done = std::function<void(WriteOutcome)>;
    virtual ~SensorWriter() = default;
    // Starts one write. `done` runs exactly once, on the agent's thread: at once or from a later
    // dispatch of the bus, at the latest when `timeout` has passed.
    virtual void write(const SensorWrite& write, std::chrono::microseconds timeout, Done done) = 0;
};

// The bindings of a request that failed, by their position in the request (from 1).
using BindingErrors = std::map<int, SetResult>;

// One write of a request with what puts it back, and the bindings it carries.
struct WriteStep {
    SensorWrite write;
    std::optional<SensorWrite> undo;  // none for a method: nothing to put back
    std::vector<int> bindings;
};

// The changes of one SNMP set request, collected binding by binding and then checked and written
// as one change: the checks between bindings use the request's final values, and each object of
// the sensor is written once, with the last value the request gives it.
class SetRequest {
  public:
    explicit SetRequest(const SensorModel& model) : model_(model) {}

    // The binding's own check (syntax, length, range, sets enabled); an accepted binding joins
    // the request.
    SetResult addScalar(int binding, Scalar scalar, const ScalarValue& value);
    // Row `row` (from 1) of the trap target table, its text already checked by the table; false
    // when the table has no such row.
    bool addManagerAddress(int binding, size_t row, const std::string& address);

    // The bindings that conflict with others of the request: each limit must stay below its
    // high limit as the request leaves them.
    BindingErrors checkTogether() const;
    // One step per property or method: the scalars' properties in the order the request first
    // names them (a limit pair in the order that never puts the low limit above the high one),
    // then the manager list, then the methods, which cannot be put back.
    std::vector<WriteStep> plan() const;
    // The scalars with the values the model takes once every write succeeded.
    std::vector<std::pair<Scalar, ScalarValue>> finalValues() const;

  private:
    struct Change {
        std::vector<int> bindings;
        ScalarValue value;
    };
    int32_t finalNumber(Scalar scalar) const;
    int lastBinding(Scalar scalar) const;
    std::optional<WriteStep> managerAddressStep() const;

    const SensorModel& model_;
    std::vector<Scalar> order_;  // first mention first
    std::map<Scalar, Change> scalars_;
    std::map<size_t, std::string> rows_;
    std::vector<int> rowBindings_;
};

// How long a request may wait for the sensor: its writes together, then the undo of a failure.
struct WriteLimits {
    std::chrono::microseconds writes{std::chrono::milliseconds(500)};
    std::chrono::microseconds undo{std::chrono::milliseconds(250)};
};
