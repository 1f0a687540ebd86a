#include "document.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_place.hpp"
#include "names.hpp"

namespace {

std::string reason(int errnum) {
    return std::strerror(errnum);
}

// Copies what is left of `from` to `to`, a file in `dir`. Returns an empty
// string or the reason it failed.
std::string copy_all(int from, int to, const std::string& dir) {
    const std::size_t size = std::size_t{64} * 1024;
    const std::unique_ptr<char[]> area(new char[size]);
    while (true) {
        const ssize_t got = ::read(from, area.get(), size);
        if (got == 0)
            return {};
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return reason(errno);
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to, area.get() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return "cannot copy the input to a temporary file in " + shown_name(dir) + ": " +
                       reason(errno);
            put += n;
        }
    }
}

// $TMPDIR, else /tmp.
std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// An unnamed file for reading and writing in `where`; gone when closed.
// Returns the descriptor, or -1 with errno set.
int unnamed_temporary_file(const std::string& where) {
    const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without O_TMPFILE: a named file, unlinked at once. A
    // signal that ends the program in between would leave the name, so the
    // signals a user sends wait until it is gone.
    std::string name = where + "/renumber-footnotes.XXXXXX";
    sigset_t held;
    sigset_t old;
    sigemptyset(&held);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &old);
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    const int err = errno;
    if (named >= 0)
        ::unlink(name.c_str());
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return named;
}

} // namespace

std::string open_document_at(const file_place& place, input_buffer& buffer, struct stat& original) {
    const int fd = ::openat(place.directory(), place.name().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return reason(errno);
    if (::fstat(fd, &original) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return reason(err);
    }
    if (!S_ISREG(original.st_mode)) {
        ::close(fd);
        return S_ISDIR(original.st_mode) ? reason(EISDIR) : "not a regular file";
    }
    buffer.attach(fd, true);
    return {};
}

std::string open_document(const std::string& path, input_buffer& buffer, opened_document& opened) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return reason(errno);
    struct stat& st = opened.original;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        if (!standard_input)
            ::close(fd);
        return reason(err);
    }
    if (S_ISDIR(st.st_mode)) {
        if (!standard_input)
            ::close(fd);
        return reason(EISDIR);
    }
    // The passes seek to offset 0, so only a regular file read from its
    // start can be read in place.
    if (S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) {
        buffer.attach(fd, !standard_input);
        return {};
    }
    std::string failed;
    const std::string dir = temporary_directory();
    const int copy = unnamed_temporary_file(dir);
    if (copy < 0)
        failed = "cannot create a temporary file in " + shown_name(dir) + ": " + reason(errno);
    else
        failed = copy_all(fd, copy, dir);
    if (failed.empty() && ::lseek(copy, 0, SEEK_SET) != 0)
        failed = reason(errno);
    if (!standard_input)
        ::close(fd);
    if (!failed.empty()) {
        if (copy >= 0)
            ::close(copy);
        return failed;
    }
    buffer.attach(copy, true);
    opened.copied = true;
    return {};
}
