// Which documents are read by several threads: the threads pay only on
// documents dense with repeated numbers throughout, and a range's table
// grows with the distinct numbers it holds, so a document that is dense
// only at its start must stay with one thread.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "parallel_document.hpp"

namespace {

struct temporary_file {
    int fd = -1;
    explicit temporary_file(const std::string& text) {
        char path[] = "/tmp/renumber-ranges-XXXXXX";
        fd = mkstemp(path);
        unlink(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    ~temporary_file() { close(fd); }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
};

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
        const temporary_file file(c.text);
        EXPECT_EQ(ranges_pay(file.fd, c.text.size()), c.pays);
    }
}
