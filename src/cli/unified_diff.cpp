#include "unified_diff.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>

#include "names.hpp"

namespace {

constexpr std::uint64_t context = 3;

// "START,COUNT", or "START" alone for one line, as diff writes them.
std::string range(const std::uint64_t first, const std::uint64_t last) {
    return last == first ? std::to_string(first)
                         : std::to_string(first) + "," + std::to_string(last - first + 1);
}

} // namespace

std::string diff_label(const std::string& name, const struct timespec* when) {
    struct timespec at {};
    if (when != nullptr)
        at = *when;
    else
        ::clock_gettime(CLOCK_REALTIME, &at);
    struct tm local {};
    char text[64] = "";
    if (::localtime_r(&at.tv_sec, &local) != nullptr) {
        char date[32];
        char zone[8];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
        std::strftime(zone, sizeof zone, "%z", &local);
        std::snprintf(text, sizeof text, "%s.%09ld %s", date, static_cast<long>(at.tv_nsec), zone);
    }
    return diff_name(name) + "\t" + text;
}

unified_diff::unified_diff(std::istream& original, const renumbering::changed_lines& changed,
                           const diff_labels& labels, std::ostream& out)
    : original(original), out(out), new_lines(changed.new_lines),
      new_ends_in_line_break(changed.new_ends_in_line_break) {
    for (const auto& [first, last] : changed.runs)
        runs.push_back({first, last, last});
    // A changed line right before the moved ones is one change with them:
    // diff -u writes all their old lines, then all their new ones.
    if (changed.moved_from != 0 && !runs.empty() && runs.back().old_last + 1 == changed.moved_from)
        runs.back() = {runs.back().first, changed.lines, changed.new_lines};
    else if (changed.moved_from != 0)
        runs.push_back({changed.moved_from, changed.lines, changed.new_lines});
    for (const span& r : runs) {
        const std::uint64_t after = std::min(changed.lines, r.old_last + context) - r.old_last;
        const span h{r.first > context ? r.first - context : 1, r.old_last + after, r.new_last + after};
        if (!hunks.empty() && h.first <= hunks.back().old_last + 1) {
            hunks.back().old_last = h.old_last;
            hunks.back().new_last = h.new_last;
        } else {
            hunks.push_back(h);
        }
    }
    if (!hunks.empty())
        out << "--- " << labels.from << "\n+++ " << labels.to << "\n";
}

unified_diff::int_type unified_diff::overflow(int_type ch) {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        const char c = traits_type::to_char_type(ch);
        xsputn(&c, 1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize unified_diff::xsputn(const char* s, std::streamsize n) {
    const char* end = s + n;
    while (s < end) {
        const auto* lf = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
        const char* stop = lf != nullptr ? lf + 1 : end;
        if (next_hunk < hunks.size() && line >= hunks[next_hunk].first)
            received.append(s, stop);
        s = stop;
        if (lf != nullptr)
            end_line();
    }
    return n;
}

// The original's line beside the line just received: skipped outside the
// hunks, else written as context; or, where a run of changed lines starts,
// the run's old lines written as taken out, and each line of the run put in
// as it comes.
void unified_diff::end_line() {
    const bool in_hunk = next_hunk < hunks.size() && line >= hunks[next_hunk].first;
    if (in_hunk && line == hunks[next_hunk].first) {
        const span& h = hunks[next_hunk];
        out << "@@ -" << range(h.first, h.old_last) << " +" << range(h.first, h.new_last) << " @@\n";
    }
    if (next_run < runs.size() && line >= runs[next_run].first) {
        if (line == runs[next_run].first) {
            for (std::uint64_t old = runs[next_run].first; old <= runs[next_run].old_last; ++old) {
                read_old_line();
                write_line('-', old_line);
            }
        }
        write_line('+', received);
        if (line == runs[next_run].new_last)
            ++next_run;
    } else {
        read_old_line();
        if (in_hunk)
            write_line(' ', old_line);
    }
    if (in_hunk && line == hunks[next_hunk].new_last)
        ++next_hunk;
    received.clear();
    ++line;
}

// The next line of the original, with its line break if it has one; empty
// at the end.
void unified_diff::read_old_line() {
    old_line.clear();
    std::getline(original, old_line);
    if (!original.eof())
        old_line += '\n';
}

void unified_diff::write_line(char sign, const std::string& text) {
    out << sign << text;
    if (text.empty() || text.back() != '\n')
        out << "\n\\ No newline at end of file\n";
}

void unified_diff::finish() {
    if (!new_ends_in_line_break && line == new_lines)
        end_line();
}
