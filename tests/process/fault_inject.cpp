// Preloaded into the program by the tests (LD_PRELOAD) to make system calls
// fail the way disks, pipes and file systems do, without root or special
// file systems. Configured through the environment:
//   FAULT_READ_PATH=SUFFIX   reads of a file whose path ends in SUFFIX ...
//   FAULT_READ_FD=N          ... or of descriptor N
//   FAULT_READ_AFTER=BYTES   ... fail with EIO once BYTES have been read
//   FAULT_APPEND_AFTER=BYTES ... or, once BYTES have been read, have the
//                            file grow by FAULT_APPEND_TEXT (another program
//                            appending to it at exactly that moment)
//   FAULT_READ_END_AFTER=BYTES ... or report the end of the file once BYTES
//                            have been read, once, as a file system may
//   FAULT_WRITE_FD=N         writes (write, pwrite) to descriptor N ...
//   FAULT_WRITE_MAX=BYTES    ... write at most BYTES per call (a short write)
//   FAULT_FSYNC=file|dir     fsync of a regular file or of a directory fails
//                            with EIO
//   FAULT_NO_TMPFILE=1       open with O_TMPFILE fails with EOPNOTSUPP, as on
//                            file systems without unnamed files
//   FAULT_FIXED_NAMES=1      getrandom gives zeros, so temporary names are
//                            known in advance
//   FAULT_SIGNAL_ON_EEXIST=1 when creating or linking a name fails because it
//                            exists, SIGTERM arrives at that very moment
//
// And something happens at an exact moment: at up to four moments K = 1 to
// 4, each when a call is made for the Nth time,
//   FAULT_AT_K=CALL          the call: read, read-eof (a read that returned
//                            the end of the file), pread, write, pwrite, fsync, open (open
//                            and openat), stat (stat, lstat, fstatat), fstat,
//                            lseek, linkat, renameat, unlinkat, fchmod,
//                            fchown, fsetxattr, fremovexattr, close
//   FAULT_AT_K_PATH=SUFFIX   counting only calls about a file whose path (the
//                            name given, or the descriptor's) ends in SUFFIX;
//                            for fsetxattr, the attribute's name
//   FAULT_AT_K_SINCE=CALL    ... made since CALL was first made (any file)
//   FAULT_AT_K_COUNT=N       the Nth such call (default 1)
//   FAULT_AT_K_AFTER=1       once the call has returned, instead of before
// and what happens then, in this order:
//   FAULT_AT_K_RUN=COMMAND   a shell command runs to its end without this
//                            library: another program's step
//   FAULT_AT_K_POKE=AT:TEXT  TEXT is written at byte AT of the file the call
//                            is about through a shared memory map, which is
//                            kept, and which later pokes of any moment use:
//                            past its first write, a write through a map
//                            changes no time stamp of the file
//   FAULT_AT_K_SIGNAL=SIG    the signal (a number) is raised
//   FAULT_AT_K_ERRNO=E       the call fails with errno E instead of being
//                            made (before it only)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// One moment at which something happens.
struct moment {
    std::string call;
    std::string suffix;
    std::string since;
    long count = 1;
    bool after = false;
    std::string run;
    std::string poke;
    int signal = 0;
    int error = 0;
    bool armed = false; // `since` has been made
    long seen = 0;
};

constexpr int moments = 4;

std::string text_setting(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? v : "";
}

moment* all_moments() {
    static moment m[moments];
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        for (int k = 0; k < moments; ++k) {
            const std::string prefix = "FAULT_AT_" + std::to_string(k + 1);
            m[k].call = text_setting(prefix);
            m[k].suffix = text_setting(prefix + "_PATH");
            m[k].since = text_setting(prefix + "_SINCE");
            m[k].count = setting((prefix + "_COUNT").c_str(), 1);
            m[k].after = setting((prefix + "_AFTER").c_str(), 0) != 0;
            m[k].run = text_setting(prefix + "_RUN");
            m[k].poke = text_setting(prefix + "_POKE");
            m[k].signal = static_cast<int>(setting((prefix + "_SIGNAL").c_str(), 0));
            m[k].error = static_cast<int>(setting((prefix + "_ERRNO").c_str(), 0));
            m[k].armed = m[k].since.empty();
        }
    }
    return m;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs `command` to its end, without this library.
