// The diff's hunks, laid out as diff -u lays them out: the real diff is
// the reference for every table of changed lines here.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fd_buffer.hpp"
#include "unified_diff.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, stop - at));
        at = stop;
    }
    return lines;
}

// The diff from `before` to `after`, which have as many lines up to
// `moved_from`: the lines from there on (when not 0) move, the others change
// where they differ.
std::string diffed(const std::string& before, const std::string& after, std::uint64_t moved_from = 0) {
    const auto old_lines = lines_of(before);
    const auto new_lines = lines_of(after);
    if (moved_from == 0) {
        EXPECT_EQ(old_lines.size(), new_lines.size());
    }
    renumbering::changed_lines changed;
    changed.lines = old_lines.size();
    changed.ends_in_line_break = before.empty() || before.back() == '\n';
    changed.moved_from = moved_from;
    changed.new_lines = new_lines.size();
    changed.new_ends_in_line_break = after.empty() || after.back() == '\n';
    for (std::uint64_t line = 1; line <= old_lines.size(); ++line) {
        if ((moved_from != 0 && line >= moved_from) || old_lines[line - 1] == new_lines[line - 1])
            continue;
        if (!changed.runs.empty() && changed.runs.back().second + 1 == line)
            changed.runs.back().second = line;
        else
            changed.runs.emplace_back(line, line);
    }
    std::istringstream original(before);
    std::ostringstream out;
    unified_diff diff(original, changed, {"doc.txt", "doc.txt"}, out);
    std::ostream renumbered(&diff);
    renumbered << after;
    diff.finish();
    return out.str();
}

// What the real diff -u makes of the same texts, its header lines (which
// hold time stamps) replaced by ours; empty when there is no diff here.
std::string real_diff(const std::string& before, const std::string& after) {
    char dir[] = "/tmp/renumber-diff-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return {};
    const std::string a = std::string(dir) + "/a", b = std::string(dir) + "/b";
    std::ofstream(a, std::ios::binary) << before;
    std::ofstream(b, std::ios::binary) << after;
    std::string out;
    if (FILE* p = popen(("diff -u '" + a + "' '" + b + "' 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    const std::size_t hunks = out.find("\n@@");
    return hunks == std::string::npos ? std::string() : "--- doc.txt\n+++ doc.txt" + out.substr(hunks);
}

bool have_diff() {
    return std::system("diff --version >/dev/null 2>&1") == 0;
}

std::string numbered_lines(int n, const std::vector<int>& changed, const char* mark) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += "line " + std::to_string(i);
        for (const int c : changed)
            if (c == i)
                text += mark;
        text += "\n";
    }
    return text;
}

} // namespace

// Hunk starts, lengths and merging against diff -u: a change on the first
// line and on the last, contexts that overlap, that touch (one hunk, as diff
// makes them) and that are one line apart (two), a one-line document, and
// documents without a final line break.
TEST(UnifiedDiff, HunksAsDiffLaysThemOut) {
    if (!have_diff())
        GTEST_SKIP() << "no diff here (Debian's diffutils)";
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"first line", numbered_lines(10, {1}, "[2]"), numbered_lines(10, {1}, "[1]")},
        {"last line", numbered_lines(10, {10}, "[2]"), numbered_lines(10, {10}, "[1]")},
        {"second line", numbered_lines(10, {2}, "[2]"), numbered_lines(10, {2}, "[1]")},
        {"contexts overlap", numbered_lines(20, {5, 9}, "[2]"), numbered_lines(20, {5, 9}, "[1]")},
        {"contexts touch", numbered_lines(20, {5, 12}, "[2]"), numbered_lines(20, {5, 12}, "[1]")},
        {"a line between contexts", numbered_lines(20, {5, 13}, "[2]"), numbered_lines(20, {5, 13}, "[1]")},
        {"changes in a row", numbered_lines(20, {7, 8, 9}, "[2]"), numbered_lines(20, {7, 8, 9}, "[1]")},
        {"one line", "a[2]\n", "a[1]\n"},
        {"one line without a line break", "a[2]", "a[1]"},
        {"last line changed, no line break", "x\ny\nz[2]", "x\ny\nz[1]"},
        {"last line unchanged, no line break", "x[2]\ny\nz", "x[1]\ny\nz"},
        {"last line unchanged, in the context, no line break", "a\nb\nc\nd[2]\ne", "a\nb\nc\nd[1]\ne"},
        {"CRLF", "a[2]\r\nb\r\nc[1]\r\n", "a[1]\r\nb\r\nc[2]\r\n"},
        {"two lines", "a[3]\nb[1]\n", "a[1]\nb[2]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffed(c.before, c.after), real_diff(c.before, c.after));
    }
}

