// Which documents are read by several threads: the threads pay only on
// documents dense with repeated numbers throughout, and a range's table
// grows with the distinct numbers it holds, so a document that is dense
// only at its start must stay with one thread.
#include <string>

#include <gtest/gtest.h>

#include "document_file.hpp"
#include "fd_buffer.hpp"
#include "parallel_document.hpp"

namespace {

// `bytes` of text citing a few numbers over and over, a reference every
// 8 bytes.
std::string dense(std::size_t bytes) {
    std::string text;
    for (unsigned i = 0; text.size() < bytes; ++i)
        text += "x[" + std::to_string(i % 50 + 1) + "] yy ";
    return text;
}

std::string distinct(std::size_t bytes, unsigned first) {
    std::string text;
    for (unsigned i = first; text.size() < bytes; ++i)
        text += "w[" + std::to_string(i) + "] ";
    return text;
}

std::string section() {
    std::string text = "\n@footnotes:\n";
    for (int i = 1; i <= 50; ++i)
        text += "[" + std::to_string(i) + "] a note of some length, as notes are\n";
    return text;
}

} // namespace

TEST(Ranges, PayOnlyWhereDenseThroughout) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string prose(8 * mib, 'a');
    const struct {
        const char* why;
        std::string text;
        bool pays;
    } cases[] = {
        {"dense throughout", dense(8 * mib) + section(), true},
        {"dense first megabyte, then prose", dense(mib) + prose + section(), false},
        {"dense first megabyte, then numbers cited once", dense(mib) + distinct(8 * mib, 51) + section(),
         false},
        {"numbers cited once throughout", distinct(8 * mib, 1) + section(), false},
        {"prose with a dense end", prose + dense(mib) + section(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        input_buffer file;
        attach_document(file, c.text);
        EXPECT_EQ(ranges_pay(file.descriptor(), c.text.size()), c.pays);
    }
}
