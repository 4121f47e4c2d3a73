#include "backend/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "backend/posix/os_error.h"

namespace tovak::win32 {

namespace {

// flock locks belong to the open file description, so they also separate two
// opens within one process (unlike fcntl record locks).
void lock(int fd, int how) {
    while (flock(fd, how) != 0) {
        if (errno != EINTR) throw last_os_error();
    }
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_os_error();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string read_file_locked(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw last_os_error();
    lock(fd.get(), LOCK_SH);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_os_error();
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void write_file_locked(const std::string& path, std::string_view bytes, const std::string& open_context) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw open_context.empty() ? last_os_error() : Error::wrap(last_os_error(), open_context);
    lock(fd.get(), LOCK_EX);
    if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) throw last_os_error();
    write_all(fd.get(), bytes);
    if (::fsync(fd.get()) != 0) throw last_os_error();
}

void append_file(const std::string& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw last_os_error();
    write_all(fd.get(), bytes);
}

bool create_new_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw last_os_error();
    }
    ::close(fd);
    return true;
}

}  // namespace tovak::win32
