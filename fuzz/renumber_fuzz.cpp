// Runs the whole filter on the fuzz input, through a real file descriptor
// and both passes, and checks the output against what the rules say it must
// be. Any mismatch aborts, which libFuzzer reports as a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_index.hpp"
#include "fd_buffer.hpp"
#include "footnote.hpp"
#include "positions.hpp"
#include "renumber.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Line and column of `offset`, counted here without the program's help.
text_position position_of(const std::string& input, std::uint64_t offset) {
    text_position p{1, 1};
    for (std::uint64_t i = 0; i < offset; ++i) {
        if (input[i] == '\n')
            p = {p.line + 1, 1};
        else
            ++p.column;
    }
    return p;
}

// Every place a message would name is a "[" (a marker's "@"), and its line
// and column are right.
void check_places(const std::string& input, std::istream& in, const renumbering& doc) {
    std::vector<std::uint64_t> offsets;
    for (const auto& f : doc.findings()) {
        const char expected = f.kind == finding::second_marker ? '@' : '[';
        check(f.offset < input.size() && input[f.offset] == expected, "a finding points at its bracket");
        offsets.push_back(f.offset);
    }
    for (const auto& m : find_near_misses(in, "@footnotes:")) {
        check(m.offset < input.size() && input.compare(m.offset, m.text.size(), m.text) == 0,
              "a near miss stands where it is said to");
        check(m.text != "@footnotes:", "a near miss is not the marker");
        offsets.push_back(m.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    const auto places = positions_of(in, offsets);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const text_position p = position_of(input, offsets[i]);
        check(places[i].line == p.line && places[i].column == p.column, "line and column of a place");
    }
}

// The program's output, or nothing when it refused a number too large.
std::optional<std::string> run(const std::string& input) {
    const int fd = memfd_create("document", 0);
    check(fd >= 0, "memfd_create");
    check(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write");
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    input_buffer buf;
    buf.attach(fd, false);
    std::istream in(&buf);
    in.exceptions(std::ios::badbit);
    std::ostringstream out;
    footnote_counter() = 0;
    std::optional<std::string> result;
    try {
        renumbering doc(in);
        const bool changes = doc.changes();
        check_places(input, in, doc);
        doc.print(out);
        result = out.str();
        check(changes == (*result != input), "changes() says whether the output differs from the input");
    } catch (const footnote_number_error& e) {
        check(e.offset < input.size() && input[e.offset] == '[', "a number error points at its bracket");
        check(out.str().empty(), "output before a number error");
    }
    close(fd);
    return result;
}

// The input cut as the program must cut it: at every "[" and after 511
// bytes that follow a chunk's start.
std::vector<std::string> chunks_of(const std::string& s) {
    std::vector<std::string> chunks;
    std::size_t pos = 0;
    do {
        const std::size_t start = pos;
        if (pos < s.size() && s[pos] == '[')
            ++pos;
        if (pos >= s.size() || s[pos] != '[')
            for (std::size_t room = 511; room > 0 && pos < s.size() && s[pos] != '['; --room)
                ++pos;
        chunks.push_back(s.substr(start, pos - start));
    } while (pos < s.size());
    return chunks;
}

struct prefix {
    std::size_t size = 0;    // bytes of "[digits]"; 0 when the chunk has none
    std::uint64_t value = 0; // saturates above 2^32
};

prefix prefix_of(const std::string& chunk) {
    prefix p;
    std::size_t i = 1;
    if (chunk.empty() || chunk[0] != '[')
        return p;
    for (; i < chunk.size() && chunk[i] >= '0' && chunk[i] <= '9'; ++i)
        p.value =
            std::min<std::uint64_t>(p.value * 10 + static_cast<std::uint64_t>(chunk[i] - '0'), 1ull << 33);
    if (i == 1 || i >= chunk.size() || chunk[i] != ']')
        return prefix{};
    p.size = i + 1;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> output = run(input);
    check(output == run(input), "two runs of one input differ");

    const std::vector<std::string> chunks = chunks_of(input);
    std::vector<prefix> prefixes;
    bool too_large = false;
    for (const auto& c : chunks) {
        prefixes.push_back(prefix_of(c));
        too_large = too_large || prefixes.back().value > 4294967295u;
    }
    check(too_large == !output.has_value(), "a number error exactly when a prefix is too large");
    if (!output)
        return 0;

    // Every byte but the digits of a renumbered prefix comes out unchanged
    // and in order; each renumbered prefix is "[", a number without leading
    // zeros, "]".
    std::vector<std::uint64_t> written;
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::size_t skip = 0;
        if (prefixes[i].value != 0) {
            check(at < output->size() && (*output)[at] == '[', "renumbered prefix opens with [");
            std::size_t end = at + 1;
            std::uint64_t n = 0;
            for (; end < output->size() && (*output)[end] >= '0' && (*output)[end] <= '9'; ++end)
                n = n * 10 + static_cast<std::uint64_t>((*output)[end] - '0');
            check(end > at + 1 && end < output->size() && (*output)[end] == ']',
                  "renumbered prefix has digits and ]");
            check((*output)[at + 1] != '0' || end == at + 2, "no leading zeros");
            written.push_back(n);
            at = end + 1;
            skip = prefixes[i].size;
        }
        const std::size_t rest = chunks[i].size() - skip;
        check(output->compare(at, rest, chunks[i], skip, rest) == 0, "other bytes unchanged and in order");
        at += rest;
    }
    check(at == output->size(), "nothing added at the end");

    // The numbers themselves: the chunk where the first marker ends takes 0,
    // each reference after it the next number, the last one assigned wins.
    const std::size_t marker_at = input.find("@footnotes:");
    std::map<std::uint64_t, std::uint64_t> new_number;
    std::uint64_t counter = 0;
    std::size_t begin = 0;
    bool in_section = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t end = begin + chunks[i].size();
        const bool marker_chunk = !in_section && marker_at != std::string::npos && marker_at + 11 <= end;
        in_section = in_section || marker_chunk;
        if (marker_chunk || (in_section && prefixes[i].value != 0))
            new_number[prefixes[i].value] = counter++;
        begin = end;
    }
    std::size_t k = 0;
    for (const auto& p : prefixes)
        if (p.value != 0)
            check(written[k++] == new_number[p.value], "each reference written with its new number");
    return 0;
}
