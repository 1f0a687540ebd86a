// The program as a process: exit status, standard output, standard error.
// Every test runs in a fresh temporary directory, which is the program's
// working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct result {
    int status;
    std::string out;
    std::string err;
};

// Where standard input comes from.
struct input {
    enum { null, pipe, terminal } kind = null;
    std::string text;
};

class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/renumber-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        spit(path, text);
        return path;
    }

    // The names in the directory, the program's own output files aside.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        const std::string cmd = "ls -A '" + dir + "' | grep -v '^\\.std'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[4096];
        while (p != nullptr && fgets(line, sizeof line, p) != nullptr)
            names.emplace_back(line, strcspn(line, "\n"));
        if (p != nullptr)
            pclose(p);
        return names;
    }

    // Runs the program with `args` in the test directory. Standard output
    // goes to `out_path` (a fresh file when empty).
    result run(const std::vector<std::string>& args, const input& in = {}, std::string out_path = "",
               const char* tmpdir = nullptr) {
        const bool own_out = out_path.empty();
        if (own_out)
            out_path = dir + "/.stdout";
        const std::string err_path = dir + "/.stderr";
        int fds[2] = {-1, -1};
        if (in.kind == input::pipe) {
            EXPECT_EQ(::pipe(fds), 0);
        }
        int terminal = -1;
        std::string terminal_name;
        if (in.kind == input::terminal) {
            terminal = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(terminal, 0);
            EXPECT_EQ(grantpt(terminal), 0);
            EXPECT_EQ(unlockpt(terminal), 0);
            terminal_name = ptsname(terminal);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            int stdin_fd = -1;
            if (in.kind == input::pipe) {
                stdin_fd = fds[0];
                close(fds[1]);
            } else if (in.kind == input::terminal) {
                stdin_fd = open(terminal_name.c_str(), O_RDWR);
            } else {
                stdin_fd = open("/dev/null", O_RDONLY);
            }
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(stdin_fd, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            if (tmpdir != nullptr)
                setenv("TMPDIR", tmpdir, 1);
            if (run_as != 0 && (setgid(run_as) != 0 || setuid(run_as) != 0))
                _exit(125);
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        if (in.kind == input::pipe) {
            close(fds[0]);
            for (std::size_t put = 0; put < in.text.size();) {
                const ssize_t n = write(fds[1], in.text.data() + put, in.text.size() - put);
                if (n <= 0)
                    break;
                put += static_cast<std::size_t>(n);
            }
            close(fds[1]);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (terminal >= 0)
            close(terminal);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                own_out ? slurp(out_path) : "", slurp(err_path)};
    }

    std::string dir;
    // A user to run the program as, when the tests run as root; 0 for none.
    uid_t run_as = 0;
    std::string binary = RENUMBER_BINARY;
};

const std::string unsorted = "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n";
const std::string sorted = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

} // namespace

