// Markdown definitions sorted into the order of their numbers.
#include <algorithm>
#include <numeric>

#include "markdown_document.hpp"

bool markdown_document::moves() const {
    for (std::size_t t = 0; t < placed.size(); ++t)
        if (placed[t] != t)
            return true;
    return false;
}

void markdown_document::place() {
    const auto& top = scan.top_definitions;
    placed_start.resize(top.size());
    for (std::uint32_t t = 0; t < top.size(); ++t)
        placed_start[t] = top[t].start;
    for (const run& r : runs) {
        std::uint64_t at = top[r.first].start;
        for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
            const std::uint32_t t = placed[k];
            placed_start[t] = at;
            at += top[t].end - top[t].start;
            // What stands between two slots (their blank lines) stays.
            if (k + 1 < r.first + r.count)
                at += top[k + 1].start - top[k].end;
        }
    }
}

std::uint64_t markdown_document::placed_offset(std::uint64_t offset) const {
    const auto& top = scan.top_definitions;
    auto it =
        std::upper_bound(top.begin(), top.end(), offset,
                         [](std::uint64_t o, const markdown_scan::top_definition& d) { return o < d.start; });
    if (it == top.begin())
        return offset;
    --it;
    if (offset >= it->end)
        return offset;
    const auto t = static_cast<std::size_t>(it - top.begin());
    return placed_start[t] + (offset - it->start);
}

void markdown_document::number_as_placed() {
    constexpr std::uint64_t never = ~std::uint64_t{0};
    std::vector<std::uint64_t> first(notes.size(), never);
    reference_list::reader references(scan.references);
    for (markdown_reference r{}; references.next(r);)
        if (const std::uint32_t key = cited_note(r); key != npos)
            first[key] = std::min(first[key], placed_offset(r.bracket));
    std::vector<std::uint32_t> cited;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> uncited;
    for (std::uint32_t key = 0; key < notes.size(); ++key) {
        note& n = notes[key];
        n.cited = first[key] != never;
        n.number = 0;
        if (n.cited)
            cited.push_back(key);
        else if (n.definitions != 0)
            uncited.emplace_back(placed_offset(scan.definitions[n.first_definition].bracket), key);
    }
    std::sort(cited.begin(), cited.end(),
              [&](std::uint32_t a, std::uint32_t b) { return first[a] < first[b]; });
    std::sort(uncited.begin(), uncited.end());
    std::uint64_t next = rules.first;
    for (const std::uint32_t key : cited)
        notes[key].number = next++;
    for (const auto& u : uncited)
        notes[u.second].number = next++;
}

void markdown_document::sort_runs() {
    // A run's definitions start their lines, so that the text before the
    // run reads each of them as it read the first; its last one is followed
    // by a blank line or nothing, so that no text after the run reads as a
    // lazy line of the definition that takes its place.
    const auto& top = scan.top_definitions;
    for (std::uint32_t t = 0; t < top.size();) {
        std::uint32_t end = t + 1;
        if (top[t].at_line_start)
            while (end < top.size() && top[end].follows && top[end].at_line_start)
                ++end;
        if (!top[end - 1].blank_after)
            --end;
        if (end - t > 1)
            runs.push_back({t, end - t});
        t = std::max(end, t + 1);
    }
    placed.resize(top.size());
    std::iota(placed.begin(), placed.end(), 0U);
    // Each run's definitions in the order of their numbers, a definition
    // defined again after the first of its label; ties keep their order.
    auto sorted = [&](const run& r) {
        std::vector<std::uint32_t> order(placed.begin() + r.first, placed.begin() + r.first + r.count);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return notes[note_of_top(a)].number < notes[note_of_top(b)].number;
        });
        return order;
    };
    auto settled = [&](const run& r) {
        return std::equal(placed.begin() + r.first, placed.begin() + r.first + r.count, sorted(r).begin());
    };
    place();
    number_as_placed();
    // Moving definitions moves the citations in them, which may change the
    // numbers: sorted again until the order holds.
    for (int round = 0; round < 16; ++round) {
        bool all = true;
        for (const run& r : runs) {
            if (settled(r))
                continue;
            all = false;
            const auto order = sorted(r);
            std::copy(order.begin(), order.end(), placed.begin() + r.first);
        }
        if (all)
            return;
        place();
        number_as_placed();
    }
    // Runs whose notes are first cited by each other have no order that
    // holds: they keep the one they stand in.
    for (bool all = false; !all;) {
        all = true;
        for (const run& r : runs) {
            if (settled(r))
                continue;
            all = false;
            std::iota(placed.begin() + r.first, placed.begin() + r.first + r.count, r.first);
            unsettled.push_back(r.first);
        }
        place();
        number_as_placed();
        // A run kept as it stands is settled by definition from now on.
        for (const std::uint32_t first : unsettled)
            for (run& r : runs)
                if (r.first == first)
                    r.count = 1;
    }
}

std::vector<markdown_document::source_range> markdown_document::printed_ranges() const {
    std::vector<source_range> ranges;
    const auto& top = scan.top_definitions;
    std::uint64_t at = 0;
    for (const run& r : runs) {
        for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
            if (placed[k] == k)
                continue;
            ranges.push_back({at, top[k].start});
            ranges.push_back({top[placed[k]].start, top[placed[k]].end});
            at = top[k].end;
        }
    }
    ranges.push_back({at, scan.size});
    return ranges;
}