void run_command(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("LD_PRELOAD");
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Writes "AT:TEXT" into the file `path` through the kept shared map.
void poke(const std::string& what, const std::string& path) {
    static char* map = nullptr;
    static std::size_t mapped = 0;
    if (map == nullptr) {
        static const auto real_open = next<int (*)(const char*, int, ...)>("open");
        const int fd = real_open(path.c_str(), O_RDWR);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0)
            return;
        mapped = static_cast<std::size_t>(st.st_size);
        void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        map = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
    }
    const std::size_t colon = what.find(':');
    const std::size_t offset = std::strtoul(what.c_str(), nullptr, 10);
    const std::string text = colon == std::string::npos ? std::string() : what.substr(colon + 1);
    if (map != nullptr && offset + text.size() <= mapped)
        std::memcpy(map + offset, text.data(), text.size());
}

// The call `call` about `subject` (a path; empty where it has none) is
// being made (`after` false) or has returned. Returns the errno the call
// must fail with, or 0.
int at(const char* call, const std::string& subject, bool after) {
    const int saved = errno;
    int fail = 0;
    moment* m = all_moments();
    for (int k = 0; k < moments; ++k) {
        if (m[k].call.empty())
            continue;
        if (!m[k].armed && m[k].since == call)
            m[k].armed = true;
        if (!m[k].armed || m[k].call != call || m[k].after != after ||
            (!m[k].suffix.empty() && !ends_with(subject, m[k].suffix)))
            continue;
        if (++m[k].seen != m[k].count)
            continue;
        if (!m[k].run.empty())
            run_command(m[k].run);
        if (!m[k].poke.empty())
            poke(m[k].poke, subject);
        if (m[k].signal != 0)
            raise(m[k].signal);
        if (!after && m[k].error != 0)
            fail = m[k].error;
    }
    errno = saved;
    return fail;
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

// At most FAULT_WRITE_MAX bytes of a write to FAULT_WRITE_FD: a short write.
size_t capped(int fd, size_t count) {
    const long long most = setting("FAULT_WRITE_MAX", -1);
    if (setting("FAULT_WRITE_FD", -1) == fd && most > 0 && static_cast<long long>(count) > most)
        return static_cast<size_t>(most);
    return count;
}

} // namespace

// The parameters are named as in the system headers, which use reserved names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// Each call passes through `at` before and after, which may make it fail.
#define BEFORE(name, subject)                                                                                \
    if (const int fail = at(name, subject, false); fail != 0) {                                              \
        errno = fail;                                                                                        \
        return -1;                                                                                           \
    }
#define AFTER(name, subject, result)                                                                         \
    do {                                                                                                     \
        const auto returned = (result);                                                                      \
        const int err = errno;                                                                               \
        at(name, subject, true);                                                                             \
        errno = err;                                                                                         \
        return returned;                                                                                     \
    } while (false)

