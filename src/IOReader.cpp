/*
 * Reads the key bitmap of a Linux input event device with EVIOCGKEY and answers one byte of it per
 * query. The descriptor opened in the constructor is kept for the object's lifetime and closed in
 * the destructor. A device that failed to open is only logged, and every query then reads 0.
 */
#include "IOReader.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Logger.hpp"

IOReader::IOReader(const std::string& devicePath)
    : fd_(::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) {
        LOG_AT(warning) << " Failed to open " << devicePath;
    }
}

IOReader::~IOReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int IOReader::getValue(uint8_t index) {
    if (index > kMaxIndex) {
        LOG_AT(error) << "IOReader::getValue(): Invalid index";
        throw std::out_of_range("IOReader::getValue(): Invalid index");
    }
    if (fd_ < 0) {
        return 0;
    }
    // Holds 96 bytes, so every accepted index is in range; it starts zeroed, so a byte the ioctl
    // did not fill reads as released.
    std::array<uint8_t, kMaxIndex + 1> keys{};
    errno = 0;
    const int rc = ::ioctl(fd_, EVIOCGKEY(keys.size()), keys.data());
    if (rc != 0) {
        LOG_AT(debug) << " IOReader::GetValue(" << static_cast<int>(index)
                      << "): ioctl() call returned non-zero status of " << rc;
        if (rc < 0 && errno != 0) {
            LOG_AT(error) << " IOReader::GetValue(" << static_cast<int>(index)
                          << "): ioctl() call resulted in error: " << std::strerror(errno);
        }
    }
    return keys[index] != 0 ? 1 : 0;
}
