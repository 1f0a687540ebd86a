#include "in_place.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::string reason(int errnum) {
    return std::strerror(errnum);
}

// "WHAT: REASON: left unchanged", the message of a step that failed before
// the file was replaced.
std::string failed_to(std::string what, int errnum) {
    what += ": ";
    what += reason(errnum);
    what += ": left unchanged";
    return what;
}

// The named file a signal must not leave behind. A process replaces one
// file at a time, so one slot is enough; it is a plain array because the
// handler may use nothing else.
char pending[PATH_MAX];
volatile std::sig_atomic_t have_pending = 0;

extern "C" void remove_pending_and_die(int sig) {
    if (have_pending != 0)
        ::unlink(pending);
    // SA_RESETHAND has restored the default action; SA_NODEFER lets it
    // act at once.
    ::raise(sig);
}

// Installs the handler for the signals that end a process by default and
// that a user sends to stop it; a signal ignored at start-up (nohup) stays
// ignored.
void install_handlers() {
    static const bool installed = [] {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = remove_pending_and_die;
            action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

void guard(const std::string& path) {
    have_pending = 0;
    if (path.size() < sizeof pending) {
        std::memcpy(pending, path.c_str(), path.size() + 1);
        have_pending = 1;
    }
}

void unguard() {
    have_pending = 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies the extended attributes of `from` (ACLs among them) to `to`;
// returns a warning for each that could not be copied.
std::vector<std::string> copy_attributes(const std::string& from, int to) {
    std::vector<std::string> lost;
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0)
        return lost; // none, or a file system without them
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size < 0) {
        lost.push_back("its extended attributes could not be read: " + reason(errno));
        return lost;
    }
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        std::string value;
        ssize_t got = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (got > 0) {
            value.resize(static_cast<std::size_t>(got));
            got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        }
        if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
            lost.push_back("extended attribute " + name + " could not be kept: " + reason(errno));
    }
    return lost;
}

} // namespace

replacement_file::~replacement_file() {
    discard();
}

void replacement_file::discard() {
    if (descriptor >= 0)
        ::close(descriptor);
    if (!temporary.empty())
        ::unlinkat(directory_fd, temporary.c_str(), 0);
    unguard();
    if (directory_fd >= 0)
        ::close(directory_fd);
    descriptor = -1;
    directory_fd = -1;
    temporary.clear();
}

// ".NAME.XXXXXX" with random letters, NAME shortened where the whole would
// be longer than a file name may be.
std::string replacement_file::name_in_directory() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Where getrandom fails, a collision only costs another attempt.
    static unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random[0] = static_cast<unsigned char>(random[0] + 1);
    std::string name = "." + base.substr(0, NAME_MAX - 8) + ".";
    for (const unsigned char r : random)
        name += letters[r % (sizeof letters - 1)];
    return name;
}

std::string replacement_file::create(const std::string& path) {
    discard();
    target = path;
    const auto slash = target.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string failed = "cannot create a temporary file in " + directory;
    directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0)
        return failed_to(failed, errno);
    install_handlers();
    descriptor = ::openat(directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor >= 0)
        return {};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return failed_to(failed, errno);
    // A file system without unnamed files: a hidden name from the start,
    // which the signal handler removes.
    // The name goes to the signal handler only once it is ours: a name that
    // already existed (EEXIST) is someone else's file.
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        const std::string name = name_in_directory();
        descriptor = ::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            temporary = name;
            guard(directory + "/" + temporary);
        } else if (errno != EEXIST) {
            return failed_to(failed, errno);
        }
    }
    return descriptor >= 0 ? std::string() : failed_to(failed, EEXIST);
}

std::string replacement_file::keep_attributes(const struct stat& original, std::vector<std::string>& lost) {
    // Not being allowed to keep the owner is no reason to fail: the file
    // then belongs to whoever rewrote it, as with any editor. The group
    // alone is kept where the caller belongs to it.
    if (::fchown(descriptor, original.st_uid, original.st_gid) != 0) {
        if (errno != EPERM)
            return failed_to("cannot give the new version the file's owner", errno);
        (void)::fchown(descriptor, static_cast<uid_t>(-1), original.st_gid);
    }
    struct stat made {};
    if (::fstat(descriptor, &made) != 0)
        return failed_to("cannot give the new version the file's owner", errno);
    // Set-user-ID and set-group-ID are kept only with the owner and the
    // group they were set for.
    mode_t mode = original.st_mode & 07777;
    if (made.st_uid != original.st_uid)
        mode &= ~mode_t{S_ISUID};
    if (made.st_gid != original.st_gid) {
        mode &= ~mode_t{S_ISGID};
        lost.emplace_back(made.st_uid != original.st_uid
                              ? "its owner and group could not be kept: the new version belongs to you"
                              : "its group could not be kept: the new version has your group");
    }
    if (::fchmod(descriptor, mode) != 0)
        return failed_to("cannot give the new version the file's permissions", errno);
    for (auto& attribute : copy_attributes(target, descriptor))
        lost.push_back(std::move(attribute));
    return {};
}

// Gives the unnamed file a name in the directory: through /proc, or
// directly where the caller may (no /proc, but CAP_DAC_READ_SEARCH).
std::string replacement_file::give_name() {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = name_in_directory();
        int linked = ::linkat(AT_FDCWD, self.c_str(), directory_fd, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(descriptor, "", directory_fd, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            temporary = name;
            guard(directory + "/" + temporary);
            return {};
        }
        if (errno != EEXIST)
            return failed_to("cannot give the new version a name in " + directory, errno);
    }
    return failed_to("cannot give the new version a name in " + directory, EEXIST);
}

std::string replacement_file::commit(const struct stat& original) {
    if (::fsync(descriptor) != 0)
        return failed_to("cannot write the new version to disk", errno);

    // The last look before the rename: another program may have written
    // the file, or saved a new one under its name, while it was read.
    // What it does between here and the rename is lost.
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0 || !same_file(now, original))
        return "changed while it was being renumbered: left as the other program wrote it";

    if (temporary.empty())
        if (std::string why = give_name(); !why.empty())
            return why;
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0)
        return failed_to("cannot write the new version", errno);
    if (::renameat(directory_fd, temporary.c_str(), directory_fd, base.c_str()) != 0)
        return failed_to("cannot rename the new version over the file", errno);
    temporary.clear();
    unguard();
    // Without this, a power loss soon after could leave the old name
    // pointing at neither version.
    if (::fsync(directory_fd) != 0)
        return "renumbered, but its directory " + directory +
               " could not be written to disk: " + reason(errno);
    return {};
}
