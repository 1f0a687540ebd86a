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

#include "document.hpp"
#include "fd_buffer.hpp"
#include "in_place.hpp"
#include "messages.hpp"
#include "positions.hpp"
#include "renumber.hpp"
#include "report.hpp"
#include "unified_diff.hpp"

namespace {

const std::string left_unchanged = ": left unchanged";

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

// The document read once more from its first byte by a reader of its own,
// so that the passes keep their place in theirs.
struct second_reader {
    explicit second_reader(int descriptor) : buffer(descriptor) { stream.exceptions(std::ios::badbit); }
    positional_buffer buffer;
    std::istream stream{&buffer};
};

class document_run {
public:
    document_run(const options& opts, const std::string& path)
        : mode(opts.mode), strict(opts.strict), path(path), name(path == "-" ? opts.stdin_name : path),
          error_status(mode == run_mode::check || mode == run_mode::diff ? status_usage : status_failed),
          after_error(mode == run_mode::in_place ? left_unchanged : "") {
        run.rewriting = mode != run_mode::print;
        run.strict = opts.strict;
        run.quiet = opts.quiet;
        run.rules = opts.rules;
    }

    int renumber();

private:
    int open();
    int judged(renumbering& doc);
    int ambiguous(const renumbering& doc);
    int refused(const std::vector<document_message>& messages, const renumbering& doc);
    int to_standard_output(renumbering& doc, const std::vector<document_message>& messages);
    int write_diff(renumbering& doc);
    int replace(renumbering& doc);
    int number_too_large(const footnote_number_error& e);
    void report(const std::vector<document_message>& messages);

    int error(const std::string& reason) {
        report_error(name, reason);
        return error_status;
    }

    const run_mode mode;
    const bool strict;
    judging run;
    const std::string& path;
    const std::string name;        // of the document in messages
    const int error_status;        // of a run that fails
    const std::string after_error; // what an error says of the file: ": left unchanged" with -i
    std::string target;            // the file read, and replaced with -i
    struct stat original {};       // what it was when it was opened
    input_buffer in_buf;
    std::istream input{&in_buf};
};

int document_run::open() {
    target = mode == run_mode::in_place ? resolved(path) : path;
    if (mode == run_mode::in_place) {
        // Looked at before it is opened: opening a FIFO would wait for a
        // writer.
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0)
            return error(std::strerror(errno) + std::string(errno == ENOENT ? "" : after_error));
        if (S_ISDIR(st.st_mode))
            return error(std::strerror(EISDIR) + after_error);
        if (!S_ISREG(st.st_mode))
            return error("not a regular file" + after_error);
    }
    if (const std::string why = open_document(target, in_buf, original); !why.empty())
        return error(why + after_error);
    if ((mode == run_mode::print || mode == run_mode::diff) && is_standard_output(original))
        return error("input file is output file");
    input.exceptions(std::ios::badbit);
    return status_ok;
}

int document_run::renumber() {
    if (const int status = open(); status != status_ok)
        return status;
    try {
        try {
            renumbering doc(input, run.rules);
            return judged(doc);
        } catch (const footnote_number_error& e) {
            return number_too_large(e);
        }
    } catch (const write_error& e) {
        report_error("write error", e.code().message());
    } catch (const read_error& e) {
        report_error(name, e.code().message() + after_error);
    } catch (const input_changed_error& e) {
        report_error(name, mode == run_mode::in_place
                               ? "changed while it was being renumbered: left as the other program wrote it"
                               : e.what());
    } catch (const std::bad_alloc&) {
        report_error(name, "out of memory" + after_error);
    }
    return error_status;
}

// What is said about the document decides what is done with it: an error
// stops the run before anything is written.
int document_run::judged(renumbering& doc) {
    if (doc.has_ambiguous_definitions())
        return ambiguous(doc);
    second_reader document(in_buf.descriptor());
    const auto messages = messages_about(doc.findings(kinds_to_find(run)), run, document.stream);
    if (any_error(messages))
        return refused(messages, doc);
    if (mode == run_mode::print)
        return to_standard_output(doc, messages);
    report(messages);
    // A document without the marker is no footnoted document: it is left
    // as it is, and -c passes it.
    if (!doc.has_marker() || !doc.changes())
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

// A number defined twice cannot be moved into the order of citation: which
// of its texts its citations mean cannot be told. That alone is said.
int document_run::ambiguous(const renumbering& doc) {
    finding_kinds wanted;
    wanted.set(finding::ambiguous_definition);
    second_reader document(in_buf.descriptor());
    report(messages_about(doc.findings(wanted), run, document.stream));
    report_error(name, "--order=cited cannot move a footnote that is defined more than once" + after_error);
    return status_failed;
}

int document_run::refused(const std::vector<document_message>& messages, const renumbering& doc) {
    report(messages);
    if (strict) {
        report_error(name, mode == run_mode::print ? "not written: --strict makes every warning an error"
                           : mode == run_mode::in_place
                               ? "--strict makes every warning an error" + left_unchanged
                               : "--strict makes every warning an error");
        return status_failed;
    }
    const auto footnotes = doc.unnumbered();
    if (footnotes.empty()) {
        report_error(name, "renumbering would change what a citation means" + after_error);
        return status_failed;
    }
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

int document_run::number_too_large(const footnote_number_error& e) {
    second_reader document(in_buf.descriptor());
    const auto at = positions_of(document.stream, {e.offset});
    report_at(name, at[0], severity::error, e.what() + after_error);
    return error_status;
}

int document_run::to_standard_output(renumbering& doc, const std::vector<document_message>& messages) {
    output_buffer written(STDOUT_FILENO);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    doc.print(output);
    output.flush();
    report(messages);
    return status_ok;
}

int document_run::write_diff(renumbering& doc) {
    const auto changed = doc.lines_changed();
    second_reader original_text(in_buf.descriptor());
    output_buffer written(STDOUT_FILENO);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    unified_diff diff(original_text.stream, changed, name, output);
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
    std::vector<std::string> lost;
    if (const std::string why = replacement.keep_attributes(original, lost); !why.empty())
        return error(why);
    if (strict && !lost.empty())
        return error("--strict: " + lost.front() + left_unchanged);
    if (const std::string why = replacement.commit(original); !why.empty())
        return error(why);
    if (run.quiet)
        return status_ok;
    for (const auto& what : lost)
        report_warning(name, what);
    if (original.st_nlink > 1) {
        const auto others = original.st_nlink - 1;
        report_warning(name, others == 1
                                 ? "its other hard link keeps the old text"
                                 : "its " + std::to_string(others) + " other hard links keep the old text");
    }
    return status_ok;
}

void document_run::report(const std::vector<document_message>& messages) {
    for (const auto& m : messages) {
        if (m.at)
            report_at(name, *m.at, m.level, m.text);
        else if (m.level == severity::error)
            report_error(name, m.text);
        else
            report_warning(name, m.text);
    }
}

} // namespace

int run_document(const options& opts, const std::string& path) {
    try {
        return document_run(opts, path).renumber();
    } catch (const std::bad_alloc&) {
        report_error(path,
                     std::string("out of memory") + (opts.mode == run_mode::in_place ? left_unchanged : ""));
    }
    return opts.mode == run_mode::check || opts.mode == run_mode::diff ? status_usage : status_failed;
}
