/*
 * Works out where each document's numbers start before it is renumbered or shown, and remembers
 * how many it took. Both run and show get their options from prepared, then hand the count to
 * counted_now, whose notes later calls of prepared read; under --continue, documents must
 * therefore come in the order they number on. A place in a book wins over --continue, and a
 * document with neither keeps the first number of its own options. Where prepared returns nothing,
 * the reason is in why.
 */
#include "books.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "names.hpp"
#include "report.hpp"

namespace {

// A value as the settings file would write it.
// A value as a settings file would write it: control characters (C0,
// DEL, and C1 as UTF-8 writes them) as escapes.
std::string written(setting_kind kind, const std::string& value) {
    if (kind != setting_kind::text)
        return value;
    std::string quoted = "\"";
    auto escape = [&](unsigned code) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
        quoted += escaped;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Unsigned, since plain char may be signed: bytes from 0x80 up would then compare below
        // 0x20 and be escaped.
        const auto c = static_cast<unsigned char>(value[i]);
        const unsigned next = i + 1 < value.size() ? static_cast<unsigned char>(value[i + 1]) : 0U;
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            escape(c);
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            escape(next);
            ++i;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

// Both callers refuse anything above UINT32_MAX first, so the narrowing loses nothing.
std::uint32_t clamped(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

// Where the setting `name` came from, as options_for tells it.
std::string origin_of(const std::vector<std::pair<std::string, std::string>>& origins,
                      const std::string& name) {
    for (const auto& [setting, from] : origins)
        if (setting == name)
            return from;
    return "default";
}

} // namespace

int book_numbering::run(const std::string& file) {
    const std::string document = file == "-" ? opts.stdin_name : file;
    const auto o = prepared(document, nullptr);
    if (!o)
        return not_numbered(file);
    const document_result result = run_document(*o, file);
    // Noted for a failed run too: a count left empty stops the next document under --continue.
    counted_now(document, *o, result.numbers_taken);
    return result.status;
}

void book_numbering::show(const std::string& file) {
    const std::string document = file == "-" ? opts.stdin_name : file;
    std::vector<std::pair<std::string, std::string>> origins;
    // The word class is needed, as the member settings hides the type of that name here.
    const class settings* file_settings = settings.for_document(document);
    std::cout << (shown_any ? "\n# " : "# ") << shown_name(document) << "\n# settings file: "
              << (file_settings != nullptr ? shown_name(file_settings->path()) : "none") << "\n";
    shown_any = true;
    const auto o = prepared(document, &origins);
    if (!o) {
        std::cout << "# not renumbered: " << visible(why) << "\n";
        return;
    }
    // Settings the Markdown syntax has no use for, which a settings file
    // may still hold for the plain documents beside it.
    auto unused = [&](const std::string& name) {
        return o->rules.syntax == numbering_rules::syntax_type::markdown &&
               (name == "marker" || name == "definitions" || name == "keep-undefined" ||
                name == "renumber-groups");
    };
    for (const auto& s : known_settings()) {
        std::cout << s.name << " = " << written(s.kind, setting_value(*o, s.name)) << "  # "
                  << visible(origin_of(origins, s.name)) << (unused(s.name) ? "; not used by Markdown" : "")
                  << "\n";
    }
    std::string unread;
    // Nothing is renumbered here, so the document is read for its count alone, from which the next
    // one shown may start; if that fails, the count stays empty.
    counted_now(document, *o, count_numbers(*o, file, unread));
}

std::optional<options> book_numbering::prepared(const std::string& document,
                                                std::vector<std::pair<std::string, std::string>>* origins) {
    const class settings* config = settings.for_document(document);
    std::vector<std::pair<std::string, std::string>> own_origins;
    if (origins == nullptr)
        origins = &own_origins;
    options o = options_for(opts, config, document, origins);
    if (o.rules.syntax == numbering_rules::syntax_type::markdown && !o.rules.chapter.empty()) {
        // A settings file gave one of them at least (the command line
        // refuses the pair): the writer is told which and where.
        why =
            "'chapter' (" + origin_of(*origins, "chapter") + ") does not apply to Markdown ('syntax', " +
            origin_of(*origins, "syntax") +
            "), whose labels are the whole file's: number chapter files on from one another with a [[book]] "
            "or --continue";
        return std::nullopt;
    }
    auto set_by = [&](const char* setting, const std::string& where) {
        if (origins != nullptr)
            for (auto& [name, from] : *origins)
                if (name == setting)
                    from = where;
    };
    if (const auto place = config != nullptr ? config->book_of(document) : std::nullopt) {
        std::uint64_t first = place->in->first;
        // Chapter indexes start at 0: with first 1 and counts of 10 and 5, the chapter at index 2
        // starts at 16. The sum is 64 bits wide, so the check below sees a start past 4294967295
        // before it is narrowed.
        for (std::size_t c = 0; c < place->chapter; ++c) {
            const std::string& chapter = place->in->chapters[c];
            const auto taken = counted(chapter, config);
            if (!taken) {
                why = "chapter " + chapter + " of its book, before it, cannot be read: " + why;
                return std::nullopt;
            }
            first += *taken;
        }
        if (first > UINT32_MAX) {
            why = "its numbers would start past 4294967295, on from the chapters before it";
            return std::nullopt;
        }
        o.rules.first = clamped(first);
        o.rules.continue_numbering = true;
        const std::string book =
            "chapter " + std::to_string(place->chapter + 1) + " of the book at " + place->in->where;
        set_by("first", book);
        set_by("continue", book);
        // Returning here keeps the FILE before from moving a chapter's start, even with
        // --continue.
        return o;
    }
    if (opts.continue_files) {
        // An empty next can mean no document yet or one that was not counted; started tells them
        // apart, so the first document keeps its own number.
        if (started && !next) {
            why = "the notes of " + previous + ", before it, could not be counted";
            return std::nullopt;
        }
        if (started && *next > UINT32_MAX) {
            why = "its numbers would start past 4294967295, on from " + previous;
            return std::nullopt;
        }
        if (started) {
            o.rules.first = clamped(*next);
            set_by("first", "on from " + previous + " (--continue)");
        }
    }
    return o;
}

void book_numbering::counted_now(const std::string& document, const options& o,
                                 std::optional<std::uint64_t> taken) {
    // Kept for the books whose later chapters number on from it; the
    // settings files are all read before the first document is.
    if (settings.any_books())
        counts[absolute_path(document)] = taken;
    started = true;
    previous = document;
    // Widened before adding: first 5 and 3 notes give 8, while 4294967295 and 1 give 4294967296,
    // which prepared refuses, and not 0.
    next = taken ? std::optional(std::uint64_t{o.rules.first} + *taken) : std::nullopt;
}

int book_numbering::not_numbered(const std::string& file) {
    report_error(file,
                 "not renumbered: " + why + (opts.mode == run_mode::in_place ? ": left unchanged" : ""));
    // With -c and -d, status_failed already says that renumbering would change the document, so a
    // failure takes the other status.
    return opts.mode == run_mode::check || opts.mode == run_mode::diff ? status_usage : status_failed;
}

std::optional<std::uint64_t> book_numbering::counted(const std::string& chapter,
                                                     const class settings* config) {
    const auto it = counts.find(chapter);
    // The count found may be empty: a chapter that could not be counted is not read again.
    if (it != counts.end())
        return it->second;
    // From options_for and not prepared: only how many numbers the chapter takes matters, so its
    // own start is not worked out and counting never recurses through the book.
    const options o = options_for(opts, config, chapter);
    const auto taken = count_numbers(o, chapter, why);
    counts[chapter] = taken;
    return taken;
}
