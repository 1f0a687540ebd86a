#include "driver.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document.hpp"
#include "fd_buffer.hpp"
#include "file_place.hpp"
#include "in_place.hpp"
#include "messages.hpp"
#include "names.hpp"
#include "positions.hpp"
#include "renumber.hpp"
#include "report.hpp"
#include "unchanged_judge.hpp"
#include "unified_diff.hpp"

namespace {

thread_local int diff_descriptor = STDOUT_FILENO;

const std::string left_unchanged = ": left unchanged";

// Whether the caller may write the file by its permissions. Root may write
// anything, so for root a file with no write bit at all counts as
// read-only, as it does for rm.
bool may_write(const file_place& place, const struct stat& st) {
    if (::geteuid() == 0)
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(place.directory(), place.name().c_str(), W_OK, AT_EACCESS) == 0;
}

// Whether the file open as `descriptor` still has the size and times it had
// when `then` was taken.
bool unchanged_since(const struct stat& then, int descriptor) {
    struct stat now {};
    return ::fstat(descriptor, &now) == 0 && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

// Counts what the indexing pass reads, and takes its checksum when asked:
// each byte once, in the order of the file, however often the pass reads
// it (a marker that holds "[", or chapters, are found by a reading of their
// own first).
class indexing_reader final : public read_observer {
public:
    void bytes_read(std::uint64_t offset, const char* data, std::size_t size) override {
        if (offset > count || offset + size <= count)
            return;
        const auto fresh = static_cast<std::size_t>(offset + size - count);
        if (checksum)
            checksum->add(data + (size - fresh), fresh);
        count += fresh;
    }
    void take_checksum() { checksum = std::make_unique<content_checksum>(); }
    const content_checksum* content() const { return checksum.get(); }
    std::uint64_t bytes() const { return count; }

private:
    std::unique_ptr<content_checksum> checksum;
    std::uint64_t count = 0;
};

// The options that number a document by `rules`, as words of a command
// line after the program's name: what a run on standard output needs to
// number it alike, --first included where a book or --continue set it.
std::string numbering_words(const numbering_rules& rules) {
    std::string words;
    if (rules.syntax == numbering_rules::syntax_type::markdown)
        words += " --syntax=markdown";
    if (rules.cited_order)
        words += " --order=cited";
    else if (rules.line_start_definitions)
        words += " --definitions=line-start";
    if (rules.marker != numbering_rules().marker)
        words += " --marker=" + shell_word(rules.marker);
    if (rules.renumber_groups)
        words += " --renumber-groups";
    if (rules.first != 1)
        words += " --first=" + std::to_string(rules.first);
    if (!rules.chapter.empty())
        words += " --chapter=" + shell_word(rules.chapter) + (rules.continue_numbering ? " --continue" : "");
    return words;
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

// The threads that may index and print one document: those of --jobs, by
// default the cores the process may run on (at most 8); one beside other
// FILEs, and for -d, whose diff takes a thread of its own.
unsigned document_threads(const options& opts) {
    if (opts.jobs == 1 || opts.beside_other_files || opts.mode == run_mode::diff)
        return 1;
    if (opts.jobs != 0)
        return opts.jobs;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return static_cast<unsigned>(std::clamp(usable, 1, 8));
}

class document_run {
public:
    document_run(const options& opts, const std::string& path)
        : mode(opts.mode), strict(opts.strict), from_settings(opts.from_settings), one_job(opts.jobs == 1),
          path(path), name(path == "-" ? opts.stdin_name : path),
          error_status(mode == run_mode::check || mode == run_mode::diff ? status_usage : status_failed),
          after_error(mode == run_mode::in_place ? left_unchanged
                      : mode == run_mode::filter ? ": nothing written"
                                                 : "") {
        run.rewriting = mode != run_mode::print;
        run.strict = opts.strict;
        run.quiet = opts.quiet;
        run.rules = opts.rules;
        run.rules.threads = document_threads(opts);
    }

    int renumber();
    // How many numbers the notes took, once the document is indexed.
    std::optional<std::uint64_t> taken;

private:
    int open();
    std::optional<int> already_numbered();
    int read_whole(std::uint64_t bytes);
    int changed_while_read();
    int judged(renumbering& doc);
    int refused(const document_messages& messages);
    int to_standard_output(renumbering& doc, const document_messages& messages);
    int filtered(renumbering& doc, const document_messages& messages);
    int write_diff(renumbering& doc);
    int replace(renumbering& doc);
    int number_too_large(const footnote_number_error& e);
    int second_reading_differs();
    void report(const document_messages& messages);
    // Throws input_changed_error where the file read is no longer as it was
    // opened: for what comes of a second reading, which another program's
    // change at the file's size would not cut short.
    void check_unchanged() const;

    int error(const std::string& reason) {
        report_error(name, reason);
        return error_status;
    }

    const run_mode mode;
    const bool strict;
    // The options came partly from a settings file, which the way out a
    // refusal names must not read again: it names them all itself.
    const bool from_settings;
    // --jobs=1: one thread does all the work.
    const bool one_job;
    judging run;
    const std::string& path;
    const std::string name;        // of the document in messages
    const int error_status;        // of a run that fails
    const std::string after_error; // what an error says of the file: ": left unchanged" with -i
    file_place place;              // of the file read, and replaced, with -i
    std::string diff_label_name;   // what the diff's headers name
    struct stat original {};       // what it was when it was opened
    bool copied = false;           // the passes read a temporary copy of it
    // What the indexing pass read: how much, and, of a file that -i may
    // replace and is small enough to be read once more before the rename,
    // its checksum.
    indexing_reader indexed;
    input_buffer in_buf;
    std::istream input{&in_buf};
};

int document_run::open() {
    if (mode == run_mode::in_place) {
        const auto failed = [this](int err) {
            return error(std::strerror(err) + std::string(err == ENOENT ? "" : after_error));
        };
        if (const int err = place.locate(path); err != 0)
            return failed(err);
        // Looked at before it is opened: opening a FIFO would wait for a
        // writer.
        struct stat st {};
        if (::fstatat(place.directory(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(errno);
        if (S_ISDIR(st.st_mode))
            return error(std::strerror(EISDIR) + after_error);
        if (!S_ISREG(st.st_mode))
            return error("not a regular file" + after_error);
        if (const std::string why = open_document_at(place, in_buf, original); !why.empty())
            return error(why + after_error);
        if (original.st_size <= replacement_file::checked_content_limit)
            indexed.take_checksum();
    } else {
        // A diff names the file -i would change: a symbolic link's target.
        diff_label_name = path == "-"                                         ? name
                          : mode == run_mode::diff && place.locate(path) == 0 ? place.path()
                                                                              : path;
        opened_document opened;
        if (const std::string why = open_document(path, in_buf, opened); !why.empty())
            return error(why + after_error);
        original = opened.original;
        copied = opened.copied;
    }
    if ((mode == run_mode::print || mode == run_mode::filter || mode == run_mode::diff) &&
        is_standard_output(original)) {
        // "> FILE" emptied the file before the program started; ">> FILE"
        // and "1<> FILE" left it whole.
        if (original.st_size != 0)
            return error("input file is output file: nothing written");
        return error("input file is output file, which the shell emptied before the program started "
                     "(\"> FILE\"): get it back from a copy (git checkout, an editor's backup) and write "
                     "to another file");
    }
    input.exceptions(std::ios::badbit);
    return status_ok;
}

// The indexing pass must have read the file as it was when it was opened,
// whole: a file system that reports its end early would otherwise have the
// rest of the document lost.
int document_run::read_whole(std::uint64_t bytes) {
    if (!S_ISREG(original.st_mode) || copied || bytes == static_cast<std::uint64_t>(original.st_size))
        return status_ok;
    if (!unchanged_since(original, in_buf.descriptor()))
        return changed_while_read();
    return error("read " + std::to_string(bytes) + " bytes of " + std::to_string(original.st_size) +
                 after_error);
}

// -c and -i pass a document that renumbering would leave as it is, saying
// what there is to say about it: where the one-pass judge can tell that,
// it is all they need. Where it cannot, the document is read from its start
// as if the judge had not looked.
std::optional<int> document_run::already_numbered() {
    if ((mode != run_mode::check && mode != run_mode::in_place) || !unchanged_judge::judges(run.rules) ||
        std::getenv("RENUMBER_FOOTNOTES_TWO_PASS") != nullptr)
        return std::nullopt;
    // A copy of standard input was made after it was looked at.
    struct stat now {};
    if (copied && ::fstat(in_buf.descriptor(), &now) != 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(copied ? now.st_size : original.st_size);
    unchanged_judge judge(run.rules);
    if (S_ISREG(copied ? now.st_mode : original.st_mode) && judge.unchanged(input, size)) {
        taken = judge.numbers_taken();
        if (judge.findings().empty())
            return status_ok;
        // Judged as judged() judges a document renumbering leaves as it is.
        second_reader document(in_buf.descriptor());
        judging as = run;
        as.rewriting = false;
        finding_list found;
        for (const finding& f : judge.findings())
            found.push_back(f);
        const document_messages messages(std::move(found), as, document.stream);
        if (messages.any_error())
            return refused(messages);
        report(messages);
        return status_ok;
    }
    input.clear();
    input.seekg(0);
    return std::nullopt;
}

int document_run::changed_while_read() {
    return error(mode == run_mode::in_place
                     ? "changed while it was being renumbered: left as the other program wrote it"
                     : input_changed_error().what());
}

// The printing pass found other bytes than the indexing pass: another
// program changed the file, or, where it did not, the file system gave
// other bytes the second time.
int document_run::second_reading_differs() {
    if (!S_ISREG(original.st_mode) || copied || !unchanged_since(original, in_buf.descriptor()))
        return changed_while_read();
    return error("the second reading gave other bytes than the first" + after_error);
}

int document_run::renumber() {
    if (const int status = open(); status != status_ok)
        return status;
    try {
        try {
            in_buf.observe(&indexed);
            if (const auto status = already_numbered())
                return *status;
            // What judged() may ask for, whichever way it judges.
            judging as_printed = run;
            as_printed.rewriting = false;
            renumbering doc(input, run.rules, kinds_to_find(run) | kinds_to_find(as_printed));
            in_buf.observe(nullptr);
            if (const int status = read_whole(indexed.bytes()); status != status_ok)
                return status;
            taken = doc.numbers_taken();
            return judged(doc);
        } catch (const footnote_number_error& e) {
            return number_too_large(e);
        }
    } catch (const write_error& e) {
        report_error("write error", e.code().message());
    } catch (const read_error& e) {
        report_error(name, e.code().message() + after_error);
    } catch (const input_changed_error&) {
        return second_reading_differs();
    } catch (const std::bad_alloc&) {
        report_error(name, "out of memory" + after_error);
    }
    return error_status;
}

// What is said about the document decides what is done with it: an error
// stops the run before anything is written.
int document_run::judged(renumbering& doc) {
    second_reader document(in_buf.descriptor());
    // A footnoted document that renumbering leaves as it is is not
    // rewritten: what a rewrite would do to it is no error, and it is judged
    // as standard output judges it.
    judging as = run;
    if (as.rewriting && doc.has_marker() && !doc.changes())
        as.rewriting = false;
    const document_messages messages(doc.packed_findings(kinds_to_find(as)), as, document.stream);
    if (messages.any_error())
        return refused(messages);
    if (mode == run_mode::print)
        return to_standard_output(doc, messages);
    if (mode == run_mode::filter)
        return filtered(doc, messages);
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

// The messages, then why nothing is written, with the way out where one
// option gives it.
int document_run::refused(const document_messages& messages) {
    report(messages);
    const std::string why = messages.refusal();
    if (why.empty() || strict) {
        report_error(name, mode == run_mode::print || mode == run_mode::filter
                               ? "not written: --strict makes every warning an error"
                           : mode == run_mode::in_place
                               ? "--strict makes every warning an error" + left_unchanged
                               : "--strict makes every warning an error");
        return status_failed;
    }
    const bool only_undefined = messages.errors_only_of(finding::unnumbered);
    std::string hint;
    if (mode == run_mode::in_place && only_undefined)
        hint = " (to write it anyway, with [0] for each: " + std::string(program_name) +
               (from_settings ? " --no-config" : "") + numbering_words(run.rules) + " " +
               (path.compare(0, 1, "-") == 0 ? "-- " : "") + shell_word(path) +
               " > NEW-FILE; to leave such references as written: --keep-undefined)";
    report_error(name, why + after_error + hint);
    return status_failed;
}

int document_run::number_too_large(const footnote_number_error& e) {
    second_reader document(in_buf.descriptor());
    const auto at = positions_of(document.stream, {e.offset});
    report_at(name, at[0], severity::error,
              e.what() + after_error +
                  "; a bracketed number that is no footnote (an ISBN) is written without brackets");
    return error_status;
}

int document_run::to_standard_output(renumbering& doc, const document_messages& messages) {
    output_buffer written(STDOUT_FILENO);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    doc.print(output);
    output.flush();
    report(messages);
    return status_ok;
}

// What -i would leave as it is (a document without the marker, or one
// already numbered) is written as it was read.
int document_run::filtered(renumbering& doc, const document_messages& messages) {
    if (doc.has_marker())
        return to_standard_output(doc, messages);
    output_buffer written(STDOUT_FILENO);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    input.clear();
    input.seekg(0);
    in_buf.copy_to(written, SIZE_MAX);
    output.flush();
    report(messages);
    return status_ok;
}

int document_run::write_diff(renumbering& doc) {
    // Where the process may run on more than one core, the changed lines
    // are found on as many as there are, up to a few; then the diff takes
    // the renumbered text on a thread of its own, and its output is
    // written on another: the printing pass, the diff and the writing
    // overlap.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int available =
        one_job || ::sched_getaffinity(0, sizeof cores, &cores) != 0 ? 1 : CPU_COUNT(&cores);
    const bool threaded = available > 1;
    const auto changed = doc.lines_changed(static_cast<unsigned>(std::min(available, 4)));
    second_reader original_text(in_buf.descriptor());
    descriptor_sink to_descriptor(diff_descriptor);
    sink_on_thread writing(to_descriptor, threaded);
    output_buffer written = threaded ? output_buffer(writing) : output_buffer(diff_descriptor);
    std::ostream output(&written);
    output.exceptions(std::ios::badbit);
    unified_diff diff(original_text.stream, changed,
                      {diff_label(diff_label_name, S_ISREG(original.st_mode) ? &original.st_mtim : nullptr),
                       diff_label(diff_label_name, nullptr)},
                      output);
    // Through a buffer of the program's own, which the printing pass
    // writes into directly, the diff takes the text in large pieces.
    sink_on_thread on_thread(diff, threaded);
    output_buffer into_diff(on_thread);
    std::ostream renumbered(&into_diff);
    renumbered.exceptions(std::ios::badbit);
    doc.print(renumbered);
    renumbered.flush();
    on_thread.finish();
    diff.finish();
    output.flush();
    writing.finish();
    // The diff takes its two sides from two readings: a file changed at
    // its size while they were made would have a diff that undoes the other
    // program's change.
    check_unchanged();
    return status_failed;
}

int document_run::replace(renumbering& doc) {
    if (!may_write(place, original))
        return error("the file is read-only" + left_unchanged);
    if (strict && original.st_nlink > 1)
        return error("--strict: its other hard links would keep the old text" + left_unchanged);
    replacement_file replacement;
    if (const std::string why = replacement.create(place); !why.empty())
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
    const file_as_read read{original, in_buf.descriptor(), indexed.content()};
    std::vector<std::string> lost;
    if (const std::string why = replacement.keep_attributes(read, lost); !why.empty())
        return error(why);
    if (strict && !lost.empty())
        return error("--strict: " + lost.front() + left_unchanged);
    if (const std::string why = replacement.commit(read); !why.empty())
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

// Their places from a reading of the document of its own. Many messages
// are placed as they are written, after the output: a file changed in the
// meantime, even at its size, would have given them the lines of text that
// was never indexed, so it is an error, said last.
void document_run::report(const document_messages& messages) {
    if (messages.empty())
        return;
    second_reader document(in_buf.descriptor());
    messages.report(name, document.stream);
    check_unchanged();
}

void document_run::check_unchanged() const {
    if (S_ISREG(original.st_mode) && !copied && !unchanged_since(original, in_buf.descriptor()))
        throw input_changed_error();
}

} // namespace

void send_diffs_to(int descriptor) {
    diff_descriptor = descriptor;
}

document_result run_document(const options& opts, const std::string& path) {
    try {
        document_run document(opts, path);
        const int status = document.renumber();
        return {status, document.taken};
    } catch (const std::bad_alloc&) {
        report_error(path,
                     std::string("out of memory") + (opts.mode == run_mode::in_place ? left_unchanged : ""));
    }
    return {opts.mode == run_mode::check || opts.mode == run_mode::diff ? status_usage : status_failed,
            std::nullopt};
}

std::optional<std::uint64_t> count_numbers(const options& opts, const std::string& path, std::string& why) {
    try {
        input_buffer in_buf;
        opened_document opened;
        // A chapter is a regular file: a FIFO would wait for a writer, a
        // device might never end.
        if (why = open_document(path, in_buf, opened, path != "-"); !why.empty())
            return std::nullopt;
        std::istream input(&in_buf);
        input.exceptions(std::ios::badbit);
        return renumbering(input, opts.rules, finding_kinds()).numbers_taken();
    } catch (const footnote_number_error& e) {
        why = e.what();
    } catch (const read_error& e) {
        why = e.code().message();
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    return std::nullopt;
}
