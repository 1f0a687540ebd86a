// Globs of the settings file: "*" and "?" within a name, "**" across names.
#include <string>

#include <gtest/gtest.h>

#include "settings.hpp"

// Holds glob_matches to a table of globs, paths and expected verdicts, and absolute_path to three
// worked results.
TEST(Settings, GlobsMatchAsInGitignore) {
    const struct {
        const char* glob;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "dir/a.txt", false},
        {"notes/*.md", "notes/a.md", true},
        {"notes/*.md", "notes/deep/a.md", false},
        {"notes/**/*.md", "notes/a.md", true},
        {"notes/**/*.md", "notes/deep/er/a.md", true},
        {"notes/**", "notes/deep/a.md", true},
        {"**/*.md", "a.md", true},
        {"**/*.md", "x/y/a.md", true},
        {"ch??.txt", "ch01.txt", true},
        {"ch??.txt", "ch1.txt", false},
        {"ch?.txt", "c/1.txt", false},
        {"a*b", "ab", true},
        {"a*b", "a/b", false},
        {"book.txt", "book.txt", true},
        {"book.txt", "book.txts", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " ~ " + c.path);
        EXPECT_EQ(glob_matches(c.glob, c.path), c.matches);
    }
}

// Paths are made absolute without the file having to exist.
TEST(Settings, AbsolutePaths) {
    // ".." removes the name before it, here b, and "." simply drops out.
    EXPECT_EQ(absolute_path("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(absolute_path("/nonexistent-dir/x/.."), "/nonexistent-dir");
    // The root keeps its slash and does not become an empty string.
    EXPECT_EQ(absolute_path("/"), "/");
}
