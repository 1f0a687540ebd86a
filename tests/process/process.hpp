// Runs the program as a process in a fresh temporary directory, which is its
// working directory, and collects its exit status, standard output and
// standard error. Every run has a deadline, so a test that goes wrong fails
// instead of hanging.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace process_test {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Writes all of `text` to `fd` (a pipe or FIFO the program reads), or as
// much as the program takes before it stops reading.
inline void write_all(int fd, const std::string& text) {
    std::signal(SIGPIPE, SIG_IGN);
    for (std::size_t put = 0; put < text.size();) {
        const ssize_t n = write(fd, text.data() + put, text.size() - put);
        if (n <= 0)
            break;
        put += static_cast<std::size_t>(n);
    }
}

// `diff` with the times of its header lines ("--- NAME\tTIME") taken out,
// for comparing with a diff made at another moment.
inline std::string without_header_times(const std::string& diff) {
    std::string out;
    std::size_t at = 0;
    while (at < diff.size()) {
        const std::size_t end = std::min(diff.find('\n', at), diff.size());
        std::string line = diff.substr(at, end - at);
        if (line.rfind("--- ", 0) == 0 || line.rfind("+++ ", 0) == 0)
            line = line.substr(0, line.find('\t'));
        out += line;
        if (end < diff.size())
            out += '\n';
        at = end + 1;
    }
    return out;
}

// In a child: runs `binary` with `args`; exits 127 where it cannot.
[[noreturn]] inline void exec_program(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
}

struct result {
    int status; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// The environment for a run with the fault-injection library preloaded,
// configured by `faults` (see fault_inject.cpp).
inline std::vector<std::string> with_faults(std::vector<std::string> faults) {
    faults.emplace_back("LD_PRELOAD=" FAULT_INJECT_LIBRARY);
    // A sanitizer's runtime wants to come first; the shim does not mind.
    faults.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return faults;
}

// Something that happens at an exact moment of a run: when `call` is made
// for the `count`th time about a file whose path ends in `path`, once
// `since` has been made (see fault_inject.cpp, FAULT_AT_K).
struct moment {
    explicit moment(std::string call, std::string path = "") : call(std::move(call)), path(std::move(path)) {}
    moment& since_call(std::string c) {
        since = std::move(c);
        return *this;
    }
    moment& nth(int n) {
        count = n;
        return *this;
    }
    moment& once_returned() {
        after = true;
        return *this;
    }
    // What happens then: another program's step, a write through a shared
    // map, a signal, a failure of the call.
    moment& running(std::string command) {
        run = std::move(command);
        return *this;
    }
    moment& poking(std::string at_text) {
        poke = std::move(at_text);
        return *this;
    }
    moment& raising(int sig) {
        signal = sig;
        return *this;
    }
    moment& failing(int errnum) {
        error = errnum;
        return *this;
    }

