#include "in_place.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file a signal must not leave behind. A process replaces one
// file at a time, so one slot is enough; it is a plain array because the
// handler may use nothing else.
char pending[4096];
volatile std::sig_atomic_t have_pending = 0;

extern "C" void remove_pending_and_die(int sig) {
    if (have_pending != 0)
        ::unlink(pending);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void guard(const std::string& path) {
    static const bool installed = [] {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(sig, remove_pending_and_die);
        return true;
    }();
    (void)installed;
    have_pending = 0;
    if (path.size() < sizeof pending) {
        std::memcpy(pending, path.c_str(), path.size() + 1);
        have_pending = 1;
    }
}

void unguard() {
    have_pending = 0;
}

} // namespace

replacement_file::~replacement_file() {
    discard();
}

void replacement_file::discard() {
    if (descriptor >= 0)
        ::close(descriptor);
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    unguard();
    descriptor = -1;
    temporary.clear();
}

std::string replacement_file::create(const std::string& path_to_replace) {
    discard();
    target = path_to_replace;
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0)
        return std::string("cannot create a temporary file in ") + dir + ": " + std::strerror(errno);
    temporary = name;
    guard(temporary);
    return {};
}

std::string replacement_file::commit(mode_t mode, uid_t owner, gid_t group) {
    std::string failed;
    // Not being allowed to keep the owner is no reason to fail: the file
    // then belongs to whoever rewrote it, as with any editor.
    if (::fchown(descriptor, owner, group) != 0 && errno != EPERM)
        failed = std::strerror(errno);
    if (failed.empty() && ::fchmod(descriptor, mode) != 0)
        failed = std::strerror(errno);
    if (failed.empty() && ::fsync(descriptor) != 0)
        failed = std::strerror(errno);
    if (failed.empty() && ::close(descriptor) != 0)
        failed = std::strerror(errno);
    descriptor = -1;
    if (failed.empty() && ::rename(temporary.c_str(), target.c_str()) != 0)
        failed = std::strerror(errno);
    if (failed.empty())
        temporary.clear();
    discard();
    return failed;
}
