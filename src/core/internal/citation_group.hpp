// A bracket of several numbers: "[1,2]", "[1, 2]", "[3-5]", "[3–5]",
// "[1, 3-5, 9]", read as a list of single numbers and ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class citation_group {
public:
    // A range spanning more numbers is no list of notes.
    static constexpr std::uint32_t longest_range = 65536;

    // The group `text` ("[" to "]"), or nothing when it is none: a number
    // above 4294967295 or 0, a range that runs backwards, one longer than
    // longest_range, two ranges joined ("1-3-5").
    static std::optional<citation_group> parse(std::string_view text);

    // Each number it names, in order, ranges written out.
    template <class F>
    void for_each_number(F f) const {
        for (const auto& i : items)
            for (std::uint64_t n = i.first; n <= i.last; ++n)
                f(static_cast<std::uint32_t>(n));
    }

    // Each single number and range, as (first, last), in order.
    template <class F>
    void for_each_range(F f) const {
        for (const auto& i : items)
            f(i.first, i.last);
    }

    // The group with every number n written as `renumber(n)`, in ascending
    // order; a range stays a range where its new numbers follow one another
    // and becomes single numbers otherwise. Separators are the group's own:
    // its first list separator, else ", " or "," as its dash has blanks or
    // not.
    template <class F>
    std::string renumbered(F renumber) const {
        std::vector<entry> out;
        for (const auto& i : items) {
            std::vector<std::uint32_t> now;
            for (std::uint64_t n = i.first; n <= i.last; ++n)
                now.push_back(renumber(static_cast<std::uint32_t>(n)));
            add(out, i, now);
        }
        return written(out);
    }

private:
    struct item {
        std::uint32_t first;
        std::uint32_t last; // first for a single number
        std::string dash;   // of a range, with its blanks
    };
    struct entry {
        std::uint32_t first;
        std::uint32_t last;
        const std::string* dash;
    };
    static void add(std::vector<entry>& out, const item& i, std::vector<std::uint32_t>& now);
    std::string written(std::vector<entry>& out) const;

    std::vector<item> items;
    std::string separator; // between items, with its blanks
};
