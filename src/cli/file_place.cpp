#include "file_place.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As the kernel counts them before it gives up with ELOOP.
constexpr int most_links = 40;

// The components of `path`, in order; a trailing slash adds ".", so that the
// last component must then be a directory.
void push_components(const std::string& path, std::deque<std::string>& rest) {
    std::deque<std::string> components;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            components.emplace_back(path, at, end - at);
        at = end + 1;
    }
    if (!path.empty() && path.back() == '/')
        components.emplace_back(".");
    rest.insert(rest.begin(), components.begin(), components.end());
}

// The text of the link `name` in `dir`, however long; sets errno when it
// fails.
bool read_link(int dir, const std::string& name, std::string& text) {
    for (std::size_t size = 256;; size *= 2) {
        text.resize(size);
        const ssize_t got = ::readlinkat(dir, name.c_str(), text.data(), size);
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) < size) {
            text.resize(static_cast<std::size_t>(got));
            return true;
        }
    }
}

// Whether the kernel would refuse to follow the link `link` found in the
// directory `dir` for this process, by fs.protected_symlinks: in a sticky
// directory that every user may write (/tmp), only a link of the caller's
// own, or of the directory's owner, is followed. The links are followed here
// one by one, so the kernel never has the chance to refuse: the same rule is
// kept, wherever the setting is on or cannot be read.
bool protected_link(int dir, const struct stat& link) {
    struct stat in {};
    if (::fstat(dir, &in) != 0)
        return true;
    if ((in.st_mode & S_ISVTX) == 0 || (in.st_mode & S_IWOTH) == 0 || link.st_uid == ::geteuid() ||
        link.st_uid == in.st_uid)
        return false;
    const int setting = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    if (setting < 0)
        return true;
    char value = '1';
    const bool read_it = ::read(setting, &value, 1) == 1;
    ::close(setting);
    return !read_it || value != '0';
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

std::string working_directory() {
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

} // namespace

file_place::~file_place() {
    if (directory_fd >= 0)
        ::close(directory_fd);
}

void file_place::enter(int fd) {
    if (directory_fd >= 0)
        ::close(directory_fd);
    directory_fd = fd;
}

int file_place::locate(const std::string& path) {
    base.clear();
    target_path = path;
    std::deque<std::string> rest;
    push_components(path, rest);
    if (rest.empty())
        return ENOENT;
    const bool absolute = path[0] == '/';
    // The directory's path as realpath would give it, for messages only:
    // nothing is looked up by it.
    const std::string cwd = absolute ? std::string() : working_directory();
    std::string real = cwd;
    bool real_known = absolute || !real.empty();
    enter(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory_fd < 0)
        return errno;
    int links = 0;
    while (!rest.empty()) {
        std::string component = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        if (component == "." && !last)
            continue;
        struct stat st {};
        const bool exists = ::fstatat(directory_fd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && (errno != ENOENT || !last))
            return errno;
        if (exists && S_ISLNK(st.st_mode)) {
            if (++links > most_links)
                return ELOOP;
            if (protected_link(directory_fd, st))
                return EACCES;
            std::string text;
            if (!read_link(directory_fd, component, text))
                return errno;
            if (text.empty())
                return ENOENT;
            if (last)
                target_path = text[0] == '/' ? text : directory_of(target_path) + text;
            if (text[0] == '/') {
                enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (directory_fd < 0)
                    return errno;
                real.clear();
                real_known = true;
            }
            push_components(text, rest);
            continue;
        }
        if (last) {
            base = std::move(component);
            break;
        }
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        const int next =
            ::openat(directory_fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return errno;
        enter(next);
        if (component == "..") {
            const auto slash = real.rfind('/');
            real.erase(slash == std::string::npos ? 0 : slash);
        } else {
            real += "/" + component;
        }
    }
    if (real_known)
        real_directory = real.empty() ? "/" : real;
    // Spelled from where the caller stands without the detours of the
    // links, where the file is below it: patch takes no ".." in a name.
    if (!absolute && !cwd.empty() && real_known) {
        if (real_directory == cwd)
            target_path = base;
        else if (real_directory.compare(0, cwd.size() + 1, cwd + "/") == 0)
            target_path = real_directory.substr(cwd.size() + 1) + "/" + base;
    } else
        real_directory = target_path.find('/') == std::string::npos ? "." : directory_of(target_path);
    if (real_directory.size() > 1 && real_directory.back() == '/')
        real_directory.pop_back();
    return 0;
}
