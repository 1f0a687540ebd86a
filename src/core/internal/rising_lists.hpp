// The lists the indexing pass keeps per note, packed: their offsets and
// record places only grow from one entry to the next, so each keeps the low
// 32 bits of them, and the high bits only where they change.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <vector>

// The high 32 bits of a sequence of 64-bit values that never decrease,
// kept at the places where they change.
class rising_high {
public:
    // The low 32 bits of `value`, the `at`-th of the sequence; given in
    // order.
    std::uint32_t push(std::size_t at, std::uint64_t value) {
        assert(value >= last);
        last = value;
        const auto high = static_cast<std::uint32_t>(value >> 32);
        if (high != (changes.empty() ? 0 : changes.back().high))
            changes.push_back({at, high});
        return static_cast<std::uint32_t>(value);
    }
    // The `at`-th value, whose low bits are `low`.
    std::uint64_t value(std::size_t at, std::uint32_t low) const {
        if (changes.empty() || at < changes.front().at)
            return low;
        const auto after = std::upper_bound(changes.begin(), changes.end(), at,
                                            [](std::size_t i, const change& c) { return i < c.at; });
        return std::uint64_t{std::prev(after)->high} << 32 | low;
    }

private:
    struct change {
        std::size_t at;
        std::uint32_t high;
    };
    std::vector<change> changes;
    std::uint64_t last = 0;
};

// An iterator over a list that hands out its entries by value.
template <class List>
class by_value_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = typename List::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
        value_type value;
        const value_type* operator->() const { return &value; }
    };

    by_value_iterator(const List* list, std::size_t at) : list(list), at(at) {}
    value_type operator*() const { return (*list)[at]; }
    pointer operator->() const { return {**this}; }
    by_value_iterator& operator++() {
        ++at;
        return *this;
    }
    bool operator==(const by_value_iterator& o) const { return at == o.at; }
    bool operator!=(const by_value_iterator& o) const { return at != o.at; }

private:
    const List* list;
    std::size_t at;
};

// The first chunk that carries each number, in document order: 8 bytes
// each.
class citation_list {
public:
    struct value_type {
        std::uint32_t number;
        std::uint64_t offset;
    };
    using const_iterator = by_value_iterator<citation_list>;

    void push_back(const value_type& c) {
        packed.push_back({c.number, offsets.push(packed.size(), c.offset)});
    }
    value_type operator[](std::size_t at) const {
        const entry& e = packed[at];
        return {e.number, offsets.value(at, e.offset)};
    }
    std::size_t size() const { return packed.size(); }
    bool empty() const { return packed.empty(); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, packed.size()}; }

private:
    struct entry {
        std::uint32_t number;
        std::uint32_t offset;
    };
    // A deque grows without a moment holding two copies.
    std::deque<entry> packed;
    rising_high offsets;
};

// Each definition in document order: 16 bytes each where their places are
// kept (where the line starts, the record), 8 bytes and a bit otherwise.
class definition_list {
public:
    struct value_type {
        std::uint32_t number;
        std::uint64_t line_start; // where its line starts; where its "[" is when it begins no line
        std::uint64_t offset;     // of its "["
        std::size_t record;       // its chunk's
        bool begins_line;
    };
    using const_iterator = by_value_iterator<definition_list>;

    // Whether line_start and record are kept, for the lists made from now
    // on; without them, line_start reads as the offset and record as
    // SIZE_MAX.
    void keep_places(bool keep) {
        assert(empty());
        places = keep;
    }
    void push_back(const value_type& d) {
        assert(d.line_start <= d.offset);
        const std::size_t at = size();
        const std::uint32_t offset = offsets.push(at, d.offset);
        if (!places) {
            brief.push_back({d.number, offset});
            begin_lines.push_back(d.begins_line);
            return;
        }
        const std::uint64_t blanks = d.offset - d.line_start;
        std::uint32_t kept = blanks < long_blanks ? static_cast<std::uint32_t>(blanks) : long_blanks;
        if (kept == long_blanks)
            longer.push_back({at, blanks});
        if (d.begins_line)
            kept |= begins_line_bit;
        placed.push_back({d.number, offset, records.push(at, d.record), kept});
    }
    value_type operator[](std::size_t at) const {
        if (!places) {
            const brief_entry& e = brief[at];
            const std::uint64_t offset = offsets.value(at, e.offset);
            return {e.number, offset, offset, SIZE_MAX, begin_lines[at]};
        }
        const placed_entry& e = placed[at];
        const std::uint64_t offset = offsets.value(at, e.offset);
        std::uint64_t blanks = e.blanks & ~begins_line_bit;
        if (blanks == long_blanks)
            blanks = std::lower_bound(longer.begin(), longer.end(), at, [](const long_run& r, std::size_t i) {
                         return r.at < i;
                     })->blanks;
        return {e.number, offset - blanks, offset, static_cast<std::size_t>(records.value(at, e.record)),
                (e.blanks & begins_line_bit) != 0};
    }
    std::size_t size() const { return places ? placed.size() : brief.size(); }
    bool empty() const { return size() == 0; }
    value_type front() const { return (*this)[0]; }
    value_type back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct brief_entry {
        std::uint32_t number;
        std::uint32_t offset;
    };
    struct placed_entry {
        std::uint32_t number;
        std::uint32_t offset;
        std::uint32_t record;
        std::uint32_t blanks; // before the "[" on its line, and whether it begins the line
    };
    static constexpr std::uint32_t begins_line_bit = 0x80000000u;
    // Runs of blanks this long or longer are kept beside the list.
    static constexpr std::uint32_t long_blanks = 0x7FFFFFFFu;
    struct long_run {
        std::size_t at;
        std::uint64_t blanks;
    };
    bool places = true;
    std::deque<brief_entry> brief;
    std::vector<bool> begin_lines;
    std::deque<placed_entry> placed;
    rising_high offsets;
    rising_high records;
    std::vector<long_run> longer;
};
