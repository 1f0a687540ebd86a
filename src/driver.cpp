#include "driver.hpp"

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

namespace {

const std::string marker = "@footnotes:";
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

// Where each of `items` stands, by its byte offset in `member`.
template <class T>
std::vector<text_position> places_of(std::istream& input, const std::vector<T>& items,
                                     std::uint64_t T::*member) {
    std::vector<std::uint64_t> offsets;
    offsets.reserve(items.size());
    for (const auto& item : items)
        offsets.push_back(item.*member);
    return positions_of(input, offsets);
}

class document_run {
public:
    document_run(run_mode mode, bool quiet, const std::string& path)
        : mode(mode), quiet(quiet), path(path),
          failed(mode == run_mode::check ? status_usage : status_failed),
          unchanged(mode == run_mode::in_place ? left_unchanged : "") {}

    int run();

private:
    int renumber_to_standard_output(renumbering& doc);
    int check_or_replace(renumbering& doc);
    int replace(renumbering& doc);
    void warn_about_marker(const renumbering& doc, const std::string& what_happened);
    void report_unnumbered(const std::vector<unnumbered_footnote>& footnotes, severity kind);

    int error(const std::string& reason) {
        report_error(path, reason);
        return failed;
    }

    const run_mode mode;
    const bool quiet;
    const std::string& path;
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
    if (mode == run_mode::print && is_standard_output(original))
        return error("input file is output file");
    input.exceptions(std::ios::badbit);

    footnote_counter() = 0;
    try {
        renumbering doc(input);
        return mode == run_mode::print ? renumber_to_standard_output(doc) : check_or_replace(doc);
    } catch (const write_error& e) {
        report_error("write error", e.code().message());
    } catch (const read_error& e) {
        report_error(path, e.code().message() + unchanged);
    } catch (const footnote_number_error& e) {
        report_error(path, e.what() + unchanged);
    } catch (const input_changed_error& e) {
        report_error(path, mode == run_mode::in_place
                               ? "changed while it was being renumbered: left as the other program wrote it"
                               : e.what());
    } catch (const std::bad_alloc&) {
        report_error(path, "out of memory" + unchanged);
    }
    return failed;
}

int document_run::renumber_to_standard_output(renumbering& doc) {
    output_buffer written(STDOUT_FILENO);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    doc.print(output);
    output.flush();
    if (quiet)
        return status_ok;
    if (!doc.has_marker()) {
        warn_about_marker(doc, "every reference is written as [0]");
        return status_ok;
    }
    report_unnumbered(doc.unnumbered(), severity::warning);
    return status_ok;
}

// A document is left as it is, and -c passes it, when it has no marker (it
// is no footnoted document) or when it would come out the same. One that
// would lose footnote numbers to [0] is refused.
int document_run::check_or_replace(renumbering& doc) {
    if (!doc.has_marker()) {
        if (!quiet)
            warn_about_marker(doc, "left unchanged");
        return status_ok;
    }
    if (const auto footnotes = doc.unnumbered(); !footnotes.empty()) {
        report_unnumbered(footnotes, severity::error);
        const std::string count =
            footnotes.size() == 1 ? "a footnote has" : std::to_string(footnotes.size()) + " footnotes have";
        if (mode == run_mode::check)
            report_error(path, count + " no definition");
        else
            report_error(path, count + " no definition" + left_unchanged +
                                   " (to write it anyway, with [0] for each: " + program_name + " " +
                                   shell_quoted(path) + " > NEW-FILE)");
        return status_failed;
    }
    if (!doc.changes())
        return status_ok;
    if (mode == run_mode::check) {
        report_error(path, "would be renumbered");
        return status_failed;
    }
    return replace(doc);
}

int document_run::replace(renumbering& doc) {
    if (!may_write(target, original))
        return error("the file is read-only" + left_unchanged);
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
    if (const std::string why = replacement.commit(original, warnings); !why.empty())
        return error(why);
    if (quiet)
        return status_ok;
    for (const auto& w : warnings)
        report_warning(path, w);
    if (original.st_nlink > 1) {
        const auto others = original.st_nlink - 1;
        report_warning(path, others == 1
                                 ? "its other hard link keeps the old text"
                                 : "its " + std::to_string(others) + " other hard links keep the old text");
    }
    return status_ok;
}

// The document has no marker: say what became of its references, and point
// at text that may have been meant as the marker.
void document_run::warn_about_marker(const renumbering& doc, const std::string& what_happened) {
    if (doc.has_references())
        report_warning(path, "no \"" + marker + "\" marker: " + what_happened);
    const auto misses = find_near_misses(input, marker);
    const auto places = places_of(input, misses, &near_miss::offset);
    for (std::size_t i = 0; i < misses.size(); ++i)
        report_at(path, places[i], severity::warning,
                  "\"" + misses[i].text + "\" is not the marker \"" + marker + "\"");
}

void document_run::report_unnumbered(const std::vector<unnumbered_footnote>& footnotes, severity kind) {
    const auto places = places_of(input, footnotes, &unnumbered_footnote::first_offset);
    for (std::size_t i = 0; i < footnotes.size(); ++i) {
        const auto& f = footnotes[i];
        report_at(path, places[i], kind,
                  "footnote [" + std::to_string(f.number) + "] has no definition after the \"" + marker +
                      "\" marker" + (kind == severity::warning ? ": written as [0]" : "") + " (cited " +
                      times(f.citations) + ")");
    }
}

} // namespace

int run_document(run_mode mode, bool quiet, const std::string& path) {
    try {
        return document_run(mode, quiet, path).run();
    } catch (const std::bad_alloc&) {
        report_error(path, std::string("out of memory") + (mode == run_mode::in_place ? left_unchanged : ""));
    }
    return mode == run_mode::check ? status_usage : status_failed;
}
