// Where a document's numbers start: from its own first number, on from the
// FILE before it (--continue), or on from the chapters before it in its book
// (the settings file), which are read for their count alone. A chapter that
// cannot be counted leaves the ones after it unnumbered: their numbers would
// be guessed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "options.hpp"
#include "settings.hpp"

class book_numbering {
public:
    // Both must outlive it.
    book_numbering(const options& opts, settings_finder& settings) : opts(opts), settings(settings) {}

    // Renumbers `file` ("-" for standard input) with its numbers where they
    // start, and notes where the next FILE of a book starts.
    int run(const std::string& file);

    // --show-config: the settings file for `file`, the settings in force
    // and where each comes from, as a settings file would write them, on
    // standard output.
    void show(const std::string& file);

    // The options for `document` (a path), its first number included;
    // nothing, and the reason in reason(), where that number cannot be
    // known. Where each setting came from goes to `origins` when asked for.
    // Throws settings_error for a settings file that holds an error.
    std::optional<options> prepared(const std::string& document,
                                    std::vector<std::pair<std::string, std::string>>* origins = nullptr);
    const std::string& reason() const { return why; }

private:
    void counted_now(const std::string& document, const options& o, std::optional<std::uint64_t> taken);
    int not_numbered(const std::string& file);
    std::optional<std::uint64_t> counted(const std::string& chapter, const class settings* config);

    const options& opts;
    settings_finder& settings;
    std::map<std::string, std::optional<std::uint64_t>> counts; // by absolute path
    std::string why;
    bool started = false;
    bool shown_any = false;
    std::optional<std::uint64_t> next;
    std::string previous;
};
