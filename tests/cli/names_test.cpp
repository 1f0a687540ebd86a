// Quoting of names: shell words read back by the real sh give the name's
// bytes, diff headers are quoted as the real diff -u quotes them and carry
// its times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "names.hpp"
#include "unified_diff.hpp"

namespace {

// What `command` prints, with `name` in its environment as NAME.
std::string output_of(const std::string& command, const std::string& name) {
    setenv("NAME", name.c_str(), 1);
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    unsetenv("NAME");
    return out;
}

// Names of every kind: plain, with the bytes a shell or a terminal treats
// specially, UTF-8 and not.
std::vector<std::string> names() {
    std::vector<std::string> all = {"plain.txt",
                                    "my thesis.txt",
                                    "it's",
                                    "'",
                                    "a\nb",
                                    "\t",
                                    "\033[31mred",
                                    "$(rm -rf x)",
                                    "back\\slash",
                                    "\"q\"",
                                    "th\xc3\xa8se",
                                    "th\xe8se",
                                    "\xc2\x9b",
                                    "\xef\xbf\xbd",
                                    "\xf4\x90\x80\x80",
                                    "\xed\xa0\x80",
                                    "\xe0\x80\xaf",
                                    "\x7f",
                                    "-n",
                                    " lead and trail "};
    std::string every;
    for (int c = 1; c < 256; ++c)
        every += static_cast<char>(c);
    all.push_back(every);
    return all;
}

} // namespace

TEST(Names, ShownAsTheyAreOrQuoted) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"my thesis.txt", "my thesis.txt"},
        {"th\xc3\xa8se.txt", "th\xc3\xa8se.txt"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\nb", "$'\\n''b'"},
        {"a\n", "'a'$'\\n'"},
        {"it's\t", "'it'\\''s'$'\\t'"},
        {"\033[31m", "$'\\033''[31m'"},
        {"th\xe8se", "'th'$'\\350''se'"},
        {"\xc2\x9b", "$'\\302\\233'"},
        {"\x7f", "$'\\177'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown_name(c.name), c.shown);
        EXPECT_EQ(shows_as_is(c.name), c.name == c.shown);
    }
    EXPECT_EQ(shell_word(""), "''");
    EXPECT_EQ(shell_word("my thesis.txt"), "'my thesis.txt'");
}

// A shell word is the name: sh reads each back byte for byte.
TEST(Names, ShellWordsReadBackByTheShell) {
    for (const auto& name : names()) {
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string word = shell_word(name);
        // bash reads $'...' as POSIX sh will; dash does not yet.
        setenv("WORD", word.c_str(), 1);
        EXPECT_EQ(output_of("bash -c 'eval \"printf %s $WORD\"'", name), name);
        unsetenv("WORD");
        EXPECT_EQ(word.find('\n'), std::string::npos);
    }
}

// Headers name a file as diff -u names it, with its times.
TEST(Names, DiffHeadersAsDiffWritesThem) {
    if (std::system("diff --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no diff here (Debian's diffutils)";
    char dir[] = "/tmp/renumber-names-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string other = std::string(dir) + "/other";
    const int o = open(other.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(o, "b\n", 2), 2);
    close(o);
    for (std::string name : names()) {
        // A file name holds any byte but "/".
        name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string path = std::string(dir) + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "a\n", 2), 2);
        const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
        const std::string real =
            output_of("cd '" + std::string(dir) + "' && diff -u -- \"$NAME\" other | head -1", name);
        EXPECT_EQ("--- " + diff_label(name, &times[1]) + "\n", real);
        unlink(path.c_str());
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}