// The bundled essay is the README's example; its output is pinned byte for byte.
TEST_F(CommandLine, ExampleMatchesGoldenFile) {
    const result r = run({EXAMPLES_DIR "/essay.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, slurp(EXAMPLES_DIR "/essay.expected.txt"));
}

// Each command line with what it must print and return. Failures are
// reported once, with the file and the reason, and leave no output that
// could pass for a result.
TEST_F(CommandLine, StatusOutputAndMessages) {
    file("doc.txt", unsorted);
    file("-i", unsorted);
    file("big.txt", "a[1] b[99999999999]\n@footnotes:\n[1] one\n");
    file("empty.txt", "");
    mkdir((dir + "/sub").c_str(), 0755);
    const std::string try_help = "Try 'renumber-footnotes --help' for more information.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err; // a regular expression for the whole of standard error
    } cases[] = {
        {{"doc.txt"}, 0, sorted, ""},
        {{"empty.txt"}, 0, "", ""},
        {{"doc.txt", "extra", "more"},
         0,
         sorted,
         "renumber-footnotes: extra: warning: ignored: only the first FILE is written to standard output\n"},
        {{"-q", "doc.txt", "extra"}, 0, sorted, ""},
        {{"doc.txt", "--quiet", "extra"}, 0, sorted, ""},
        {{"--", "-i"}, 0, sorted, ""},
        {{"missing.txt"}, 1, "", "renumber-footnotes: missing.txt: No such file or directory\n"},
        {{"sub"}, 1, "", "renumber-footnotes: sub: Is a directory\n"},
        {{"big.txt"},
         1,
         "",
         "renumber-footnotes: big.txt: footnote number \\[99999999999\\] is too large.*\n"},
        {{"-q", "big.txt"}, 1, "", "renumber-footnotes: big.txt: footnote number .*\n"},
        {{"--bogus", "doc.txt"}, 2, "", "renumber-footnotes: unknown option '--bogus'\n" + try_help},
        {{"-x"}, 2, "", "renumber-footnotes: unknown option '-x'\n" + try_help},
        {{"-qx", "doc.txt"}, 2, "", "renumber-footnotes: unknown option '-x'\n" + try_help},
        {{"--help=yes"}, 2, "", "renumber-footnotes: option '--help' takes no value\n" + try_help},
        {{"--bogus=1"}, 2, "", "renumber-footnotes: unknown option '--bogus'\n" + try_help},
        {{"doc.txt", "--bogus"}, 2, "", "renumber-footnotes: unknown option '--bogus'\n" + try_help},
        {{"--quiet", "-xq"}, 2, "", "renumber-footnotes: unknown option '-x'\n" + try_help},
        {{"--in", "--", "-i"}, 0, "", ""},
        {{"-i", "-c", "doc.txt"},
         2,
         "",
         "renumber-footnotes: --in-place and --check cannot be combined\n" + try_help},
        {{"-i"}, 2, "", "renumber-footnotes: --in-place needs a FILE\n" + try_help},
        {{"-i", "-"}, 2, "", "renumber-footnotes: --in-place cannot rewrite standard input\n" + try_help},
        {{"-i", "sub"}, 1, "", "renumber-footnotes: sub: Is a directory\n"},
        {{"-c", "missing.txt"}, 2, "", "renumber-footnotes: missing.txt: No such file or directory\n"},
        {{"--version"}, 0, "renumber-footnotes " RENUMBER_VERSION "\n", ""},
        {{"-V"}, 0, "renumber-footnotes " RENUMBER_VERSION "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(matches(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(slurp(dir + "/doc.txt"), unsorted) << "printing never touches the file";
}

// --help goes to standard output and names every option.
TEST_F(CommandLine, Help) {
    const result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* option : {"usage:", "--in-place", "--check", "--quiet", "--help", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// A full disk is a failure, not a success with lost output.
TEST_F(CommandLine, WriteErrorIsReported) {
    file("doc.txt", unsorted);
    const result r = run({"doc.txt"}, {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "renumber-footnotes: write error: No space left on device\n");
}

// Permission bits do not stop root, so as root the program runs as nobody.
TEST_F(CommandLine, UnreadableFileIsReported) {
    if (geteuid() == 0) {
        // The build tree may be where nobody cannot reach (under /root), so
        // nobody runs a copy from the test directory.
        run_as = 65534;
        chmod(dir.c_str(), 0755);
        binary = dir + "/renumber-footnotes";
        spit(binary, slurp(RENUMBER_BINARY));
        chmod(binary.c_str(), 0755);
    }
    chmod(file("secret.txt", "a[1]\n").c_str(), 0);
    const result r = run({"secret.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "renumber-footnotes: secret.txt: Permission denied\n");
}

// Input that cannot be rewound is copied aside first: a pipe with no FILE or
// with "-", and a FIFO, give what the same bytes in a regular file give. The
// long document spans several reads of the copy.
TEST_F(CommandLine, StandardInputAndFifo) {
    std::string long_doc;
    for (int i = 300; i >= 1; --i)
        long_doc += "Text " + std::string(700, 'x') + " [" + std::to_string(i) + "]\n";
    long_doc += "@footnotes:\n";
    for (int i = 1; i <= 300; i += 2)
        long_doc += "[" + std::to_string(i) + "] note\n";
    for (int i = 2; i <= 300; i += 2)
        long_doc += "[" + std::to_string(i) + "] note\n";
    file("long.txt", long_doc);
    const std::string long_expected = run({"long.txt"}).out;
    ASSERT_TRUE(long_expected != long_doc);

    for (const auto& [doc, expected] : {std::pair{unsorted, sorted}, std::pair{long_doc, long_expected}}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-"}}) {
            SCOPED_TRACE(testing::PrintToString(args) + " of " + std::to_string(doc.size()) + " bytes");
            const result r = run(args, {input::pipe, doc});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == expected);
            EXPECT_EQ(r.err, "");
        }
    }

    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { spit(fifo, long_doc); });
    const result r = run({"fifo"});
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == long_expected);
}

// The copy of standard input is made in $TMPDIR; where that cannot be done,
// the run fails before writing anything.
TEST_F(CommandLine, StandardInputCopyGoesToTmpdir) {
    const result good = run({}, {input::pipe, unsorted}, "", dir.c_str());
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, sorted);
    const result bad = run({}, {input::pipe, unsorted}, "", "/nonexistent-tmpdir");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "renumber-footnotes: -: cannot create a temporary file: No such file or directory\n");
}

// With no FILE and a terminal for input, the program does not wait for typing.
TEST_F(CommandLine, NoFileFromTerminalIsUsageError) {
    const result r = run({}, {input::terminal, ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(matches(r.err, "usage: renumber-footnotes [\\s\\S]*")) << r.err;
}

// -i rewrites the file, keeps its permission bits and leaves nothing else in
// the directory; a symbolic link stays a link to the rewritten file.
TEST_F(CommandLine, InPlaceRewrites) {
    const std::string doc = file("doc.txt", unsorted);
    chmod(doc.c_str(), 0640);
    ASSERT_EQ(symlink("doc.txt", (dir + "/link.txt").c_str()), 0);
    const result r = run({"-i", "link.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(doc), sorted);
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"doc.txt", "link.txt"}));
}

// An error while rewriting leaves the file exactly as it was and no
// temporary file behind.
TEST_F(CommandLine, InPlaceErrorLeavesFileAlone) {
    const std::string original = "a[1] b[99999999999]\n@footnotes:\n[1] one\n";
    const std::string doc = file("doc.txt", original);
    const result r = run({"-i", "doc.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(matches(r.err, "renumber-footnotes: doc.txt: footnote number .*\n")) << r.err;
    EXPECT_EQ(slurp(doc), original);
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
}

// A signal in the middle of -i leaves the file as it was and removes the
// temporary file; wherever the signal lands, nothing else may be left.
TEST_F(CommandLine, InPlaceInterrupted) {
    std::string doc;
    doc.reserve(64u << 20);
    while (doc.size() < (64u << 20))
        doc += "Some text with a reference[2] and another[1].\n";
    doc += "@footnotes:\n[2] two\n[1] one\n";
    const std::string path = file("doc.txt", doc);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(RENUMBER_BINARY, RENUMBER_BINARY, "-i", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(30000);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal; make the document longer";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(slurp(path) == doc);
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
}

// A file that is already numbered is not rewritten: its time stamp stays,
// so build tools see no change.
TEST_F(CommandLine, InPlaceLeavesNumberedFileUntouched) {
    const std::string doc = file("doc.txt", sorted);
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, doc.c_str(), old_times, 0), 0);
    const result r = run({"-i", "doc.txt"});
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
}

// Several files: each is numbered from 1 whatever came before it, and the
// exit status is the worst of them.
TEST_F(CommandLine, SeveralFiles) {
    file("a.txt", unsorted);
    file("b.txt", unsorted);
    file("done.txt", sorted);
    const result in_place = run({"-i", "a.txt", "b.txt", "done.txt"});
    EXPECT_EQ(in_place.status, 0);
    EXPECT_EQ(slurp(dir + "/a.txt"), sorted);
    EXPECT_EQ(slurp(dir + "/b.txt"), sorted);

    file("a.txt", unsorted);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--check", "done.txt", "b.txt"}, 0, ""},
        {{"-c", "a.txt", "done.txt"}, 1, "renumber-footnotes: a.txt: would be renumbered\n"},
        {{"-c", "done.txt", "missing.txt", "a.txt"},
         2,
         "renumber-footnotes: missing.txt: No such file or directory\n"
         "renumber-footnotes: a.txt: would be renumbered\n"},
        {{"-i", "missing.txt", "a.txt"}, 1, "renumber-footnotes: missing.txt: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(slurp(dir + "/a.txt"), sorted) << "-i went on after the missing file";
}

// Warnings name the file and the line of the first citation, change neither
// the output nor the status, and -q silences them.
TEST_F(CommandLine, Warnings) {
    const std::string doc = "Intro[4].\nSee[9] and\nagain[9][4].\n@footnotes:\n[4] four\n";
    const std::string doc_out = "Intro[1].\nSee[0] and\nagain[0][1].\n@footnotes:\n[1] four\n";
    file("doc.txt", doc);
    file("nomarker.txt", "a[1] b[2]\n[1] one\n");
    file("once.txt", "x\n\n[3] y\n@footnotes:\n");
    std::string lines;
    for (int i = 0; i < 70000; ++i)
        lines += "line\n";
    file("far.txt", lines + "x[7]\n@footnotes:\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err; // exactly
    } cases[] = {
        {{"doc.txt"},
         0,
         doc_out,
         "renumber-footnotes: doc.txt:2: warning: footnote [9] has no definition after the \"@footnotes:\" "
         "marker: written as [0] (cited 2 times)\n"},
        {{"-q", "doc.txt"}, 0, doc_out, ""},
        {{"once.txt"},
         0,
         "x\n\n[0] y\n@footnotes:\n",
         "renumber-footnotes: once.txt:3: warning: footnote [3] has no definition after the \"@footnotes:\" "
         "marker: written as [0] (cited once)\n"},
        {{"-c", "far.txt"},
         1,
         "",
         "renumber-footnotes: far.txt:70001: warning: footnote [7] has no definition after the "
         "\"@footnotes:\" "
         "marker: written as [0] (cited once)\nrenumber-footnotes: far.txt: would be renumbered\n"},
        {{"nomarker.txt"},
         0,
         "a[0] b[0]\n[0] one\n",
         "renumber-footnotes: nomarker.txt: warning: no \"@footnotes:\" marker: every reference is written "
         "as "
         "[0]\n"},
        {{"-c", "doc.txt"},
         1,
         "",
         "renumber-footnotes: doc.txt:2: warning: footnote [9] has no definition after the \"@footnotes:\" "
         "marker: written as [0] (cited 2 times)\nrenumber-footnotes: doc.txt: would be renumbered\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    const result piped = run({}, {input::pipe, doc});
    EXPECT_EQ(piped.err.substr(0, 33), "renumber-footnotes: -:2: warning:");
}
