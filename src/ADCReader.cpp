#include "ADCReader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "Logger.hpp"

ADCReader::ADCReader(std::string temperaturePath, std::string forwardPath,
                     std::string reflectedPath)
    : temperaturePath_(std::move(temperaturePath)),
      forwardPath_(std::move(forwardPath)),
      reflectedPath_(std::move(reflectedPath)) {}

int32_t ADCReader::readTemperature() { return readADC(temperaturePath_); }

int32_t ADCReader::readForward() { return readADC(forwardPath_); }

int32_t ADCReader::readReflected() { return readADC(reflectedPath_); }

int32_t ADCReader::readADC(std::string path) {
    // Plain system calls: this runs four times per cycle and a stream costs more than the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG_AT(warning) << "Failed to open file";
        return 0;
    }
    std::array<char, kReadSize + 1> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), kReadSize);
    ::close(fd);
    const std::string_view text(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::string line(text.substr(0, text.find('\n')));
    // Same rules as std::stoi: leading blanks, a sign, digits; the rest of the line is ignored.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str()) {
        LOG_AT(error) << "Bad input: std::invalid_argument thrown";
        return 0;
    }
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        LOG_AT(error) << "Integer overflow: std::out_of_range thrown";
        return 0;
    }
    return static_cast<int32_t>(value);
}
