// Runs the command line in-process on the fuzz input: the document through
// every mode (standard output from a file and from a pipe, -q, -c,
// --strict -c, -d from a file and from a pipe, -i twice), with the options
// drawn from the input, and checks what ties the modes together
// (tests/properties/mode_properties.hpp), -d applied by a strict patcher.
// Standard output and error are memory files; the document is a file in a
// private directory on tmpfs. Anything broken aborts, which libFuzzer
// reports as a finding.
//
// The first byte chooses the numbering rules and the marker, and whether
// the document is pushed across the 64 KiB read boundary; then the second
// byte says how far.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mode_properties.hpp"
#include "program.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "cli_fuzz: %s\n", what.c_str());
    std::abort();
}

// A directory of this process's own, on tmpfs where there is one.
std::string private_directory() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                           : tmp != nullptr && *tmp != '\0' ? tmp
                                                            : "/tmp";
        std::string name = base + "/renumber-cli-fuzz-XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            fail("cannot make a directory in " + base);
        // The copy of standard input is made there too.
        setenv("TMPDIR", name.c_str(), 1);
        std::signal(SIGPIPE, SIG_IGN);
        static std::string removed;
        removed = name;
        std::atexit([] {
            unlink((removed + "/doc.txt").c_str());
            rmdir(removed.c_str());
        });
        return name;
    }();
    return dir;
}

std::string read_all(int fd) {
    std::string text;
    char buf[65536];
    if (lseek(fd, 0, SEEK_SET) != 0)
        fail("lseek");
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0)
            fail("read");
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

void write_all(int fd, const std::string& text) {
    for (std::size_t put = 0; put < text.size();) {
        const ssize_t n = write(fd, text.data() + put, text.size() - put);
        if (n <= 0)
            return;
        put += static_cast<std::size_t>(n);
    }
}

// The program's shell, called as main calls it, with the standard
// descriptors moved for the call.
class in_process : public mode_properties::program_runner {
public:
    mode_properties::run_result run(const std::vector<std::string>& args,
                                    const std::optional<std::string>& piped) override {
        int input = -1;
        std::thread feeder;
        if (piped) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0)
                fail("pipe");
            input = fds[0];
            feeder = std::thread([fd = fds[1], text = *piped] {
                write_all(fd, text);
                close(fd);
            });
        } else {
            input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        const int out = memfd_create("stdout", MFD_CLOEXEC);
        const int err = memfd_create("stderr", MFD_CLOEXEC);
        const int saved[3] = {dup(0), dup(1), dup(2)};
        if (input < 0 || out < 0 || err < 0 || saved[0] < 0 || saved[1] < 0 || saved[2] < 0 ||
            dup2(input, 0) != 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2)
            fail("cannot set up the standard descriptors");
        std::vector<std::string> words = {"renumber-footnotes"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        const int status = run_program(static_cast<int>(words.size()), argv.data());
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
        // A program that stopped reading early leaves the feeder a pipe
        // without a reader: its write fails, and it ends.
        close(input);
        if (feeder.joinable())
            feeder.join();
        mode_properties::run_result r{status, read_all(out), read_all(err)};
        close(out);
        close(err);
        return r;
    }

    void write_file(const std::string& name, const std::string& text) override {
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("cannot write " + name);
        write_all(fd, text);
        close(fd);
    }

    std::string read_file(const std::string& name) override {
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail("cannot read " + name);
        std::string text = read_all(fd);
        close(fd);
        return text;
    }
};

// Text without "[" or "@", `n` bytes in lines of 64.
std::string filler(std::size_t n) {
    std::string text;
    while (text.size() < n)
        text += n - text.size() > 64 ? std::string(63, 'x') + "\n" : std::string(n - text.size(), 'y');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto& rules = mode_properties::rules_rows();
    const auto& markers = mode_properties::marker_rows();
    const std::size_t choice = data[0];
    const auto& rule = rules[choice % rules.size()];
    const auto& marker = markers[choice / rules.size() % markers.size()];
    const bool across_the_boundary = choice / (rules.size() * markers.size()) % 4 == 3;
    std::string doc;
    std::size_t from = 1;
    if (across_the_boundary && size > 1) {
        doc = filler(65536 - data[1] % 128);
        from = 2;
    }
    doc.append(reinterpret_cast<const char*>(data) + from, size - from);

    std::vector<std::string> options = rule.args;
    options.insert(options.end(), marker.args.begin(), marker.args.end());
    in_process program;
    const auto broken =
        mode_properties::check_modes(program, doc, options, marker.marker, private_directory() + "/doc.txt");
    if (!broken.empty()) {
        std::string said = std::string(rule.name) + ", " + marker.name + ":\n";
        for (const auto& b : broken)
            said += "  - " + b + "\n";
        fail(said);
    }
    return 0;
}
