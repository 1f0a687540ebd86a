// A document in a real file, read through the program's own input_buffer.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fd_buffer.hpp"

// Attaches to `buffer` an unlinked temporary file that holds `text`, read
// from its start.
inline void attach_document(input_buffer& buffer, const std::string& text) {
    char path[] = "/tmp/renumber-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    buffer.attach(fd, true);
}
