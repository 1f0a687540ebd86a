#include "unchanged_judge.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_scan.hpp"
#include "fd_buffer.hpp"
#include "file_tokenizer.hpp"

#include <unistd.h>

// Under the default rules a document comes out as it went in exactly when
// it has a marker, the references after the first marker are the numbers
// 1, 2, 3, ... in order, each written without a leading zero, and the text
// before it cites no other number. It draws no finding then when it has one
// marker, no bracket that may be a group or a reference cut by the chunk
// limit, and each note is cited before the section; a note cited nowhere
// is a finding the judge makes itself, as the indexing pass would.
//
// The section is read first, from the last marker, found by reading back
// from the end: a section that is not numbered is given up on in its last
// block, and so is a document without a marker, before the text before it,
// usually the larger part, is read at all. That text is then read once
// with a bit per note for what it cites.
//
// Whatever else starts like a reference is left to the indexing pass:
// leading zeros, numbers too large, brackets that may be a group of numbers
// or a reference cut by the chunk limit.

namespace {

constexpr std::size_t chunk_limit = file_tokenizer::chunk_limit;

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A byte of a group of numbers ("[1, 2]", "[3\u20135]") or of digits run to
// the chunk limit.
bool part_of_a_bracket(char c) {
    return digit(c) || c == ' ' || c == '\t' || c == ',' || c == '-' || c == '\xe2' || c == '\x80' ||
           c == '\x93';
}

enum class bracket { text, reference, unsure };

// What read_bracket() does where the eight bytes after "[" are not a short
// reference.
bracket read_long_bracket(const char* at, const char* end, std::uint32_t& number) {
    const char* d = at + 1;
    std::uint64_t value = 0;
    for (; d < end && digit(*d) && d - at <= 11; ++d)
        value = value * 10 + static_cast<std::uint64_t>(*d - '0');
    if (d < end && *d == ']') {
        const auto digits = d - at - 1;
        if (digits == 1 && at[1] == '0')
            return bracket::text; // [0] is no reference
        if (at[1] == '0' || digits > 10 || value > UINT32_MAX)
            return bracket::unsure; // written anew, or no number at all
        number = static_cast<std::uint32_t>(value);
        return bracket::reference;
    }
    const char* const limit = at + std::min<std::ptrdiff_t>(chunk_limit, end - at);
    for (const char* c = at + 1; c < limit; ++c) {
        if (*c == ']' || *c == '[')
            return bracket::unsure;
        if (!part_of_a_bracket(*c))
            return bracket::text;
    }
    return bracket::unsure;
}

// What the "[" at `at`, followed by a digit, starts; `end` is the end of the
// document or at least chunk_limit bytes after `at`, and the 64 bytes after
// `end` are readable. A reference's number goes to `number`.
[[gnu::always_inline]] inline bracket read_bracket(const char* at, const char* end, std::uint32_t& number) {
    // The usual reference, "[", one to seven digits without a leading zero
    // and "]", told from the eight bytes after "[" at once: a byte is a
    // digit where its high half is 3 and adding 6 leaves it so. A carry of
    // that addition only reaches the byte after one that is no digit.
    std::uint64_t w;
    std::memcpy(&w, at + 1, sizeof w);
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0u;
    constexpr std::uint64_t threes = 0x3030303030303030u;
    const std::uint64_t not_digit = ((w & high) ^ threes) | (((w + 0x0606060606060606u) & high) ^ threes);
    const auto digits = static_cast<std::size_t>(not_digit == 0 ? 8 : __builtin_ctzll(not_digit) / 8);
    if (digits < 8 && at[1 + digits] == ']' && at[1] != '0' && at + 1 + digits < end) {
        std::uint32_t value = 0;
        for (std::size_t i = 1; i <= digits; ++i)
            value = value * 10 + static_cast<std::uint32_t>(at[i] - '0');
        number = value;
        return bracket::reference;
    }
    return read_long_bracket(at, end, number);
}

enum class step { go_on, done, give_up };

// What the search for the last marker reads at a time, back from the end.
constexpr std::uint64_t tail_block = std::uint64_t{32} * 1024;

// The document's bytes from some offset on, as a scan takes them: at least
// `want` bytes from there unless the document ends first (with
// input_buffer::scan_slack readable past them), then on by `advance`.
class byte_source {
public:
    virtual ~byte_source() = default;
    // False where the document cannot be read from `offset`.
    virtual bool start(std::uint64_t offset) = 0;
    // `last`: the view holds the rest of the document.
    virtual std::string_view look(std::size_t want, bool& last) = 0;
    virtual void advance(std::size_t n) = 0;

protected:
    byte_source() = default;
    byte_source(const byte_source&) = default;
    byte_source& operator=(const byte_source&) = default;
};

// Through the input's own buffer, where the scan leaves it.
class buffer_source final : public byte_source {
public:
    explicit buffer_source(input_buffer& in) : in(in) {}
    bool start(std::uint64_t offset) override {
        in.pubseekpos(static_cast<std::streamoff>(offset), std::ios::in);
        return true;
    }
    std::string_view look(std::size_t want, bool& last) override {
        const std::string_view view = in.look_ahead(want);
        last = in.ends_in_view();
        return view;
    }
    void advance(std::size_t n) override { in.consume(n); }

private:
    input_buffer& in;
};

// By positioned reads of the input's descriptor, beside its buffer, which
// stays where it stands: a document the judge cannot pass is then read from
// its start as if the judge had not looked at its end, and a read error is
// left for that reading to meet.
class positioned_source final : public byte_source {
public:
    explicit positioned_source(int descriptor)
        : fd(descriptor), area(new char[capacity + input_buffer::scan_slack]()) {}
    bool start(std::uint64_t offset) override {
        at = offset;
        held = 0;
        ended = false;
        return !failed;
    }
    std::string_view look(std::size_t want, bool& last) override {
        while (held < want && !ended && !failed) {
            ssize_t got;
            do
                got = ::pread(fd, area.get() + held, capacity - held, static_cast<off_t>(at + held));
            while (got < 0 && errno == EINTR);
            failed = got < 0;
            ended = got == 0;
            held += got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        // A failed read shows nothing more, and is no end.
        last = ended;
        std::memset(area.get() + held, 0, input_buffer::scan_slack);
        return failed ? std::string_view() : std::string_view(area.get(), held);
    }
    void advance(std::size_t n) override {
        std::memmove(area.get(), area.get() + n, held - n);
        held -= n;
        at += n;
    }

private:
    static constexpr std::size_t capacity = input_buffer::capacity;
    int fd;
    std::unique_ptr<char[]> area;
    std::uint64_t at = 0;
    std::size_t held = 0;
    bool ended = false;
    bool failed = false;
};

// The bytes a scan shows, from the document's offset `offset` on.
struct scan_view {
    const char* begin;
    const char* end;
    std::uint64_t offset;
    std::uint64_t offset_of(const char* at) const { return offset + static_cast<std::uint64_t>(at - begin); }
};

// Calls `visit(at, view)` at each "[" followed by a digit and at each
// `byte`, from offset `from` up to `size`, the document's size when it was
// opened, in order, with chunk_limit bytes or the rest of the document in
// the view after `at`, until it returns other than go_on; returns that, or
// go_on where the document ends, whose offset then goes to `end`, and
// give_up where the reading fails. Nothing is asked of the source past
// `size`, so that a buffer that holds the document keeps it.
template <class Visit>
step scan_from(byte_source& in, std::uint64_t from, std::uint64_t size, char byte, std::uint64_t& end,
               Visit visit) {
    constexpr std::size_t keep = 2 * chunk_limit;
    constexpr std::size_t window = 32 * keep;
    if (!in.start(from))
        return step::give_up;
    std::uint64_t base = from;
    while (true) {
        const std::uint64_t left = size > base ? size - base : 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(window, left));
        bool last = false;
        const std::string_view view = want == 0 ? std::string_view() : in.look(want, last);
        if (!last && view.size() < want)
            return step::give_up;
        const bool ends = last || view.size() >= left;
        const char* const v = view.data();
        const char* const v_end = v + view.size();
        const char* const stop = ends ? v + std::min<std::uint64_t>(view.size(), left) : v_end - keep;
        if (v != nullptr) {
            byte_finder find(v, v_end, byte);
            const scan_view shown{v, v_end, base};
            for (const char* q = find.next_reference_or_byte(v); q < stop;
                 q = find.next_reference_or_byte(q + 1))
                if (const step s = visit(q, shown); s != step::go_on)
                    return s;
        }
        const auto used = static_cast<std::size_t>(stop - v);
        in.advance(used);
        base += used;
        if (ends) {
            end = base;
            return step::go_on;
        }
    }
}

// Whether the document ends at `size`: reading on from there finds its end.
bool ends_at(byte_source& in, std::uint64_t size) {
    if (!in.start(size))
        return false;
    bool last = false;
    return in.look(1, last).empty() && last;
}

// Where the last `marker` starts, read back from `end`, where the document
// ends; false where there is none, where the document reads shorter, or
// where the references after the marker are not numbered one after the
// other: the footnote section of a document that is not numbered is given
// up on in its last block, and so is one without a marker.
bool last_marker(byte_source& in, std::uint64_t end, const std::string& marker, std::uint64_t& at) {
    const std::size_t size = marker.size();
    constexpr std::uint64_t block = tail_block;
    // The first number of the blocks after this one, 0 while none has one.
    std::uint64_t next_first = 0;
    for (std::uint64_t to = end; to > 0;) {
        // Markers that start in [from, to), whole in the view, and the
        // brackets that start there.
        const std::uint64_t from = to > block ? to - block : 0;
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(end - from, to - from + std::max(size - 1, chunk_limit)));
        bool last = false;
        if (!in.start(from))
            return false;
        const std::string_view view = in.look(want, last);
        if (view.size() < want)
            return false;
        std::size_t section = 0;
        bool found = false;
        for (auto i = static_cast<std::size_t>(to - from); i > 0 && !found;) {
            const void* hit = ::memrchr(view.data(), marker[0], i);
            if (hit == nullptr)
                break;
            i = static_cast<std::size_t>(static_cast<const char*>(hit) - view.data());
            found = i + size <= view.size() && std::memcmp(view.data() + i, marker.data(), size) == 0;
            if (found)
                section = i + size;
        }
        const char* const v = view.data();
        const char* const v_end = v + view.size();
        const char* const stop = v + (to - from);
        byte_finder find(v, v_end, '[');
        std::uint64_t first = 0;
        std::uint64_t previous = 0;
        for (const char* q = find.next_reference_or_byte(v + std::min(section, view.size())); q < stop;
             q = find.next_reference_or_byte(q + 1)) {
            std::uint32_t number = 0;
            if (q + 1 == v_end || !digit(q[1]))
                continue;
            const bracket b = read_bracket(q, v_end, number);
            if (b == bracket::unsure || (b == bracket::reference && previous != 0 && number != previous + 1))
                return false;
            if (b == bracket::reference) {
                first = first == 0 ? number : first;
                previous = number;
            }
        }
        if (first != 0) {
            if (next_first != 0 && previous + 1 != next_first)
                return false;
            next_first = first;
        }
        if (found) {
            at = from + section - size;
            return true;
        }
        to = from;
    }
    return false;
}

