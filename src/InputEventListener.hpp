#pragma once

#include <linux/input.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "eventCallbackBase.hpp"

using EventCallbacks = std::vector<std::shared_ptr<eventCallbackBase>>;

// Hands each complete record to the first callback registered for its code; a trailing partial
// record is ignored. Records use the kernel's native layout (16 bytes on 32-bit ARM).
void dispatchInputEvents(const input_event* records, std::size_t bytes,
                         const EventCallbacks& callbacks);

// Reads the input event device on the thread that calls run(), until a read fails or stop().
class InputEventListener {
  public:
    static constexpr std::size_t kRecordsPerRead = 32;

    // Throws boost::system::system_error ("assign") when the device cannot be opened.
    InputEventListener(const std::string& devicePath, EventCallbacks callbacks);
    ~InputEventListener();

    void run();
    // Thread-safe: ends run() after the callback in progress, if any.
    void stop();

  private:
    void startRead();

    boost::asio::io_context io_;
    boost::asio::posix::stream_descriptor device_;
    EventCallbacks callbacks_;
    std::vector<input_event> buffer_;
};
