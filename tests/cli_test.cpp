// The program as a process: exit status, standard output, standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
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

    // Runs the program with `args`; standard output goes to `out_path`
    // (a fresh file when empty), standard input comes from /dev/null.
    result run(const std::vector<std::string>& args, std::string out_path = "") {
        if (out_path.empty())
            out_path = dir + "/.stdout";
        const std::string err_path = dir + "/.stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(RENUMBER_BINARY)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(RENUMBER_BINARY, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                out_path == dir + "/.stdout" ? slurp(out_path) : "", slurp(err_path)};
    }

    std::string dir;
};

} // namespace

// The bundled essay is the README's example; its output is pinned byte for byte.
TEST_F(CommandLine, ExampleMatchesGoldenFile) {
    const result r = run({EXAMPLES_DIR "/essay.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, slurp(EXAMPLES_DIR "/essay.expected.txt"));
}

// Failures are reported once, with the path and the reason, and never leave
// output behind that could pass for a result.
TEST_F(CommandLine, FailuresAndStatus) {
    const std::string doc = file("doc.txt", "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n");
    const std::string big = file("big.txt", "a[1] b[99999999999]\n@footnotes:\n[1] one\n");
    const std::string empty = file("empty.txt", "");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err; // a regular expression for the whole of standard error
    } cases[] = {
        {{doc}, 0, "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n", ""},
        {{doc, "ignored", "also-ignored"}, 0, "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n", ""},
        {{empty}, 0, "", ""},
        {{}, 2, "", "usage: renumber-footnotes .*\n"},
        {{dir + "/missing.txt"}, 1, "", "renumber-footnotes: .*/missing.txt: No such file or directory\n"},
        {{dir}, 1, "", "renumber-footnotes: .*: Is a directory\n"},
        {{big}, 1, "", "renumber-footnotes: .*/big.txt: footnote number \\[99999999999\\] is too large.*\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    }
}

// A full disk is a failure, not a success with lost output.
TEST_F(CommandLine, WriteErrorIsReported) {
    const std::string doc = file("doc.txt", "a[1]\n@footnotes:\n[1] one\n");
    const result r = run({doc}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "renumber-footnotes: write error: No space left on device\n");
}

// Permission bits do not stop root, so this runs only for other users.
TEST_F(CommandLine, UnreadableFileIsReported) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const std::string doc = file("secret.txt", "a[1]\n");
    chmod(doc.c_str(), 0);
    const result r = run({doc});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "renumber-footnotes: " + doc + ": Permission denied\n");
}