// A note that nothing cites is said as the indexing pass says it: cited
// nowhere where its definition begins a line, a reference that loses its
// text where it does not. Whether it begins a line is told by the bytes
// before its "[" back to the last one that is no blank, in the view;
// where those reach back past the view, the judge cannot tell.
bool find_uncited(byte_source& tail, const std::string& marker, std::uint64_t section, std::uint64_t size,
                  const std::vector<std::uint64_t>& cited, std::vector<finding>& found) {
    const std::uint64_t start = section + marker.size();
    std::uint64_t end = 0;
    const auto uncited = [&](const char* at, const scan_view& view) {
        std::uint32_t number = 0;
        if (*at != '[' || at + 1 == view.end || !digit(at[1]) ||
            read_bracket(at, view.end, number) != bracket::reference ||
            (cited[(number - 1) / 64] >> ((number - 1) % 64) & 1) != 0)
            return step::go_on;
        const char* before = at;
        while (before > view.begin && (before[-1] == ' ' || before[-1] == '\t'))
            --before;
        char last = 0;
        if (before > view.begin)
            last = before[-1];
        else if (view.offset == start)
            last = marker.back();
        else
            return step::give_up;
        const finding::kind_type kind = last == '\n' ? finding::never_cited : finding::lost_reference;
        found.push_back({kind, view.offset_of(at), number, number, 0, 0, {}});
        return step::go_on;
    };
    return scan_from(tail, start, size, marker[0], end, uncited) == step::go_on && end == size;
}

} // namespace

