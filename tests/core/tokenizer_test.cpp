#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_file.hpp"
#include "fd_buffer.hpp"
#include "file_tokenizer.hpp"

namespace {

std::vector<std::string> chunks_of(std::istream& in) {
    std::vector<std::string> chunks;
    file_tokenizer begin(&in, '[');
    const file_tokenizer end(nullptr, '\n');
    for (file_tokenizer it(begin); it != end; ++it)
        chunks.emplace_back(*it);
    return chunks;
}

std::string x(std::size_t n) {
    return std::string(n, 'x');
}

// The chunks of `input` read from a file through input_buffer, whose bulk
// read must cut exactly where std::istream::get does.
std::vector<std::string> file_chunks_of(const std::string& input) {
    input_buffer buf;
    attach_document(buf, input);
    std::istream in(&buf);
    return chunks_of(in);
}

} // namespace

// The printing pass trusts these boundaries blindly, so each is pinned down
// around the 512-byte limit: one short of it, at it, past it, and with and
// without a leading delimiter.
TEST(FileTokenizer, CutsAtDelimiterAndAtLimit) {
    const struct {
        std::string input;
        std::vector<std::string> chunks;
    } cases[] = {
        {"", {""}},
        {"abc[", {"abc", "["}},
        {"[", {"["}},
        {"a[[1]] b", {"a", "[", "[1]] b"}},
        {"x[1] y\n", {"x", "[1] y\n"}},
        {x(510), {x(510)}},
        {x(511), {x(511)}},
        {x(512), {x(511), "x"}},
        {x(600), {x(511), x(89)}},
        {"[" + x(510), {"[" + x(510)}},
        {"[" + x(511), {"[" + x(511)}},
        {"[" + x(512), {"[" + x(511), "x"}},
        {"[" + x(600), {"[" + x(511), x(89)}},
        {x(511) + "[1]", {x(511), "[1]"}},
        {std::string("a\0b[1]\0c", 8), {std::string("a\0b", 3), std::string("[1]\0c", 5)}},
        {std::string(600, '\0'), {std::string(511, '\0'), std::string(89, '\0')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 40)) + " size " +
                     std::to_string(c.input.size()));
        std::istringstream in(c.input);
        EXPECT_EQ(chunks_of(in), c.chunks);
        EXPECT_EQ(file_chunks_of(c.input), c.chunks);
    }
}

// The driver relies on copying to start the sequence: a tokenizer that has
// not been advanced is at the end, only its copy reads.
TEST(FileTokenizer, CopyReadsTheFirstChunk) {
    for (const std::string input : {"", "abc"}) {
        SCOPED_TRACE(input);
        std::istringstream in(input);
        const file_tokenizer begin(&in, '[');
        const file_tokenizer end(nullptr, '\n');
        EXPECT_TRUE(begin == end);
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what reads
        const file_tokenizer copy(begin);
        EXPECT_TRUE(copy != end);
        EXPECT_EQ(*copy, input);
        EXPECT_TRUE(begin == end);
        const file_tokenizer end_copy(end); // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_TRUE(end_copy == end);
    }
}

// The file reader refills every 64 KiB; a chunk that straddles a refill must
// come out whole. Cases: a "[" one byte before the refill, exactly at it, one
// after it, and a chunk that runs across it.
TEST(FileTokenizer, ChunksAcrossTheReadBuffer) {
    const std::size_t refill = input_buffer::capacity;
    // The 511-byte pieces of a run of n bytes x that starts no chunk.
    auto pieces = [](std::size_t n) {
        std::vector<std::string> v(n / 511, x(511));
        if (n % 511 != 0)
            v.push_back(x(n % 511));
        return v;
    };
    for (const std::size_t at : {refill - 1, refill, refill + 1, refill - 10}) {
        SCOPED_TRACE(at);
        const std::string tail = "[1] " + x(20);
        std::vector<std::string> expected = pieces(at);
        expected.push_back(tail);
        EXPECT_EQ(file_chunks_of(x(at) + tail), expected);
    }
}

// A stream that failed to open yields no chunk at all, not even the empty one.
TEST(FileTokenizer, FailedStreamYieldsNothing) {
    std::ifstream in("/nonexistent/renumber-footnotes-test");
    ASSERT_TRUE(in.fail());
    EXPECT_TRUE(chunks_of(in).empty());
}

// Two tokenizers on different streams are equal only once both are done.
TEST(FileTokenizer, EqualityComparesStreamsOnlyWhileValid) {
    std::istringstream a("a"), b("b");
    const file_tokenizer ta(&a, '['), tb(&b, '[');
    const file_tokenizer ca(ta), cb(tb); // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(ca != cb);
    EXPECT_TRUE(ta == tb);
}
