// A strict patcher for the unified diffs the program writes: it applies a
// diff to the text it was made from and fails where GNU patch would guess.
// Every hunk must stand exactly where its "@@" line says (no offset, no
// fuzz), its counts must match its lines, and nothing but hunks may follow
// the two header lines. It also checks that the hunks are laid out as
// diff -u lays them out: three lines of context where the text has them,
// hunks whose contexts would touch merged into one, and each change's old
// lines before its new ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unified_patch {

struct outcome {
    std::optional<std::string> text; // the patched text, or nothing
    std::string error;               // why not
};

namespace detail {

inline std::vector<std::string> lines_with_breaks(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, stop - at));
        at = stop;
    }
    return lines;
}

// "--- NAME" or "--- NAME\tanything", as diff -u writes a header.
inline bool header_names(const std::string& line, const std::string& sign, const std::string& name) {
    const std::string start = sign + " " + name;
    return line.compare(0, start.size(), start) == 0 &&
           (line.size() == start.size() || line[start.size()] == '\t');
}

// "START" or "START,COUNT" at `at`, then `stop`.
inline bool parse_range(const std::string& s, std::size_t& at, char stop, std::uint64_t& start,
                        std::uint64_t& count) {
    auto number = [&](std::uint64_t& n) {
        const std::size_t from = at;
        n = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - from < 18)
            n = n * 10 + static_cast<std::uint64_t>(s[at++] - '0');
        return at > from && (s[from] != '0' || at == from + 1);
    };
    if (!number(start))
        return false;
    count = 1;
    if (at < s.size() && s[at] == ',') {
        ++at;
        if (!number(count))
            return false;
        // diff writes a count of 1 as no count at all.
        if (count == 1)
            return false;
    }
    return at < s.size() && s[at++] == stop;
}

} // namespace detail

constexpr std::uint64_t context = 3;

// Applies `diff`, whose headers must name `name`, to `original`.
inline outcome apply(const std::string& original, const std::string& diff, const std::string& name) {
    using detail::lines_with_breaks;
    const std::vector<std::string> old_lines = lines_with_breaks(original);
    std::vector<std::string> lines = lines_with_breaks(diff);
    auto fail = [](const std::string& why) { return outcome{std::nullopt, why}; };
    if (diff.empty())
        return fail("an empty diff");
    if (diff.back() != '\n')
        return fail("the diff's last line has no line break");
    for (auto& l : lines)
        l.pop_back();
    if (lines.size() < 3 || !detail::header_names(lines[0], "---", name) ||
        !detail::header_names(lines[1], "+++", name))
        return fail("the diff does not start with \"--- " + name + "\" and \"+++ " + name + "\"");

    std::string out;
    std::uint64_t old_next = 1;    // the next line of the original not yet copied
    std::uint64_t new_count = 0;   // lines written so far
    std::uint64_t last_change = 0; // old line of the previous hunk's last change
    std::size_t at = 2;
    while (at < lines.size()) {
        const std::string& head = lines[at];
        std::uint64_t old_start = 0, old_count = 0, new_start = 0, new_count_said = 0;
        std::size_t p = 4;
        if (head.compare(0, 4, "@@ -") != 0 || !detail::parse_range(head, p, ' ', old_start, old_count) ||
            head.compare(p, 1, "+") != 0 || !detail::parse_range(head, ++p, ' ', new_start, new_count_said) ||
            head.compare(p, std::string::npos, "@@") != 0)
            return fail("line " + std::to_string(at + 1) + " is not a hunk header: " + head);
        if (old_count == 0 || new_count_said == 0)
            return fail("a hunk without old or new lines, which renumbering never makes: " + head);
        if (old_start < old_next)
            return fail("a hunk that starts before the end of the one before: " + head);
        if (old_start + old_count - 1 > old_lines.size())
            return fail("a hunk that reaches past the end of the original: " + head);
        for (; old_next < old_start; ++old_next, ++new_count)
            out += old_lines[old_next - 1];
        if (new_start != new_count + 1)
            return fail("a hunk whose new start is not where the new text stands (" +
                        std::to_string(new_count + 1) + "): " + head);
        ++at;
        std::uint64_t old_seen = 0, new_seen = 0;
        std::uint64_t leading = 0, run = 0; // lines of context: before the first change, in a row
        std::uint64_t first_change = 0, last_in_hunk = 0;
        char previous = ' ';
        while (old_seen < old_count || new_seen < new_count_said) {
            if (at >= lines.size())
                return fail("a hunk cut short: " + head);
            const std::string& l = lines[at++];
            const bool no_break = at < lines.size() && lines[at] == "\\ No newline at end of file";
            if (no_break)
                ++at;
            if (l.empty())
                return fail("an empty line in a hunk, which diff writes as \" \"");
            if (no_break && l.size() == 1)
                return fail("a line of no bytes, which no text has: " + head);
            const char sign = l[0];
            const std::string text = l.substr(1) + (no_break ? "" : "\n");
            if (sign == ' ' || sign == '-') {
                if (old_seen == old_count)
                    return fail("more old lines than the hunk header says: " + head);
                const std::uint64_t line = old_start + old_seen++;
                if (old_lines[line - 1] != text)
                    return fail("line " + std::to_string(line) +
                                " of the original is not what the diff says");
                if (sign == '-') {
                    if (previous == '+')
                        return fail("old lines after new ones, which diff -u never writes: " + head);
                    if (first_change == 0)
                        first_change = line;
                    last_in_hunk = line;
                }
            }
            if (sign == ' ' || sign == '+') {
                if (new_seen == new_count_said)
                    return fail("more new lines than the hunk header says: " + head);
                ++new_seen;
                if (sign == '+')
                    out += text;
            }
            if (sign == ' ') {
                out += text;
                ++run;
                if (first_change == 0)
                    ++leading;
                else if (run > 2 * context && old_seen < old_count)
                    return fail("more than " + std::to_string(2 * context) +
                                " lines of context inside a hunk, which diff -u splits: " + head);
            } else if (sign == '-' || sign == '+') {
                run = 0;
            } else {
                return fail("a line that is no part of a hunk: " + l);
            }
            previous = sign;
        }
        if (first_change == 0)
            return fail("a hunk that changes nothing: " + head);
        const std::uint64_t trailing = run;
        if (leading != std::min(context, first_change - 1))
            return fail(std::to_string(leading) +
                        " lines of context before the first change, where diff -u " + "writes " +
                        std::to_string(std::min(context, first_change - 1)) + ": " + head);
        const std::uint64_t after = old_lines.size() - last_in_hunk;
        if (trailing != std::min(context, after))
            return fail(std::to_string(trailing) + " lines of context after the last change, where diff -u " +
                        "writes " + std::to_string(std::min(context, after)) + ": " + head);
        if (last_change != 0 && first_change - last_change - 1 <= 2 * context)
            return fail("two hunks whose contexts touch, which diff -u makes one: " + head);
        last_change = last_in_hunk;
        old_next = old_start + old_count;
        new_count += new_count_said;
    }
    if (last_change == 0)
        return fail("headers without a hunk");
    for (; old_next <= old_lines.size(); ++old_next)
        out += old_lines[old_next - 1];
    return {out, ""};
}

} // namespace unified_patch
