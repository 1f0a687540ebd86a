// A unified diff (diff -u, 3 lines of context) from a document to its
// renumbered version, made while the renumbered text is printed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <ctime>

#include "renumber.hpp"

// What follows "--- " and "+++ ": the file's name as diff -u quotes it, a
// tab, and the time, as diff -u writes them ("doc.txt\t2024-05-01
// 12:00:00.000000000 +0200"), so that patch finds the name whatever it
// holds. `when` is the file's modification time; none stands for now, as
// diff gives a pipe.
std::string diff_label(const std::string& name, const struct timespec* when);

struct diff_labels {
    std::string from; // the original
    std::string to;   // the renumbered version
};

// Receives the renumbered document, line for line the same lines as the
// original (renumbering adds and removes none), reads the original beside
// it from `original`, and writes the hunks around `changed` to `out`, laid
// out as diff -u lays them out: each run of changed lines as its old lines
// taken out, then its new lines put in. Holds one line of each text at a
// time. Lines that move (under cited order, from the first definition on)
// are one such run that reaches the end.
class unified_diff : public std::streambuf {
public:
    unified_diff(std::istream& original, const renumbering::changed_lines& changed, const diff_labels& labels,
                 std::ostream& out);

    // Writes what the last line, if it has no line break, still owes.
    void finish();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    // Lines first..old_last of the original that are first..new_last of
    // the new text: the two differ only in the run of moved lines, which
    // reaches the end of both.
    struct span {
        std::uint64_t first;
        std::uint64_t old_last;
        std::uint64_t new_last;
    };
    void end_line();
    void read_old_line();
    void write_line(char sign, const std::string& text);

    std::istream& original;
    std::ostream& out;
    std::vector<span> hunks;
    std::size_t next_hunk = 0;
    std::vector<span> runs; // of changed lines
    std::size_t next_run = 0;
    std::uint64_t line = 1; // of the text being received
    std::uint64_t new_lines;
    bool new_ends_in_line_break;
    std::string received; // of the current line, when it is in a hunk
    std::string old_line;
};
