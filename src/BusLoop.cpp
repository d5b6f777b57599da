/*
 * Runs a bus connection on the calling thread: each pass dispatches every pending request, then
 * polls the connection's descriptor together with an eventfd until the library's timeout, a bus
 * event or a wake-up. stop and wake write the eventfd, so another thread can end the loop or have
 * queued messages sent at once.
 */
#include "BusLoop.hpp"

#include <poll.h>
#include <sdbus-c++/Error.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "Logger.hpp"

BusLoop::BusLoop(sdbus::IConnection& connection)
    : connection_(connection), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

BusLoop::~BusLoop() { ::close(wakeFd_); }

void BusLoop::wake() {
    const uint64_t one = 1;
    // A full counter already means a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void BusLoop::stop() {
    stopping_ = true;
    wake();
}

bool BusLoop::dispatchPending() {
    try {
        // Drains until the library reports no more work; an error thrown here ends the loop as a
        // lost connection instead of escaping run.
        while (connection_.processPendingRequest()) {
        }
        return true;
    } catch (const std::exception& e) {
        LOG_AT(fatal) << "BusLoop:connection lost:" << e.what();
        return false;
    }
}

bool BusLoop::run() {
    while (!stopping_) {
        if (!dispatchPending()) {
            return false;
        }
        const auto poll = connection_.getEventLoopPollData();
        pollfd fds[2] = {{poll.fd, poll.events, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, poll.getPollTimeout()) < 0 && errno != EINTR) {
            LOG_AT(fatal) << "BusLoop:poll failed:" << errno;
            return false;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            // Reading the eventfd resets its counter to zero, so several wake-ups collapse into
            // one and the next poll can block again.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            LOG_AT(fatal) << "BusLoop:connection lost:hang-up";
            return false;
        }
    }
    return true;
}