ssize_t read(int fd, void* buf, size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const std::string path = path_of(fd);
    if (!read_target(fd)) {
        BEFORE("read", path)
        const ssize_t got = real(fd, buf, count);
        if (got == 0)
            at("read-eof", path, false);
        AFTER("read", path, got);
    }
    BEFORE("read", path)
    const long long fail_after = setting("FAULT_READ_AFTER", -1);
    const long long append_after = setting("FAULT_APPEND_AFTER", -1);
    const long long end_after = setting("FAULT_READ_END_AFTER", -1);
    long long limit = fail_after >= 0 ? fail_after : append_after >= 0 && !appended ? append_after : -1;
    if (limit >= 0 && bytes_read >= limit) {
        if (fail_after >= 0) {
            errno = EIO;
            return -1;
        }
        const char* text = std::getenv("FAULT_APPEND_TEXT");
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
    // A file system that reports the end of the file early, once.
    static bool ended_early = false;
    if (end_after >= 0 && !ended_early && bytes_read + static_cast<long long>(count) > end_after) {
        count = static_cast<size_t>(end_after - bytes_read);
        if (count == 0) {
            ended_early = true;
            at("read-eof", path, false);
            AFTER("read", path, ssize_t{0});
        }
    }
    const ssize_t got = real(fd, buf, count);
    if (got > 0)
        bytes_read += got;
    if (got == 0)
        at("read-eof", path, false);
    AFTER("read", path, got);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    BEFORE("pread", path_of(fd))
    AFTER("pread", path_of(fd), real(fd, buf, count, offset));
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    BEFORE("pread", path_of(fd))
    AFTER("pread", path_of(fd), real(fd, buf, count, offset));
}

ssize_t write(int fd, const void* buf, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    count = capped(fd, count);
    BEFORE("write", path_of(fd))
    AFTER("write", path_of(fd), real(fd, buf, count));
}

// Positioned writes, as a file written in ranges by several threads takes
// them; the program makes them one at a time.
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    count = capped(fd, count);
    BEFORE("pwrite", path_of(fd))
    AFTER("pwrite", path_of(fd), real(fd, buf, count, offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    count = capped(fd, count);
    BEFORE("pwrite", path_of(fd))
    AFTER("pwrite", path_of(fd), real(fd, buf, count, offset));
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (fsync_fails(fd)) {
        errno = EIO;
        return -1;
    }
    BEFORE("fsync", path_of(fd))
    AFTER("fsync", path_of(fd), real(fd));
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
    if (tmpfile_refused(flags))
        return -1;
    BEFORE("open", path)
    AFTER("open", path, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    MODE_ARGUMENT(flags)
    if (tmpfile_refused(flags))
        return -1;
    BEFORE("open", path)
    AFTER("open", path, real(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    MODE_ARGUMENT(flags)
    if (tmpfile_refused(flags))
        return -1;
    BEFORE("open", path)
    AFTER("open", path, after_create(real(dirfd, path, flags, mode)));
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    BEFORE("linkat", newpath)
    AFTER("linkat", newpath, after_create(real(olddirfd, oldpath, newdirfd, newpath, flags)));
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    BEFORE("renameat", newpath)
    AFTER("renameat", newpath, real(olddirfd, oldpath, newdirfd, newpath));
}

int unlinkat(int dirfd, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    BEFORE("unlinkat", path)
    AFTER("unlinkat", path, real(dirfd, path, flags));
}

int stat(const char* path, struct stat* st) {
    static const auto real = next<int (*)(const char*, struct stat*)>("stat");
    BEFORE("stat", path)
    AFTER("stat", path, real(path, st));
}

int lstat(const char* path, struct stat* st) {
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    BEFORE("stat", path)
    AFTER("stat", path, real(path, st));
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    BEFORE("stat", path)
    AFTER("stat", path, real(dirfd, path, st, flags));
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    BEFORE("stat", path)
    AFTER("stat", path, real(dirfd, path, st, flags));
}

int fstat(int fd, struct stat* st) {
    static const auto real = next<int (*)(int, struct stat*)>("fstat");
    BEFORE("fstat", path_of(fd))
    AFTER("fstat", path_of(fd), real(fd, st));
}

int fstat64(int fd, struct stat64* st) {
    static const auto real = next<int (*)(int, struct stat64*)>("fstat64");
    BEFORE("fstat", path_of(fd))
    AFTER("fstat", path_of(fd), real(fd, st));
}

off_t lseek(int fd, off_t offset, int whence) {
    static const auto real = next<off_t (*)(int, off_t, int)>("lseek");
    BEFORE("lseek", path_of(fd))
    AFTER("lseek", path_of(fd), real(fd, offset, whence));
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    static const auto real = next<off64_t (*)(int, off64_t, int)>("lseek64");
    BEFORE("lseek", path_of(fd))
    AFTER("lseek", path_of(fd), real(fd, offset, whence));
}

int fchmod(int fd, mode_t mode) {
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    BEFORE("fchmod", path_of(fd))
    AFTER("fchmod", path_of(fd), real(fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) {
    static const auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    BEFORE("fchown", path_of(fd))
    AFTER("fchown", path_of(fd), real(fd, owner, group));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    BEFORE("fsetxattr", name)
    AFTER("fsetxattr", name, real(fd, name, value, size, flags));
}

int fremovexattr(int fd, const char* name) {
    static const auto real = next<int (*)(int, const char*)>("fremovexattr");
    BEFORE("fremovexattr", name)
    AFTER("fremovexattr", name, real(fd, name));
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const std::string path = path_of(fd);
    BEFORE("close", path)
    AFTER("close", path, real(fd));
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
