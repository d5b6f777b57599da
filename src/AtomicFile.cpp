#include "AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& step, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), step + " " + path);
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
  public:
    explicit TempFile(std::string pathTemplate) : path_(std::move(pathTemplate)) {
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0) {
            fail("cannot create", path_);
        }
        path_ = name.data();
    }
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void writeAll(const std::string& content) {
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fail("cannot write", path_);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    void syncAndClose(mode_t mode) {
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
            fail("cannot sync", path_);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            fail("cannot close", path_);
        }
    }
    void renameTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            fail("cannot rename over", target);
        }
        renamed_ = true;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open directory", dir);
    }
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) {
        fail("cannot sync directory", dir);
    }
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::string& content) {
    // Keep the mode of an existing file; a new one holds password hashes, so owner-only.
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
    TempFile temp(path + ".XXXXXX");
    temp.writeAll(content);
    temp.syncAndClose(mode);
    temp.renameTo(path);
    std::string dir = boost::filesystem::path(path).parent_path().string();
    syncDirectory(dir.empty() ? "." : dir);
}

namespace {

bool exists(const std::string& path) {
    boost::system::error_code ec;
    return boost::filesystem::status(path, ec).type() != boost::filesystem::file_not_found;
}

}  // namespace

bool restoreFile(const std::string& factory, const std::string& target) {
    if (!exists(target) || !exists(factory)) {
        return false;
    }
    std::ifstream in(factory, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.is_open() || in.bad()) {
        throw std::runtime_error("cannot read " + factory);
    }
    writeFileAtomically(target, content.str());
    return true;
}
