// A set request's writes to the sensor, one after another, put back when one fails.
#include <memory>

#include "SensorModel.hpp"

using Clock = std::chrono::steady_clock;

// One request's steps in flight. It lives as long as a bus reply may still reach it.
class WriteRun : public std::enable_shared_from_this<WriteRun> {
  public:
    WriteRun(SensorModel& model, const SetRequest& request,
             std::function<void(const BindingErrors&)> done)
        : model_(model),
          steps_(request.plan()),
          finalValues_(request.finalValues()),
          done_(std::move(done)) {}

    void start() {
        deadline_ = model_.writeClock_() + model_.writeLimits_.writes;
        writeNext();
    }

  private:
    void writeNext() {
        if (next_ == steps_.size()) {
            for (const auto& [scalar, value] : finalValues_) {
                const auto write = model_.writeFor(scalar, value);
                if (write.value) model_.storeChange(write.name, *write.value);
            }
            done_(errors_);
            return;
        }
        send(steps_[next_].write,
             [self = shared_from_this()](WriteOutcome outcome) { self->written(outcome); });
    }

    void written(WriteOutcome outcome) {
        if (outcome == WriteOutcome::Done) {
            ++next_;
            writeNext();
            return;
        }
        for (const int binding : steps_[next_].bindings) errors_[binding] = SetResult::CommitFailed;
        // A write that got no answer may still be taken: it is put back with the others.
        if (outcome == WriteOutcome::NoAnswer) ++next_;
        deadline_ = model_.writeClock_() + model_.writeLimits_.undo;
        undoNext();
    }

    // Puts back the steps before `next_`, the latest first.
    void undoNext() {
        while (next_ > 0 && !steps_[next_ - 1].undo) --next_;
        if (next_ == 0) {
            done_(errors_);
            return;
        }
        const WriteStep& step = steps_[--next_];
        send(*step.undo, [self = shared_from_this(), &step](WriteOutcome outcome) {
            if (outcome != WriteOutcome::Done) {
                for (const int binding : step.bindings) {
                    self->errors_[binding] = SetResult::UndoFailed;
                }
            }
            self->undoNext();
        });
    }

    void send(const SensorWrite& write, SensorWriter::Done done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - model_.writeClock_());
        if (left.count() <= 0) {
            done(WriteOutcome::Refused);  // not sent: the request's time is up
            return;
        }
        model_.writer_.write(write, left, std::move(done));
    }

    SensorModel& model_;
    const std::vector<WriteStep> steps_;
    const std::vector<std::pair<Scalar, ScalarValue>> finalValues_;
    std::function<void(const BindingErrors&)> done_;
    size_t next_ = 0;
    Clock::time_point deadline_;
    BindingErrors errors_;
};

void SensorModel::commit(const SetRequest& request,
                         std::function<void(const BindingErrors&)> done) {
    std::make_shared<WriteRun>(*this, request, std::move(done))->start();
}