    std::string call;
    std::string path;
    std::string since;
    int count = 1;
    bool after = false;
    std::string run;
    std::string poke;
    int signal = 0;
    int error = 0;
};

// The environment for `moments` (four at most) with the library preloaded,
// and `other` settings of it.
inline std::vector<std::string> at_moments(const std::vector<moment>& moments,
                                           std::vector<std::string> other = {}) {
    for (std::size_t k = 0; k < moments.size(); ++k) {
        const moment& m = moments[k];
        const std::string at = "FAULT_AT_" + std::to_string(k + 1);
        other.push_back(at + "=" + m.call);
        other.push_back(at + "_PATH=" + m.path);
        other.push_back(at + "_SINCE=" + m.since);
        other.push_back(at + "_COUNT=" + std::to_string(m.count));
        other.push_back(at + "_AFTER=" + std::string(m.after ? "1" : "0"));
        other.push_back(at + "_RUN=" + m.run);
        other.push_back(at + "_POKE=" + m.poke);
        other.push_back(at + "_SIGNAL=" + std::to_string(m.signal));
        other.push_back(at + "_ERRNO=" + std::to_string(m.error));
    }
    return with_faults(other);
}

// The user the tests run the program as when they run as root, so that
// permissions are tested as writers meet them.
constexpr uid_t unprivileged = 65534;

// How one run is set up.
struct setup {
    // Standard input: /dev/null, a pipe fed with `text`, a terminal, or the
    // file `path` read from `offset`.
    enum { null, pipe, terminal, file } input = null;
    std::string text;
    std::string path;
    off_t offset = 0;
    // Standard output: a fresh file that is read back (empty `out`), or the
    // file `out` opened with `out_flags`, or closed.
    std::string out;
    int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
    bool close_out = false;
    bool close_err = false;
    // Standard error a pipe whose reading end is closed.
    bool broken_err = false;
    // NAME=VALUE, added to the environment.
    std::vector<std::string> env;
    // Run as this user (and `groups`) when not 0; needs root. The primary
    // group is `group`, or the number of the user where that is 0.
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;
    // Signals ignored when the program starts, as nohup does.
    std::vector<int> ignored;
    // A limit on the program's address space, in bytes, when not 0.
    rlim_t address_space = 0;
    // A limit on the size of the files it writes (ulimit -f), when not 0.
    rlim_t file_size = 0;
    // The working directory, when not the test directory.
    std::string cwd;
};

inline setup output_to(const std::string& path) {
    setup s;
    s.out = path;
    return s;
}

inline setup piped(const std::string& text) {
    setup s;
    s.input = setup::pipe;
    s.text = text;
    return s;
}

class Process : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/renumber-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Reachable by the unprivileged user too; sticky, as /tmp is, so
        // that the settings files of the tests are trusted.
        chmod(dir.c_str(), 01777);
    }
    void TearDown() override {
        std::system(("chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str());
    }

    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        spit(path, text);
        return path;
    }

    // The names in `where` (the test directory by default), the run's own
    // output files aside.
    std::vector<std::string> listing(const std::string& where = "") {
        std::vector<std::string> names;
        const std::string cmd = "ls -A '" + (where.empty() ? dir : where) + "' | grep -v '^\\.std'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[4096];
        while (p != nullptr && fgets(line, sizeof line, p) != nullptr)
            names.emplace_back(line, strcspn(line, "\n"));
        if (p != nullptr)
            pclose(p);
        return names;
    }

    // Starts the program with `args`; the caller waits for it (finish).
    pid_t start(const std::vector<std::string>& args, const setup& how = {}) {
        out_path = how.out.empty() ? dir + "/.stdout" : how.out;
        err_path = dir + "/.stderr";
        int fds[2] = {-1, -1};
        if (how.input == setup::pipe) {
            EXPECT_EQ(::pipe(fds), 0);
        }
        int err_pipe[2] = {-1, -1};
        if (how.broken_err) {
            EXPECT_EQ(::pipe(err_pipe), 0);
        }
        std::string terminal_name;
        terminal = -1;
        if (how.input == setup::terminal) {
            terminal = posix_openpt(O_RDWR | O_NOCTTY);
            const char* name = terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0
                                   ? ptsname(terminal)
                                   : nullptr;
            EXPECT_NE(name, nullptr) << "no pseudo-terminal: check has_terminal() first";
            terminal_name = name != nullptr ? name : "/dev/null";
        }
        const pid_t pid = fork();
        if (pid == 0) {
            int stdin_fd = -1;
            if (how.input == setup::pipe) {
                stdin_fd = fds[0];
                close(fds[1]);
            } else if (how.input == setup::terminal) {
                stdin_fd = open(terminal_name.c_str(), O_RDWR);
            } else if (how.input == setup::file) {
                stdin_fd = open(how.path.c_str(), O_RDONLY);
                lseek(stdin_fd, how.offset, SEEK_SET);
            } else {
                stdin_fd = open("/dev/null", O_RDONLY);
            }
            const int out = open(out_path.c_str(), how.out_flags, 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(stdin_fd, 0);
            dup2(out, 1);
            dup2(how.broken_err ? err_pipe[1] : err, 2);
            for (int fd = 3; fd < 64; ++fd)
                close(fd);
            if (how.close_out)
                close(1);
            if (how.close_err)
                close(2);
            if (chdir((how.cwd.empty() ? dir : how.cwd).c_str()) != 0)
                _exit(126);
            for (const auto& e : how.env)
                putenv(strdup(e.c_str()));
            for (const int sig : how.ignored)
                signal(sig, SIG_IGN);
            // A core dump of a killed run would be a file in the directory.
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (how.address_space != 0) {
                const struct rlimit limit = {how.address_space, how.address_space};
                setrlimit(RLIMIT_AS, &limit);
            }
            if (how.file_size != 0) {
                const struct rlimit limit = {how.file_size, how.file_size};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            const uid_t user = how.user;
            const gid_t group = how.group != 0 ? how.group : user;
            if (user != 0 && (setgroups(how.groups.size(), how.groups.data()) != 0 || setgid(group) != 0 ||
                              setuid(user) != 0))
                _exit(125);
            exec_program(binary, args);
        }
        for (const int fd : err_pipe)
            if (fd >= 0)
                close(fd);
        if (how.input == setup::pipe) {
            close(fds[0]);
            // Fed from a thread, so that a program that stops reading early
            // cannot block the test.
            feeder = std::thread([fd = fds[1], text = how.text] {
                write_all(fd, text);
                close(fd);
            });
        }
        own_out = how.out.empty();
        return pid;
    }

    // Waits for `pid` (at most `seconds`, then kills it and fails).
    result finish(pid_t pid, int seconds = 60) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the program ran for more than " << seconds << " s and was killed";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (feeder.joinable())
            feeder.join();
        if (terminal >= 0)
            close(terminal);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                own_out ? slurp(out_path) : "", slurp(err_path)};
    }

    result run(const std::vector<std::string>& args, const setup& how = {}) {
        return finish(start(args, how));
    }

    // Whether this machine gives the tests a pseudo-terminal (a container
    // may have no /dev/pts).
    static bool has_terminal() {
        const int fd = posix_openpt(O_RDWR | O_NOCTTY);
        const bool ok = fd >= 0 && grantpt(fd) == 0 && unlockpt(fd) == 0 && ptsname(fd) != nullptr;
        if (fd >= 0)
            close(fd);
        return ok;
    }

    // Makes the program runnable by the unprivileged user: the build tree may
    // be out of its reach (under /root), so it then runs a copy in the test
    // directory. Returns why it cannot, or nothing.
    std::optional<std::string> reach_unprivileged() {
        if (geteuid() != 0)
            return "not running as root, so there is no other user to run as";
        if (runnable_by_unprivileged(binary))
            return std::nullopt;
        const std::string copy = dir + "/.std-renumber-footnotes";
        spit(copy, slurp(binary));
        chmod(copy.c_str(), 0755);
        struct statvfs fs {};
        if (statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0)
            return "the program is out of the unprivileged user's reach and " + dir + " is mounted noexec";
        binary = copy;
        return std::nullopt;
    }

    static bool runnable_by_unprivileged(const std::string& path) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(setgroups(0, nullptr) == 0 && setgid(unprivileged) == 0 && setuid(unprivileged) == 0 &&
                          access(path.c_str(), X_OK) == 0
                      ? 0
                      : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string dir;
    // RENUMBER_TEST_BINARY runs the tests against another build of the
    // program, an older one to see a new test fail there.
    std::string binary = std::getenv("RENUMBER_TEST_BINARY") != nullptr ? std::getenv("RENUMBER_TEST_BINARY")
                                                                        : RENUMBER_BINARY;

private:
    std::string out_path, err_path;
    bool own_out = true;
    int terminal = -1;
    std::thread feeder;
};

} // namespace process_test
