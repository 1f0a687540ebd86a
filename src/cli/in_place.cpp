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

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "file_place.hpp"
#include "names.hpp"

struct content_checksum::state {
    XXH3_state_t xxh;
};

content_checksum::content_checksum() : hash(new state) {
    XXH3_64bits_reset(&hash->xxh);
}

content_checksum::~content_checksum() = default;

void content_checksum::add(const char* data, std::size_t size) {
    XXH3_64bits_update(&hash->xxh, data, size);
    count += size;
}

std::uint64_t content_checksum::value() const {
    return XXH3_64bits_digest(&hash->xxh);
}

namespace {

const char* const changed = "changed while it was being renumbered: left as the other program wrote it";
const char* const access_acl = "system.posix_acl_access";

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

// The signals that end a process by default and that a user sends to stop
// it.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The named file a signal must not leave behind: its directory and its name
// there. A process replaces one file at a time, so one slot is enough; it
// is plain data because the handler may use nothing else.
char pending_name[NAME_MAX + 1];
volatile std::sig_atomic_t pending_directory = -1;
volatile std::sig_atomic_t have_pending = 0;

extern "C" void remove_pending_and_die(int sig) {
    if (have_pending != 0)
        ::unlinkat(pending_directory, pending_name, 0);
    // SA_RESETHAND has restored the default action; SA_NODEFER lets it
    // act at once.
    ::raise(sig);
}

// Installs the handler; a signal ignored at start-up (nohup) stays ignored.
void install_handlers() {
    static const bool installed = [] {
        for (const int sig : handled_signals) {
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

// Holds the handled signals back while a name is made or removed, until
// the handler knows of it: a signal in between would otherwise leave the
// name, or remove a name that is no longer ours.
class signals_held {
public:
    signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : handled_signals)
            sigaddset(&held, sig);
        ::sigprocmask(SIG_BLOCK, &held, &old);
    }
    ~signals_held() {
        const int err = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        errno = err;
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old{};
};

// Called with the signals held.
void guard(int directory, const std::string& name) {
    have_pending = 0;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    pending_directory = directory;
    have_pending = 1;
}

void unguard() {
    have_pending = 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies the extended attributes of the file read, `from`, to `to`, ACLs
// among them; a warning for each that could not be copied goes to `lost`.
// Returns whether `from` has an access ACL.
bool copy_attributes(int from, int to, std::vector<std::string>& lost) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return false; // none, or a file system without them
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) {
        lost.push_back("its extended attributes could not be read: " + reason(errno));
        return false;
    }
    names.resize(static_cast<std::size_t>(size));
    bool has_acl = false;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        has_acl = has_acl || name == access_acl;
        std::string value;
        ssize_t got = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (got > 0) {
            value.resize(static_cast<std::size_t>(got));
            got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        }
        if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
            lost.push_back("extended attribute " + shown_name(name) + " could not be kept: " + reason(errno));
    }
    return has_acl;
}

} // namespace

replacement_file::~replacement_file() {
    discard();
}

void replacement_file::discard() {
    if (descriptor >= 0)
        ::close(descriptor);
    if (!temporary.empty()) {
        const signals_held held;
        ::unlinkat(directory_fd, temporary.c_str(), 0);
        unguard();
    }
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

std::string replacement_file::create(const file_place& place) {
    discard();
    directory = place.directory_path();
    base = place.name();
    const std::string failed = "cannot create a temporary file in " + shown_name(directory);
    // The directory found when the file was opened, now open for writing
    // to disk: "." of a directory is the directory itself.
    directory_fd = ::openat(place.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0)
        return failed_to(failed, errno);
    install_handlers();
    descriptor = ::openat(directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor >= 0)
        return {};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return failed_to(failed, errno);
    // A file system without unnamed files: a hidden name from the start,
    // which the signal handler removes. The name goes to the handler only
    // once it is ours: a name that already existed (EEXIST) is someone
    // else's file.
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        const std::string name = name_in_directory();
        const signals_held held;
        descriptor = ::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            temporary = name;
            guard(directory_fd, temporary);
        } else if (errno != EEXIST) {
            return failed_to(failed, errno);
        }
    }
    return descriptor >= 0 ? std::string() : failed_to(failed, EEXIST);
}

std::string replacement_file::keep_attributes(const file_as_read& read, std::vector<std::string>& lost) {
    const struct stat& original = read.original;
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
    // A default ACL of the directory gives a new file an access ACL of its
    // own, which would let others read what the original kept from them.
    if (!copy_attributes(read.descriptor, descriptor, lost) && ::fremovexattr(descriptor, access_acl) != 0 &&
        errno != ENODATA && errno != ENOTSUP)
        return failed_to("cannot take from the new version the ACL its directory gives new files", errno);
    // After the ACL: setting one sets the group bits from its mask.
    if (::fchmod(descriptor, mode) != 0)
        return failed_to("cannot give the new version the file's permissions", errno);
    return {};
}

// Gives the unnamed file a name in the directory: through /proc, or
// directly where the caller may (no /proc, but CAP_DAC_READ_SEARCH).
std::string replacement_file::give_name() {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    const std::string failed = "cannot give the new version a name in " + shown_name(directory);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = name_in_directory();
        const signals_held held;
        int linked = ::linkat(AT_FDCWD, self.c_str(), directory_fd, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(descriptor, "", directory_fd, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            temporary = name;
            guard(directory_fd, temporary);
            return {};
        }
        if (errno != EEXIST)
            return failed_to(failed, errno);
    }
    return failed_to(failed, EEXIST);
}

// The last look before the rename: another program may have written the
// file, or saved a new one under its name, since it was read. Writes
// through a shared memory map change no time stamp, so the bytes of a file
// up to the limit are read once more.
std::string replacement_file::still_as_read(const file_as_read& read) {
    if (read.content != nullptr) {
        content_checksum now;
        const std::size_t size = std::size_t{1} << 20;
        const std::unique_ptr<char[]> area(new char[size]);
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(read.descriptor, area.get(), size, at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return failed_to("cannot read the file again before replacing it", errno);
            if (got == 0)
                break;
            now.add(area.get(), static_cast<std::size_t>(got));
            at += got;
        }
        if (now.bytes() != read.content->bytes() || now.value() != read.content->value())
            return changed;
    }
    struct stat now {};
    if (::fstatat(directory_fd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? changed : failed_to("cannot check the file before replacing it", errno);
    return same_file(now, read.original) ? std::string() : changed;
}

std::string replacement_file::commit(const file_as_read& read) {
    if (::fsync(descriptor) != 0)
        return failed_to("cannot write the new version to disk", errno);
    // Named and closed before the last check, so that only the rename
    // stands between the check and the replacement.
    if (temporary.empty())
        if (std::string why = give_name(); !why.empty())
            return why;
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0)
        return failed_to("cannot write the new version", errno);
    if (std::string why = still_as_read(read); !why.empty())
        return why;
    {
        const signals_held held;
        if (::renameat(directory_fd, temporary.c_str(), directory_fd, base.c_str()) != 0)
            return failed_to("cannot rename the new version over the file", errno);
        temporary.clear();
        unguard();
    }
    // Without this, a power loss soon after could leave the old name
    // pointing at neither version.
    if (::fsync(directory_fd) != 0)
        return "renumbered, but its directory " + shown_name(directory) +
               " could not be written to disk: " + reason(errno);
    return {};
}
