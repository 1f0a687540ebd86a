// The settings file, .renumber-footnotes.toml: the options a repository's
// callers share (the terminal, the hooks, CI, the editors), for every
// document or for those a glob matches, and books whose chapters are
// numbered on from one another. Options are named as on the command line:
//
//   definitions = "line-start"
//   [[files]]
//   glob = "notes/**/*.txt"
//   order = "cited"
//   [[book]]
//   chapters = ["ch01.txt", "ch02.txt"]
//   first = 1
//
// Paths and globs are relative to the file's directory; in a glob "*" and
// "?" stay within a name, "**" crosses "/".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "options.hpp"

// An error in the settings file, at a place in it.
class settings_error : public std::runtime_error {
public:
    settings_error(std::string file, std::uint64_t line, std::uint64_t column, const std::string& message);
    std::string file;
    std::uint64_t line;
    std::uint64_t column;
};

// One option the file gives, and where ("FILE:LINE").
struct setting {
    std::string name;
    std::string value;
    std::string where;
};

struct book {
    std::vector<std::string> chapters; // absolute
    std::uint32_t first = 1;
    std::string where;
};

class settings {
public:
    static constexpr const char* file_name = ".renumber-footnotes.toml";

    // The nearest settings file from `directory` (absolute) up, as an
    // absolute path; empty when there is none.
    static std::string find_from(const std::string& directory);
    // Reads `path`, `found` by the search rather than named by the caller.
    // Throws settings_error for anything wrong in it.
    static settings load(const std::string& path, bool found);

    const std::string& path() const { return named; }
    // The settings for the document `document` (a path from the current
    // directory): the file's own, then those of each [[files]] whose glob
    // matches it, in order; a later one overrides an earlier.
    std::vector<setting> for_document(const std::string& document) const;
    // The book `document` is a chapter of, and which chapter it is.
    struct place {
        const book* in;
        std::size_t chapter;
    };
    std::optional<place> book_of(const std::string& document) const;
    // Whether it names any book.
    bool has_books() const { return !books.empty(); }

private:
    struct files_section {
        std::string glob;
        std::vector<setting> values;
    };
    std::string named;
    std::string directory; // absolute
    std::vector<setting> top;
    std::vector<files_section> files;
    std::vector<book> books;
};

// The settings in force for each document of a run: the file --config
// names, for every one; else the nearest settings file from the document's
// own directory up (from the directory of the name --stdin-filename gives
// standard input, or the current one), as editors and formatters find
// theirs; none with --no-config. Each file is read once.
class settings_finder {
public:
    explicit settings_finder(const options& opts) : opts(opts) {}
    // The settings for `document`, or null where there are none. Throws
    // settings_error for a file that cannot be read or holds an error.
    const settings* for_document(const std::string& document);
    // Whether a settings file read so far names a book.
    bool any_books() const {
        for (const auto& [path, file] : loaded)
            if (file->has_books())
                return true;
        return false;
    }

private:
    const settings* search_for(const std::string& document);

    const options& opts;
    std::vector<std::pair<std::string, std::unique_ptr<settings>>> loaded; // by absolute path
    // What each document was given, so that asking again for one costs no
    // search up the directory tree.
    std::unordered_map<std::string, const settings*> found_for;
};

// Whether `path` (relative, "/" between names) matches `glob`.
bool glob_matches(std::string_view glob, std::string_view path);

// `path` made absolute from the current directory: the real path where the
// file exists, else the path with "." and ".." taken out.
std::string absolute_path(const std::string& path);

// The options for `document`: what the command line gave, over the
// settings of `file` (when there is one) for it, over the defaults. Where
// each option that a settings file may give came from goes to `origins`
// when asked for: "command line", "FILE:LINE", or "default".
options options_for(const options& command_line, const settings* file, const std::string& document,
                    std::vector<std::pair<std::string, std::string>>* origins = nullptr);