// Nothing changed, nothing written: not even the header lines.
TEST(UnifiedDiff, NoChangeNoDiff) {
    EXPECT_EQ(diffed("a\nb\n", "a\nb\n"), "");
}

// Lines that move (the definitions under cited order) are one hunk: every
// old line out, then every new line in, after the context before them.
TEST(UnifiedDiff, MovedLinesAreOneHunk) {
    EXPECT_EQ(diffed("a[2] b[1]\nx\n@footnotes:\n[1] one\n[2] two\n",
                     "a[1] b[2]\nx\n@footnotes:\n[1] two\n[2] one\n", 4),
              "--- doc.txt\n+++ doc.txt\n"
              "@@ -1,5 +1,5 @@\n-a[2] b[1]\n+a[1] b[2]\n x\n @footnotes:\n-[1] one\n-[2] two\n+[1] two\n+[2] "
              "one\n");
    EXPECT_EQ(diffed("p\nq\nr\ns\nt\n@footnotes:\n[1] one\n[2] two",
                     "p\nq\nr\ns\nt\n@footnotes:\n[1] two\n[2] one", 7),
              "--- doc.txt\n+++ doc.txt\n"
              "@@ -4,5 +4,5 @@\n s\n t\n @footnotes:\n-[1] one\n-[2] two\n\\ No newline at end of file\n"
              "+[1] two\n+[2] one\n\\ No newline at end of file\n");
}

// The moved lines may be one fewer than they were: the document ended
// without a line break, and the block now last gave its blank line to the
// one that moved up. The hunk counts each side's own lines, so that patch
// takes it.
TEST(UnifiedDiff, MovedLinesOneFewer) {
    EXPECT_EQ(
        diffed("a[2] [1]\n@footnotes:\n[1] x\n\n[2] y", "a[1] [2]\n@footnotes:\n[1] y\n[2] x\n", 3),
        "--- doc.txt\n+++ doc.txt\n"
        "@@ -1,5 +1,4 @@\n-a[2] [1]\n+a[1] [2]\n @footnotes:\n-[1] x\n-\n-[2] y\n\\ No newline at end of "
        "file\n+[1] y\n+[2] x\n");
}

namespace {

// Keeps what it is given; throws once it has been given `fails_after`
// bytes.
class keeping_sink : public output_sink {
public:
    explicit keeping_sink(std::size_t fails_after = SIZE_MAX) : fails_after(fails_after) {}
    void write(const char* s, std::size_t n) override {
        if (kept.size() + n > fails_after)
            throw write_error(ENOSPC);
        kept.append(s, n);
    }
    std::string kept;

private:
    std::size_t fails_after;
};

// Bytes of many sizes, some larger than an area, each distinct from the
// next.
std::string text_of(std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return text;
}

} // namespace

// What is written to an output buffer over a sink on a thread reaches the
// sink's own sink in order, through the areas it lends and the copies it
// makes of pieces larger than an area, on its thread or without one.
TEST(SinkOnThread, BytesInOrder) {
    const std::string text = text_of(5 * output_buffer::capacity + 12345);
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "on the caller's thread");
        keeping_sink last;
        sink_on_thread on_thread(last, threaded);
        {
            output_buffer buffer(on_thread);
            std::size_t at = 0;
            for (const std::size_t step : {std::size_t{1}, std::size_t{100}, output_buffer::capacity - 7,
                                           2 * output_buffer::capacity + 5, std::size_t{70000}}) {
                buffer.sputn(text.data() + at, static_cast<std::streamsize>(step));
                at += step;
            }
            buffer.sputn(text.data() + at, static_cast<std::streamsize>(text.size() - at));
            buffer.pubsync();
        }
        on_thread.finish();
        EXPECT_TRUE(last.kept == text);
    }
}

// A failure of the sink's own sink is thrown to the writer: by a later
// write into the buffer, or at the latest by finish().
TEST(SinkOnThread, FailureReachesTheWriter) {
    const std::string text = text_of(8 * output_buffer::capacity);
    for (const std::size_t fails_after :
         {std::size_t{0}, output_buffer::capacity + 1, 7 * output_buffer::capacity}) {
        SCOPED_TRACE(fails_after);
        keeping_sink last(fails_after);
        sink_on_thread on_thread(last, true);
        bool thrown = false;
        try {
            output_buffer buffer(on_thread);
            for (std::size_t at = 0; at < text.size(); at += 4096)
                buffer.sputn(text.data() + at, 4096);
            buffer.pubsync();
            on_thread.finish();
        } catch (const write_error& e) {
            thrown = true;
            EXPECT_EQ(e.code().value(), ENOSPC);
        }
        EXPECT_TRUE(thrown);
        EXPECT_LE(last.kept.size(), fails_after);
        EXPECT_TRUE(last.kept == text.substr(0, last.kept.size()));
    }
}
