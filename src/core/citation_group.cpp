/*
 * Reads a bracketed list of numbers and ranges, such as "[1, 3-5]", and writes such a list again
 * with other numbers in the same style. parse() keeps the separator and the dashes as they were
 * typed. add() then turns the new numbers of one item into entries, and written() sorts the
 * entries of all items and joins them. Entries point at the dashes inside the items, so the group
 * must outlive them.
 */
#include "citation_group.hpp"

#include <algorithm>
#include <charconv>

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

const std::string_view en_dash = "\xe2\x80\x93";

} // namespace

// Each turn of the loop takes a number and what follows it. "[1, 3-5]" gives the items 1 to 1 and
// 3 to 5, with ", " as separator and "-" as dash. Blanks may stand around separators and before
// the "]", but not right after the "[".
std::optional<citation_group> citation_group::parse(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    citation_group group;
    std::size_t at = 1;
    const std::size_t end = text.size() - 1;
    bool pending_range = false;
    std::string pending_dash;
    while (true) {
        const std::size_t digits = at;
        while (at < end && digit(text[at]))
            ++at;
        // Rejects "[]" and also "[1,]" and "[1-]", since a separator must be followed by a number.
        if (at == digits)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = digits; i < at; ++i) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            // Checked at each digit, so `value` stays small enough for the next multiplication by
            // ten however long the run of digits is.
            if (value > UINT32_MAX)
                return std::nullopt;
        }
        if (value == 0)
            return std::nullopt;
        const auto n = static_cast<std::uint32_t>(value);
        if (pending_range) {
            item& range = group.items.back();
            // The order of the tests matters: the unsigned difference means something only once n
            // is known not to be below the start. "[3-3]" passes; "[5-3]" does not.
            if (n < range.first || n - range.first >= longest_range)
                return std::nullopt;
            range.last = n;
            range.dash = pending_dash;
        } else {
            group.items.push_back({n, n, {}});
        }
        // The separator after the number, with its blanks.
        const std::size_t from = at;
        while (at < end && blank(text[at]))
            ++at;
        if (at == end)
            break;
        bool dash = false;
        if (text[at] == ',') {
            ++at;
        } else if (text[at] == '-') {
            ++at;
            dash = true;
        } else if (text.compare(at, en_dash.size(), en_dash) == 0) {
            at += en_dash.size();
            dash = true;
        } else {
            return std::nullopt;
        }
        while (at < end && blank(text[at]))
            ++at;
        // A range has two ends: "1-2-3" is rejected at its second dash.
        if (dash && pending_range)
            return std::nullopt;
        pending_range = dash;
        if (dash)
            pending_dash.assign(text.substr(from, at - from));
        else if (group.separator.empty())
            group.separator.assign(text.substr(from, at - from));
    }
    // No comma was met, so the group is a single item. It may still be written as several numbers,
    // and then takes blanks after its commas if its dash had any: "[1 - 3]" gives ", ".
    if (group.separator.empty()) {
        const bool spaced = std::any_of(group.items.begin(), group.items.end(), [](const item& i) {
            return i.dash.find_first_of(" \t") != std::string::npos;
        });
        group.separator = spaced ? ", " : ",";
    }
    return group;
}

// Sorts `now` in place; for an item with a dash it must not be empty. If 3-5 becomes 7, 5, 6, one
// entry from 5 to 7 results; if it becomes 2, 3, 9, there are three single entries. Equal numbers
// are not consecutive and stay separate.
void citation_group::add(std::vector<entry>& out, const item& i, std::vector<std::uint32_t>& now) {
    std::sort(now.begin(), now.end());
    bool consecutive = true;
    for (std::size_t k = 1; k < now.size(); ++k)
        consecutive = consecutive && now[k] == now[k - 1] + 1;
    // A range stays one, "[3-3]" too: it is written as the writer wrote it.
    if (!i.dash.empty() && consecutive) {
        out.push_back({now.front(), now.back(), &i.dash});
        return;
    }
    for (const std::uint32_t n : now)
        out.push_back({n, n, nullptr});
}

// Sorts the caller's entries by their first number; those with equal ones keep the order in which
// they were added.
std::string citation_group::written(std::vector<entry>& out) const {
    std::stable_sort(out.begin(), out.end(),
                     [](const entry& a, const entry& b) { return a.first < b.first; });
    std::string text = "[";
    char digits[16];
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k != 0)
            text += separator;
        text.append(digits, std::to_chars(digits, digits + sizeof digits, out[k].first).ptr);
        if (out[k].dash != nullptr) {
            text += *out[k].dash;
            text.append(digits, std::to_chars(digits, digits + sizeof digits, out[k].last).ptr);
        }
    }
    return text + "]";
}
