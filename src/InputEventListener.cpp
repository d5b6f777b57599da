/*
 * Reads input_event records from a device through a Boost.Asio stream descriptor and passes each
 * record's value to the callback registered for its code. Each completed read dispatches its
 * records and queues the next read, so the chain runs inside run() until a read fails or stop() is
 * called. One buffer is reused for every read.
 */
#include "InputEventListener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>

#include "Logger.hpp"

void dispatchInputEvents(const input_event* records, std::size_t bytes,
                         const EventCallbacks& callbacks) {
    // Only whole records count: 40 bytes of 16-byte records gives 2, and the last 8 bytes are
    // dropped.
    const std::size_t count = bytes / sizeof(input_event);
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& callback : callbacks) {
            if (callback->code() == records[i].code) {
                callback->onEvent(records[i].value);
                break;
            }
        }
    }
}

namespace {

int openDevice(const std::string& path) {
    // Non-blocking, so a FIFO standing in for the device cannot stall start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "assign");
    }
    return fd;
}

}  // namespace

InputEventListener::InputEventListener(const std::string& devicePath, EventCallbacks callbacks)
    : device_(io_, openDevice(devicePath)), callbacks_(std::move(callbacks)) {
    startRead();
}

InputEventListener::~InputEventListener() = default;

void InputEventListener::startRead() {
    // Also sizes the buffer on the first call; it holds 32 records per read.
    buffer_.assign(kRecordsPerRead, input_event{});
    device_.async_read_some(
        boost::asio::buffer(buffer_.data(), buffer_.size() * sizeof(input_event)),
        [this](const boost::system::error_code& error, std::size_t bytes) {
            if (error) {
                LOG_AT(error) << "InputEventListener:read failed:" << error.message();
                // No new read is queued, so io_ runs out of work and run() returns.
                return;
            }
            dispatchInputEvents(buffer_.data(), bytes, callbacks_);
            startRead();
        });
}

void InputEventListener::run() { io_.run(); }

void InputEventListener::stop() { io_.stop(); }
