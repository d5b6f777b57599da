/*
 * Saves a file so a crash leaves either its old or its new complete contents, and cleans up saves
 * a crash interrupted. writeFileAtomically resolves symbolic links to the final target, then has
 * TempFile create a sibling through mkstemp, write it, fsync it with the chosen mode and rename it
 * over the target, and finally fsyncs the directory. TempFile's destructor closes and unlinks the
 * temporary unless the rename succeeded, so a throw at any step leaves only the old file.
 * removeStaleTemporaries finds leftovers by mkstemp's name pattern, and restoreFile copies through
 * the same save.
 */
#include "AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

FileWarningSink& warningSink() {
    static FileWarningSink sink = [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
    };
    return sink;
}

// mkstemp's template: the file name, a dot and six letters or digits.
constexpr const char* kTempSuffix = ".XXXXXX";
constexpr std::size_t kTempRandomChars = 6;
// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// errno is read at the throw, so this must be called straight after the failing system call,
// before anything else can overwrite errno.
[[noreturn]] void fail(const std::string& step, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), step + " " + path);
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
  public:
    // mkstemp rewrites the trailing XXXXXX of a writable buffer in place, so the template is
    // copied into a char vector; path_ then takes the created name, which the destructor unlinks.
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
            // write may store fewer bytes than asked, so the loop resumes at `done`; it retries
            // after EINTR and treats a zero-byte write as failure so it cannot spin forever.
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
        // The mode is set before the rename, so the file never appears under the target name with
        // mkstemp's owner-only mode; fsync makes the contents durable before the rename publishes
        // them.
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
            fail("cannot sync", path_);
        }
        const int fd = fd_;
        // fd_ is cleared before close, so the destructor never closes the descriptor a second
        // time, even when close fails and throws.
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

std::string directoryOf(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

// The file a save must replace: the final target when `path` is a symbolic link (also one that
// dangles), so the link itself survives the rename.
std::string finalTarget(std::string path) {
    // Each hop replaces path with the link's target; a relative target is taken against the link's
    // own directory, so /etc/a pointing to b gives /etc/b. A path lstat cannot read, such as a
    // dangling target, ends the walk as is; after 40 hops the walk fails with ELOOP.
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(path, ec);
        if (ec) {
            throw std::system_error(ec.value(), std::generic_category(),
                                    "cannot read link " + path);
        }
        path = target.is_absolute() ? target.string()
                                    : (std::filesystem::path(directoryOf(path)) / target).string();
    }
    errno = ELOOP;
    fail("cannot resolve", path);
}

// After a successful rename the new file is in place; a failed sync only weakens its durability
// across a power cut, so it is logged rather than reported as a failed save.
void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        warningSink()("AtomicFile:directory not synced:" + dir + ": " +
                      std::generic_category().message(errno));
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

// Matches only base, a dot and exactly six letters or digits: with base "s.json", "s.json.a1B2c3"
// matches, but "s.json.tmp" and "s.json.a1B2c3x" do not.
bool isTemporaryOf(const std::string& name, const std::string& base) {
    if (name.size() != base.size() + 1 + kTempRandomChars ||
        name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(base.size()) + 1, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

void setFileWarningSink(FileWarningSink sink) { warningSink() = std::move(sink); }

void writeFileAtomically(const std::string& path, const std::string& content,
                         std::optional<mode_t> mode) {
    const std::string target = finalTarget(path);
    if (!mode) {
        struct stat existing {};
        // Keeps only the permission bits of an existing file; when stat fails, as for a new file,
        // the save gets 0600.
        mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
    }
    TempFile temp(target + kTempSuffix);
    temp.writeAll(content);
    temp.syncAndClose(*mode);
    temp.renameTo(target);
    syncDirectory(directoryOf(target));
}

void removeStaleTemporaries(const std::string& path) {
    const std::string target = finalTarget(path);
    const std::string base = std::filesystem::path(target).filename().string();
    // Matches are collected first and removed afterwards, so the directory is not changed while it
    // is iterated; an unreadable directory yields no matches.
    std::vector<std::filesystem::path> stale;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directoryOf(target), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (isTemporaryOf(it->path().filename().string(), base)) {
            stale.push_back(it->path());
        }
    }
    for (const auto& file : stale) {
        if (std::filesystem::remove(file, ec)) {
            warningSink()("AtomicFile:removed the remains of an interrupted save:" + file.string());
        }
    }
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found;
}

bool restoreFile(const std::string& factory, const std::string& target) {
    if (!fileExists(target) || !fileExists(factory)) {
        return false;
    }
    std::ifstream in(factory, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // The whole factory file is read into memory before anything is written, so a failed read
    // throws while the target is still untouched.
    if (!in.is_open() || in.bad()) {
        throw std::runtime_error("cannot read " + factory);
    }
    writeFileAtomically(target, content.str());
    return true;
}
