#include "driver.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_index.hpp"
#include "diagnostics.hpp"
#include "document.hpp"
#include "fd_buffer.hpp"
#include "in_place.hpp"
#include "positions.hpp"
#include "renumber.hpp"
#include "unified_diff.hpp"

namespace {

const std::string left_unchanged = ": left unchanged";

std::string times(std::uint32_t n) {
    return n == 1 ? "once" : std::to_string(n) + " times";
}

// `text` as one word for a POSIX shell.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The file -i replaces: a symbolic link is followed, so that the link stays.
std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// Whether the caller may write the file by its permissions. Root may write
// anything, so for root a file with no write bit at all counts as
// read-only, as it does for rm.
bool may_write(const std::string& path, const struct stat& st) {
    if (::geteuid() == 0)
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Standard output is the very file being read: writing would destroy it.
bool is_standard_output(const struct stat& input) {
    struct stat out {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == input.st_dev &&
           out.st_ino == input.st_ino;
}

// Line and column of each of a set of byte offsets, found in one read.
class place_lookup {
public:
    place_lookup(std::istream& input, std::vector<std::uint64_t> wanted) : offsets(std::move(wanted)) {
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        positions = positions_of(input, offsets);
    }
    // `offset` must be one of those given.
    const text_position& operator()(std::uint64_t offset) const {
        const auto at = std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin();
        return positions[static_cast<std::size_t>(at)];
    }

private:
    std::vector<std::uint64_t> offsets;
    std::vector<text_position> positions;
};

// Something to tell the writer about the document, at a place in it or not.
struct document_message {
    bool placed;
    text_position at; // when placed
    std::string text;
    bool refusal = false; // an error, not a warning, where the file is to be left as it is
    int kind = -1;        // the finding's, if it is about one
};

// What a finding says, in words; `line_of` gives the line of its other
// offset.
template <class Lines>
std::string describe(const finding& f, const std::string& marker, bool cited_order, bool refusing,
                     Lines line_of) {
    const std::string n = "[" + std::to_string(f.number) + "]";
    switch (f.kind) {
    case finding::unnumbered: {
        // The one that comes by the hundred: built in place.
        std::string text;
        text.reserve(96 + marker.size());
        text.append("footnote ").append(n).append(" has no definition after the \"").append(marker);
        text.append(refusing ? "\" marker" : "\" marker: written as [0]");
        text.append(" (cited ").append(times(f.count)).append(")");
        return text;
    }
    case finding::loose_reference:
        return "reference " + n +
               " in the footnote section does not begin a line, yet it took a number of its own (" +
               std::to_string(f.new_number) +
               ") as a definition does; write a cross-reference to another note without brackets";
    case finding::defined_again:
        if (cited_order)
            return "footnote " + n + " is defined " + std::to_string(f.count) + " times, first at line " +
                   line_of(f.other_offset) + ": which text its citations mean is ambiguous";
        return "footnote " + n + " is defined " + std::to_string(f.count) + " times, first at line " +
               line_of(f.other_offset) + ": its citations point to this last definition, numbered " +
               std::to_string(f.new_number);
    case finding::never_cited:
        return "footnote " + n + " is defined but never cited outside the footnote section";
    case finding::second_marker:
        return "a second \"" + marker + "\" marker starts nothing: the footnote section began at line " +
               line_of(f.other_offset);
    case finding::grouped_reference:
        return "\"" + f.text +
               "\" holds several numbers and is not renumbered; give each note brackets of its own";
    }
    return {};
}

class document_run {
public:
    document_run(const options& opts, const std::string& path)
        : mode(opts.mode), quiet(opts.quiet), strict(opts.strict), rules(opts.rules), marker(rules.marker),
          path(path), name(path == "-" ? opts.stdin_name : path),
          failed(mode == run_mode::check || mode == run_mode::diff ? status_usage : status_failed),
          unchanged(mode == run_mode::in_place ? left_unchanged : "") {}

    int run();

private:
    int renumber_to_standard_output(renumbering& doc);
    int check_diff_or_replace(renumbering& doc);
    int write_diff(renumbering& doc);
    int replace(renumbering& doc);
    std::vector<document_message> messages_about(const renumbering& doc, bool warnings);
    void report(const std::vector<document_message>& messages, bool as_errors);
    int number_too_large(const footnote_number_error& e);
    int ambiguous(const renumbering& doc);

    int error(const std::string& reason) {
        report_error(name, reason);
        return failed;
    }

    const run_mode mode;
    const bool quiet;
    const bool strict;
    const numbering_rules& rules;
    const std::string& marker;
    const std::string& path;
    const std::string name; // of the document in messages
    const int failed;
    const std::string unchanged; // said of the file after an error with -i
    std::string target;          // the file read, and replaced with -i
    struct stat original {};     // what it was when it was opened
    input_buffer in_buf;
    std::istream input{&in_buf};
};

int document_run::run() {
    target = mode == run_mode::in_place ? resolved(path) : path;
    if (mode == run_mode::in_place) {
        // Looked at before it is opened: opening a FIFO would wait for a
        // writer.
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0)
            return error(std::strerror(errno) + std::string(errno == ENOENT ? "" : unchanged));
        if (S_ISDIR(st.st_mode))
            return error(std::strerror(EISDIR) + unchanged);
        if (!S_ISREG(st.st_mode))
            return error("not a regular file" + unchanged);
    }
    if (const std::string why = open_document(target, in_buf, original); !why.empty())
        return error(why + unchanged);
    if ((mode == run_mode::print || mode == run_mode::diff) && is_standard_output(original))
        return error("input file is output file");
    input.exceptions(std::ios::badbit);

    footnote_counter() = 0;
    try {
        try {
            renumbering doc(input, rules);
            if (doc.has_ambiguous_definitions())
                return ambiguous(doc);
            return mode == run_mode::print ? renumber_to_standard_output(doc) : check_diff_or_replace(doc);
        } catch (const footnote_number_error& e) {
            return number_too_large(e);
        }
    } catch (const write_error& e) {
        report_error("write error", e.code().message());
    } catch (const read_error& e) {
        report_error(name, e.code().message() + unchanged);
    } catch (const input_changed_error& e) {
        report_error(name, mode == run_mode::in_place
                               ? "changed while it was being renumbered: left as the other program wrote it"
                               : e.what());
    } catch (const std::bad_alloc&) {
        report_error(name, "out of memory" + unchanged);
    }
    return failed;
}

// Under cited order a number defined twice is an error: which of its texts
// its citations mean cannot be told.
int document_run::ambiguous(const renumbering& doc) {
    std::vector<document_message> messages;
    for (auto& m : messages_about(doc, false))
        if (m.kind == finding::defined_again)
            messages.push_back(std::move(m));
    report(messages, true);
    report_error(name, "--order=cited cannot move a footnote that is defined more than once" + unchanged);
    return status_failed;
}

int document_run::number_too_large(const footnote_number_error& e) {
    const auto at = positions_of(input, {e.offset});
    report_at(name, at[0], severity::error, e.what() + unchanged);
    return failed;
}

// With --strict every warning stops the run before anything is written.
int document_run::renumber_to_standard_output(renumbering& doc) {
    const auto messages = messages_about(doc, !quiet || strict);
    if (strict && !messages.empty()) {
        report(messages, true);
        report_error(name, "not written: --strict makes every warning an error");
        return status_failed;
    }
    output_buffer written(STDOUT_FILENO);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    doc.print(output);
    output.flush();
    report(messages, false);
    return status_ok;
}

// A document is left as it is, and -c passes it, when it has no marker (it
// is no footnoted document) or when it would come out the same. One that
// would lose footnote numbers to [0] is refused.
int document_run::check_diff_or_replace(renumbering& doc) {
    const auto messages = messages_about(doc, !quiet || strict);
    if (strict && !messages.empty()) {
        report(messages, true);
        report_error(name, mode == run_mode::in_place
                               ? "--strict makes every warning an error: left unchanged"
                               : "--strict makes every warning an error");
        return status_failed;
    }
    report(messages, false);
    if (!doc.has_marker())
        return status_ok;
    if (const auto footnotes = doc.unnumbered(); !footnotes.empty()) {
        const std::string count =
            footnotes.size() == 1 ? "a footnote has" : std::to_string(footnotes.size()) + " footnotes have";
        if (mode == run_mode::in_place)
            report_error(name, count + " no definition" + left_unchanged +
                                   " (to write it anyway, with [0] for each: " + program_name + " " +
                                   shell_quoted(path) + " > NEW-FILE)");
        else
            report_error(name, count + " no definition");
        return status_failed;
    }
    if (!doc.changes())
        return status_ok;
    switch (mode) {
    case run_mode::check:
        report_error(name, "would be renumbered");
        return status_failed;
    case run_mode::diff:
        return write_diff(doc);
    default:
        return replace(doc);
    }
}

int document_run::write_diff(renumbering& doc) {
    const auto changed = doc.lines_changed();
    positional_buffer original_buf(in_buf.descriptor());
    std::istream original(&original_buf);
    original.exceptions(std::ios::badbit);
    output_buffer written(STDOUT_FILENO);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    unified_diff diff(original, changed, name, output);
    std::ostream renumbered(&diff);
    renumbered.exceptions(std::ios::badbit);
    doc.print(renumbered);
    diff.finish();
    output.flush();
    return status_failed;
}

int document_run::replace(renumbering& doc) {
    if (!may_write(target, original))
        return error("the file is read-only" + left_unchanged);
    if (strict && original.st_nlink > 1)
        return error("--strict: its other hard links would keep the old text" + left_unchanged);
    replacement_file replacement;
    if (const std::string why = replacement.create(target); !why.empty())
        return error(why);
    {
        output_buffer written(replacement.fd());
        std::ostream output(&written);
        output.exceptions(std::ios::badbit);
        try {
            doc.print(output);
            output.flush();
        } catch (const write_error& e) {
            return error("cannot write the new version: " + e.code().message() + left_unchanged);
        }
    }
    std::vector<std::string> warnings;
    if (const std::string why = replacement.commit(original, warnings, strict); !why.empty())
        return error(why);
    if (quiet)
        return status_ok;
    for (const auto& w : warnings)
        report_warning(name, w);
    if (original.st_nlink > 1) {
        const auto others = original.st_nlink - 1;
        report_warning(name, others == 1
                                 ? "its other hard link keeps the old text"
                                 : "its " + std::to_string(others) + " other hard links keep the old text");
    }
    return status_ok;
}

// Everything to say about the document before anything is written. Without
// the marker: that, and text that may have been meant as the marker.
// With `warnings` false (-q without --strict), only the errors: finding
// the places of the rest would cost a read of the document for nothing.
std::vector<document_message> document_run::messages_about(const renumbering& doc, bool warnings) {
    std::vector<document_message> messages;
    const bool refusing = mode != run_mode::print;
    if (!doc.has_marker() && !warnings)
        return messages;
    if (!doc.has_marker()) {
        if (doc.has_references())
            messages.push_back({false,
                                {},
                                "no \"" + marker + "\" marker: " +
                                    (refusing ? "left unchanged" : "every reference is written as [0]")});
        const auto misses = find_near_misses(input, marker);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(misses.size());
        for (const auto& m : misses)
            offsets.push_back(m.offset);
        const place_lookup place(input, offsets);
        for (const auto& m : misses)
            messages.push_back(
                {true, place(m.offset), "\"" + m.text + "\" is not the marker \"" + marker + "\""});
        return messages;
    }
    auto findings = doc.findings();
    if (!warnings) {
        const auto said = [&](const finding& f) {
            return (f.kind == finding::unnumbered && refusing) ||
                   (f.kind == finding::defined_again && rules.cited_order);
        };
        findings.erase(
            std::remove_if(findings.begin(), findings.end(), [&](const finding& f) { return !said(f); }),
            findings.end());
    }
    if (findings.empty())
        return messages;
    // Each message's place, and the lines some name beside it, in one read.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(2 * findings.size());
    for (const auto& f : findings) {
        offsets.push_back(f.offset);
        if (f.kind == finding::defined_again || f.kind == finding::second_marker)
            offsets.push_back(f.other_offset);
    }
    const place_lookup place(input, offsets);
    auto line_of = [&](std::uint64_t offset) { return std::to_string(place(offset).line); };
    for (const auto& f : findings)
        messages.push_back({true, place(f.offset), describe(f, marker, rules.cited_order, refusing, line_of),
                            f.kind == finding::unnumbered && refusing, f.kind});
    return messages;
}

void document_run::report(const std::vector<document_message>& messages, bool as_errors) {
    for (const auto& m : messages) {
        const bool is_error = as_errors || m.refusal;
        if (quiet && !is_error)
            continue;
        if (!m.placed && is_error)
            report_error(name, m.text);
        else if (!m.placed)
            report_warning(name, m.text);
        else
            report_at(name, m.at, is_error ? severity::error : severity::warning, m.text);
    }
}

} // namespace

int run_document(const options& opts, const std::string& path) {
    try {
        return document_run(opts, path).run();
    } catch (const std::bad_alloc&) {
        report_error(path,
                     std::string("out of memory") + (opts.mode == run_mode::in_place ? left_unchanged : ""));
    }
    return opts.mode == run_mode::check || opts.mode == run_mode::diff ? status_usage : status_failed;
}