bool unchanged_judge::judges(const numbering_rules& r) {
    return r.syntax == numbering_rules::syntax_type::plain && r.chapter.empty() &&
           !r.line_start_definitions && !r.cited_order && !r.keep_undefined && !r.renumber_groups &&
           r.first == 1 && !r.marker.empty() && r.marker.find('[') == std::string::npos &&
           r.marker.back() != ' ' && r.marker.back() != '\t';
}

bool unchanged_judge::unchanged(std::istream& input, std::uint64_t size) {
    auto* in = dynamic_cast<input_buffer*>(input.rdbuf());
    if (in == nullptr || !judges(rules))
        return false;
    const std::string& marker = rules.marker;
    buffer_source from_start(*in);
    // A document of one block is read through the buffer, which then holds
    // it for the indexing pass too; a larger one's end by positioned reads.
    std::unique_ptr<byte_source> positioned;
    if (in->descriptor() >= 0 && size > tail_block)
        positioned = std::make_unique<positioned_source>(in->descriptor());
    byte_source& tail = positioned ? *positioned : from_start;
    std::uint64_t section = 0;
    if (!last_marker(tail, size, marker, section))
        return false;

    std::uint64_t defined = 0;
    std::uint64_t end = 0;
    const auto definitions = [&](const char* at, const scan_view& view) {
        if (*at != '[' || at + 1 == view.end || !digit(at[1]))
            return step::go_on;
        std::uint32_t number = 0;
        switch (read_bracket(at, view.end, number)) {
        case bracket::text:
            return step::go_on;
        case bracket::reference:
            return number == ++defined ? step::go_on : step::give_up;
        default:
            return step::give_up;
        }
    };
    if (scan_from(tail, section + marker.size(), size, marker[0], end, definitions) != step::go_on ||
        end != size)
        return false;

    std::vector<std::uint64_t> cited((defined + 63) / 64);
    const auto citations = [&](const char* at, const scan_view& view) {
        if (view.offset_of(at) >= section)
            return step::done;
        if (*at == marker[0] && static_cast<std::size_t>(view.end - at) >= marker.size() &&
            std::memcmp(at, marker.data(), marker.size()) == 0)
            return step::give_up; // a marker before the last
        if (*at != '[' || at + 1 == view.end || !digit(at[1]))
            return step::go_on;
        std::uint32_t number = 0;
        switch (read_bracket(at, view.end, number)) {
        case bracket::text:
            return step::go_on;
        case bracket::reference:
            if (number > defined)
                return step::give_up;
            cited[(number - 1) / 64] |= std::uint64_t{1} << ((number - 1) % 64);
            return step::go_on;
        default:
            return step::give_up;
        }
    };
    std::uint64_t body_end = 0;
    // The marker's own first byte ends this scan, unless the document
    // reads shorter than it did.
    if (scan_from(from_start, 0, size, marker[0], body_end, citations) != step::done)
        return false;
    std::uint64_t cited_count = 0;
    for (const std::uint64_t word : cited)
        cited_count += static_cast<std::uint64_t>(__builtin_popcountll(word));
    found.clear();
    if (cited_count != defined && !find_uncited(tail, marker, section, size, cited, found))
        return false;
    // Last, so that a buffer that holds the whole document still holds it
    // where the judge gives up.
    if (!ends_at(tail, size))
        return false;
    notes = defined;
    return true;
}
