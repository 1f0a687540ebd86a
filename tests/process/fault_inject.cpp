// Preloaded into the program by the tests (LD_PRELOAD) to make system calls
// fail the way disks, pipes and file systems do, without root or special
// file systems. Configured through the environment:
//   FAULT_READ_PATH=SUFFIX   reads of a file whose path ends in SUFFIX ...
//   FAULT_READ_FD=N          ... or of descriptor N
//   FAULT_READ_AFTER=BYTES   ... fail with EIO once BYTES have been read
//   FAULT_APPEND_AFTER=BYTES ... or, once BYTES have been read, have the
//                            file grow by FAULT_APPEND_TEXT (another program
//                            appending to it at exactly that moment)
//   FAULT_WRITE_FD=N         writes to descriptor N ...
//   FAULT_WRITE_MAX=BYTES    ... write at most BYTES per call (a short write)
//   FAULT_FSYNC=file|dir     fsync of a regular file or of a directory fails
//                            with EIO
//   FAULT_NO_TMPFILE=1       open with O_TMPFILE fails with EOPNOTSUPP, as on
//                            file systems without unnamed files
//   FAULT_FIXED_NAMES=1      getrandom gives zeros, so temporary names are
//                            known in advance
//   FAULT_SIGNAL_ON_EEXIST=1 when creating or linking a name fails because it
//                            exists, SIGTERM arrives at that very moment
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long long setting(const char* name, long long otherwise) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoll(v) : otherwise;
}

std::string path_of(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

bool read_target(int fd) {
    if (setting("FAULT_READ_FD", -1) == fd)
        return true;
    const char* suffix = std::getenv("FAULT_READ_PATH");
    if (suffix == nullptr || *suffix == '\0')
        return false;
    const std::string path = path_of(fd);
    const std::size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
}

long long bytes_read = 0;
bool appended = false;

bool fsync_fails(int fd) {
    const char* what = std::getenv("FAULT_FSYNC");
    struct stat st {};
    if (what == nullptr || fstat(fd, &st) != 0)
        return false;
    return (std::strcmp(what, "file") == 0 && S_ISREG(st.st_mode)) ||
           (std::strcmp(what, "dir") == 0 && S_ISDIR(st.st_mode));
}

// Sets errno when it refuses.
bool tmpfile_refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE || std::getenv("FAULT_NO_TMPFILE") == nullptr)
        return false;
    errno = EOPNOTSUPP;
    return true;
}

// A name creation that found the name taken, with the signal that may land
// right then.
int after_create(int result) {
    if (result < 0 && errno == EEXIST && std::getenv("FAULT_SIGNAL_ON_EEXIST") != nullptr) {
        const int err = errno;
        raise(SIGTERM);
        errno = err;
    }
    return result;
}

} // namespace

// The parameters are named as in the system headers, which use reserved names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (!read_target(fd))
        return real(fd, buf, count);
    const long long fail_after = setting("FAULT_READ_AFTER", -1);
    const long long append_after = setting("FAULT_APPEND_AFTER", -1);
    long long limit = fail_after >= 0 ? fail_after : append_after >= 0 && !appended ? append_after : -1;
    if (limit >= 0 && bytes_read >= limit) {
        if (fail_after >= 0) {
            errno = EIO;
            return -1;
        }
        const char* text = std::getenv("FAULT_APPEND_TEXT");
        const std::string path = path_of(fd);
        const int out = open(path.c_str(), O_WRONLY | O_APPEND);
        if (out >= 0) {
            static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
            real_write(out, text, std::strlen(text));
            close(out);
        }
        appended = true;
        limit = -1;
    }
    if (limit >= 0 && static_cast<long long>(count) > limit - bytes_read)
        count = static_cast<size_t>(limit - bytes_read);
    const ssize_t got = real(fd, buf, count);
    if (got > 0)
        bytes_read += got;
    return got;
}

ssize_t write(int fd, const void* buf, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const long long most = setting("FAULT_WRITE_MAX", -1);
    if (setting("FAULT_WRITE_FD", -1) == fd && most > 0 && static_cast<long long>(count) > most)
        count = static_cast<size_t>(most);
    return real(fd, buf, count);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (fsync_fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

// The mode argument that open and openat take only with these flags.
#define MODE_ARGUMENT(flags)                                                                                 \
    mode_t mode = 0;                                                                                         \
    if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) {                                        \
        va_list ap;                                                                                          \
        va_start(ap, flags);                                                                                 \
        mode = va_arg(ap, mode_t);                                                                           \
        va_end(ap);                                                                                          \
    }

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    MODE_ARGUMENT(flags)
    return tmpfile_refused(flags) ? -1 : real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    MODE_ARGUMENT(flags)
    return tmpfile_refused(flags) ? -1 : after_create(real(dirfd, path, flags, mode));
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return after_create(real(olddirfd, oldpath, newdirfd, newpath, flags));
}

ssize_t getrandom(void* buf, size_t buflen, unsigned int flags) {
    static const auto real = next<ssize_t (*)(void*, size_t, unsigned int)>("getrandom");
    if (std::getenv("FAULT_FIXED_NAMES") == nullptr)
        return real(buf, buflen, flags);
    std::memset(buf, 0, buflen);
    return static_cast<ssize_t>(buflen);
}

} // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
