/*
 * Gathers one set request's bindings per scalar, keeping each scalar's first position and last
 * value, plus the manager address rows. checkTogether tests each low/high limit pair on the values
 * the request would leave. plan turns the changes into write steps, each undone with the value
 * held before: scalar properties first, then the manager address list, then the methods, which
 * cannot be undone. finalValues reports what the model stores once every write succeeded.
 */
#include "SetRequest.hpp"

#include <algorithm>

#include "SensorModel.hpp"

namespace {

// The limits that must stay ordered: each low limit below its high limit.
struct LimitPair {
    Scalar low;
    Scalar high;
};
constexpr LimitPair kLimitPairs[] = {
    {Scalar::MinVswrLimit, Scalar::MaxVswrLimit},
    {Scalar::MinPowerLimit, Scalar::MaxPowerLimit},
};

constexpr const char* kManagerAddress = "SNMPManagerAddress";

}  // namespace

// A repeated scalar keeps its first position and all its bindings, and the later value wins:
// bindings 2 and 5 on one limit give bindings {2, 5} and binding 5's value.
SetResult SetRequest::addScalar(int binding, Scalar scalar, const ScalarValue& value) {
    const SetResult result = model_.checkValue(scalar, value);
    if (result != SetResult::Ok) return result;
    if (!model_.setsEnabled()) return SetResult::NotWritable;
    auto [change, added] = scalars_.try_emplace(scalar, Change{{}, value});
    if (added) order_.push_back(scalar);
    change->second.bindings.push_back(binding);
    change->second.value = value;
    return SetResult::Ok;
}

bool SetRequest::addManagerAddress(int binding, size_t row, const std::string& address) {
    if (!model_.managerAddresses().validIndex(row)) return false;
    rows_[row] = address;
    rowBindings_.push_back(binding);
    return true;
}

// Takes the request's value when it sets the scalar, else the model's current one. It is used only
// for the numeric limits, since std::get would throw on text.
int32_t SetRequest::finalNumber(Scalar scalar) const {
    const auto change = scalars_.find(scalar);
    return std::get<int32_t>(change != scalars_.end() ? change->second.value
                                                      : model_.getValue(scalar).value());
}

int SetRequest::lastBinding(Scalar scalar) const {
    const auto change = scalars_.find(scalar);
    // 0 stands for absent. Bindings count from 1, so 0 cannot be mistaken for one.
    return change == scalars_.end() ? 0 : change->second.bindings.back();
}

BindingErrors SetRequest::checkTogether() const {
    BindingErrors errors;
    for (const auto& pair : kLimitPairs) {
        // Example: binding 1 sets MinPowerLimit to 500 and binding 3 sets MaxPowerLimit to 400.
        // 500 is not below 400, so binding 3 is blamed. With only one limit of a pair in the
        // request, it is compared with its partner's current value.
        const int binding = std::max(lastBinding(pair.low), lastBinding(pair.high));
        if (binding != 0 && finalNumber(pair.low) >= finalNumber(pair.high)) {
            // Reading the request from the left, the later of the two breaks the order.
            errors[binding] = SetResult::WrongValue;
        }
    }
    return errors;
}

std::optional<WriteStep> SetRequest::managerAddressStep() const {
    if (rows_.empty()) return std::nullopt;
    // The sensor's whole list, entries past the table's five included.
    std::vector<std::string> before = model_.managerAddresses().entries();
    if (const auto held = model_.sensorValue(kManagerAddress)) {
        before = held->get<std::vector<std::string>>();
    }
    auto after = before;
    // Padded to the table's size so that every valid row, counted from 1, has an entry to replace.
    if (after.size() < ManagerAddressList::kMaxEntries)
        after.resize(ManagerAddressList::kMaxEntries);
    for (const auto& [row, address] : rows_) after.at(row - 1) = address;
    return WriteStep{{kManagerAddress, sdbus::Variant(after)},
                     SensorWrite{kManagerAddress, sdbus::Variant(before)},
                     rowBindings_};
}

std::vector<WriteStep> SetRequest::plan() const {
    std::vector<WriteStep> steps;
    std::vector<WriteStep> methods;
    std::map<Scalar, size_t> position;
    for (const Scalar scalar : order_) {
        const auto& change = scalars_.at(scalar);
        auto write = model_.writeFor(scalar, change.value);
        if (!write.value) {
            methods.push_back({std::move(write), std::nullopt, change.bindings});
            continue;
        }
        std::optional<sdbus::Variant> old = model_.sensorValue(write.name);
        // When the sensor holds no value for the property, the model's own value, in the same
        // written form, becomes the undo.
        if (!old) old = model_.writeFor(scalar, model_.getValue(scalar).value()).value;
        position[scalar] = steps.size();
        steps.push_back({write, SensorWrite{write.name, old}, change.bindings});
    }
    for (const auto& pair : kLimitPairs) {
        const auto low = position.find(pair.low);
        const auto high = position.find(pair.high);
        if (low == position.end() || high == position.end()) continue;
        // Raising the low limit to the old high limit or beyond: the high limit goes first.
        const bool highFirst =
            finalNumber(pair.low) >= std::get<int32_t>(*model_.getValue(pair.high));
        if (highFirst != (high->second < low->second)) {
            std::swap(steps[low->second], steps[high->second]);
        }
    }
    if (auto addresses = managerAddressStep()) steps.push_back(std::move(*addresses));
    steps.insert(steps.end(), methods.begin(), methods.end());
    return steps;
}

std::vector<std::pair<Scalar, ScalarValue>> SetRequest::finalValues() const {
    std::vector<std::pair<Scalar, ScalarValue>> values;
    for (const Scalar scalar : order_) values.emplace_back(scalar, scalars_.at(scalar).value);
    return values;
}
