// The input buffer's seeks, which the cited order's printing pass and the
// diff make between reads: a place among the buffered bytes is reached
// without reading, any other by the descriptor; either way the next bytes
// are those at that offset.
#include <istream>
#include <string>

#include <gtest/gtest.h>

#include "document_file.hpp"
#include "fd_buffer.hpp"

namespace {

// Bytes that tell their offset apart from their neighbours'.
std::string numbered_bytes(std::size_t n) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

} // namespace

// After a seek and a read of one byte (which fills the area from there),
// every place from just before that one to past the end of what was read
// gives its own bytes: inside the area, at its end, one past it, beyond.
TEST(InputBuffer, SeeksLandOnTheirByte) {
    const std::string text = numbered_bytes(300000);
    input_buffer buf;
    attach_document(buf, text);
    std::istream in(&buf);
    for (const std::size_t base : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{65535},
                                   std::size_t{65536}, std::size_t{131070}, text.size() - 600}) {
        for (std::size_t to = base > 2 ? base - 2 : 0; to < base + 1100 && to < text.size(); ++to) {
            SCOPED_TRACE("from " + std::to_string(base) + " to " + std::to_string(to));
            in.clear();
            in.seekg(static_cast<std::streamoff>(base));
            ASSERT_EQ(in.get(), static_cast<unsigned char>(text[base]));
            in.seekg(static_cast<std::streamoff>(to));
            char got[4] = {};
            const auto want =
                static_cast<std::streamsize>(std::min<std::size_t>(sizeof got, text.size() - to));
            in.read(got, want);
            ASSERT_EQ(in.gcount(), want);
            ASSERT_EQ(std::string(got, static_cast<std::size_t>(want)),
                      text.substr(to, static_cast<std::size_t>(want)));
        }
    }
    // From the start, as the first pass reads: whole areas, then a seek back.
    in.clear();
    in.seekg(0);
    std::string all(text.size(), '\0');
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
    EXPECT_TRUE(all == text);
    in.clear();
    in.seekg(static_cast<std::streamoff>(text.size() - 1));
    EXPECT_EQ(in.get(), static_cast<unsigned char>(text.back()));
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}
