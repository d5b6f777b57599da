#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Settings.hpp"

// What the test does to the saves of a ControlledStore: hold them (a slow disk) or fail them.
struct StoreControl {
    void hold() {
        const std::lock_guard<std::mutex> lock(mutex);
        holding = true;
    }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            holding = false;
        }
        cv.notify_all();
    }
    void fail(bool on) {
        const std::lock_guard<std::mutex> lock(mutex);
        failing = on;
    }
    // True once a save is being held.
    bool waitForHeldSave(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [this] { return held > 0; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false;  // guarded by mutex
    bool failing = false;  // guarded by mutex
    int held = 0;          // guarded by mutex
};

// The real settings file behind saves that the test can hold or fail.
class ControlledStore : public pwrline::SettingsStore {
  public:
    ControlledStore(std::string path, std::shared_ptr<StoreControl> control)
        : file_(std::move(path)), control_(std::move(control)) {}

    Content read() const override { return file_.read(); }
    bool exists() const override { return file_.exists(); }
    const std::string& path() const override { return file_.path(); }
    void write(const nlohmann::json& json) const override {
        {
            std::unique_lock<std::mutex> lock(control_->mutex);
            if (control_->holding) {
                ++control_->held;
                control_->cv.notify_all();
                control_->cv.wait(lock, [this] { return !control_->holding; });
                --control_->held;
            }
            if (control_->failing) {
                throw std::runtime_error("Failed to open file " + path() + " (test)");
            }
        }
        file_.write(json);
    }

  private:
    pwrline::SettingsFile file_;
    std::shared_ptr<StoreControl> control_;
};
