#pragma once

#include <sdbus-c++/IConnection.h>

#include <atomic>

// Dispatches one bus connection on the calling thread. Unlike the library's own loop thread it
// survives a lost bus (run() returns false instead of aborting), and wake() lets other threads
// have their queued signals flushed at once.
class BusLoop {
  public:
    explicit BusLoop(sdbus::IConnection& connection);
    ~BusLoop();
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    // Returns true after stop(), false when the connection failed.
    bool run();
    void stop();
    // Thread-safe: interrupts the poll so pending outgoing messages are written.
    void wake();

  private:
    bool dispatchPending();

    sdbus::IConnection& connection_;
    const int wakeFd_;
    std::atomic<bool> stopping_{false};
};
