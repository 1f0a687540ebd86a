// What ties the program's modes together, whatever the numbering rules
// decide about a document: checked on generated documents by the property
// test (the program as a process) and on fuzzed ones by the command-line
// fuzzer (the shell in-process). For one document and one set of options:
//
//   (a) standard output is what -i writes, when -i succeeds on a document
//       with the marker or rewrites it;
//   (b) -c exits 0 exactly when -i leaves the file byte-identical without an
//       error, and 1 when -i rewrites it; when -i refuses, -c fails too;
//   (c) -d exits as -c does, writes a diff exactly when -i rewrites, and the
//       diff applied strictly (and by patch --fuzz=0 where there is one)
//       gives exactly what -i wrote;
//   (d) a second -i changes nothing, and -c then passes;
//   (e) a pipe and a file give the same bytes and messages, the file's name
//       given to the pipe with --stdin-filename;
//   (f) every FILE:LINE:COL names the byte its message is about: the
//       message names its subject first, a bracketed number or a quoted
//       text, and that is what stands there (a number may stand in a
//       group of several);
//   and -q drops exactly the warnings, --strict fails exactly where there
//   was a warning, a failure writes nothing, and only -i touches the file.
//
// No message is compared with a wording here: the table tests pin those.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "unified_patch.hpp"

namespace mode_properties {

struct run_result {
    int status = 0;
    std::string out;
    std::string err;
};

// A way to run the program on files of its own.
class program_runner {
public:
    virtual ~program_runner() = default;
    // Runs the program with `args` (without the program's name); standard
    // input is a pipe fed with `piped` when given, else /dev/null.
    virtual run_result run(const std::vector<std::string>& args, const std::optional<std::string>& piped) = 0;
    // The file `name`, as the program's arguments name it.
    virtual void write_file(const std::string& name, const std::string& text) = 0;
    virtual std::string read_file(const std::string& name) = 0;
    // `original` patched with `diff` by the real patch, --fuzz=0; nothing
    // when there is no patch to run, or an error when patch fails.
    virtual std::optional<unified_patch::outcome> real_patch(const std::string& /*original*/,
                                                             const std::string& /*diff*/) {
        return std::nullopt;
    }
};

// Numbering rules to try every document under; a new option is a row.
struct rules_row {
    const char* name;
    std::vector<std::string> args;
};

inline const std::vector<rules_row>& rules_rows() {
    static const std::vector<rules_row> rows = {
        {"defined order", {}},
        {"line-start definitions", {"--definitions=line-start"}},
        {"cited order", {"--order=cited"}},
        {"line-start definitions, undefined kept", {"--definitions=line-start", "--keep-undefined"}},
        {"cited order, groups renumbered", {"--order=cited", "--renumber-groups"}},
    };
    return rows;
}

// Markers to write documents with; the option spelled in both its forms.
struct marker_row {
    const char* name;
    std::string marker;
    std::vector<std::string> args;
};

inline const std::vector<marker_row>& marker_rows() {
    static const std::vector<marker_row> rows = {
        {"default marker", "@footnotes:", {}},
        {"'## Notes' as two words", "## Notes", {"--marker", "## Notes"}},
        {"@notes: joined", "@notes:", {"--marker=@notes:"}},
    };
    return rows;
}

namespace detail {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return lines;
}

// A message about a place: "NAME:LINE:COL: SEVERITY: TEXT".
struct placed_message {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string severity;
    std::string text;
};

inline std::optional<placed_message> placed(const std::string& line, const std::string& name) {
    if (line.compare(0, name.size() + 1, name + ":") != 0)
        return std::nullopt;
    std::size_t at = name.size() + 1;
    auto number = [&](std::uint64_t& n) {
        const std::size_t from = at;
        n = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - from < 18)
            n = n * 10 + static_cast<std::uint64_t>(line[at++] - '0');
        return at > from;
    };
    placed_message m;
    if (!number(m.line) || line.compare(at, 1, ":") != 0)
        return std::nullopt;
    ++at;
    if (!number(m.column) || line.compare(at, 2, ": ") != 0)
        return std::nullopt;
    at += 2;
    for (const char* severity : {"warning", "error"}) {
        const std::string word = std::string(severity) + ": ";
        if (line.compare(at, word.size(), word) == 0) {
            m.severity = severity;
            m.text = line.substr(at + word.size());
            return m;
        }
    }
    return std::nullopt;
}

// Whether `line` of standard error is a warning about the file `name`.
inline bool is_warning(const std::string& line, const std::string& name) {
    if (const auto m = placed(line, name))
        return m->severity == "warning";
    const std::string unplaced = "renumber-footnotes: " + name + ": warning: ";
    return line.compare(0, unplaced.size(), unplaced) == 0;
}

inline std::string without_warnings(const std::string& err, const std::string& name) {
    std::string kept;
    for (const auto& line : lines_of(err))
        if (!is_warning(line, name))
            kept += line + "\n";
    return kept;
}

inline bool has_warning(const std::string& err, const std::string& name) {
    const auto lines = lines_of(err);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return is_warning(l, name); });
}

// "LINE:COL: SEVERITY" of each message about a place, without its words,
// which may say what the mode does about it.
inline std::vector<std::string> places(const std::string& err, const std::string& name) {
    std::vector<std::string> kept;
    for (const auto& line : lines_of(err))
        if (const auto m = placed(line, name))
            kept.push_back(std::to_string(m->line) + ":" + std::to_string(m->column) + ": " + m->severity);
    return kept;
}

inline std::string without_zeros(std::string digits) {
    const std::size_t nonzero = digits.find_first_not_of('0');
    return nonzero == std::string::npos ? "0" : digits.substr(nonzero);
}

// Why the place `m` names is not what its message is about, or nothing.
inline std::optional<std::string> misplaced(const placed_message& m, const std::string& doc) {
    if (m.line == 0 || m.column == 0)
        return "lines and columns count from 1";
    std::uint64_t line_start = 0;
    for (std::uint64_t l = 1; l < m.line; ++l) {
        const std::size_t lf = doc.find('\n', line_start);
        if (lf == std::string::npos)
            return "the document has no line " + std::to_string(m.line);
        line_start = lf + 1;
    }
    const std::uint64_t offset = line_start + m.column - 1;
    const std::size_t line_end = std::min(doc.find('\n', line_start), doc.size());
    if (offset >= line_end)
        return "line " + std::to_string(m.line) + " has no column " + std::to_string(m.column);
    // The subject: the first quoted text or bracketed number of the message.
    const std::size_t quote = m.text.find('"');
    std::size_t bracket = m.text.find('[');
    while (bracket != std::string::npos &&
           (bracket + 1 >= m.text.size() || m.text[bracket + 1] < '0' || m.text[bracket + 1] > '9'))
        bracket = m.text.find('[', bracket + 1);
    if (quote != std::string::npos && (bracket == std::string::npos || quote < bracket)) {
        const std::size_t close = m.text.find('"', quote + 1);
        std::string quoted = m.text.substr(quote + 1, close - quote - 1);
        // A text cut short ends in "...": what stands there begins so.
        if (quoted.size() > 3 && quoted.compare(quoted.size() - 3, 3, "...") == 0)
            quoted.resize(quoted.size() - 3);
        // Control bytes and bytes of no character are said as \ooo.
        std::string bytes;
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 3 < quoted.size() && quoted[i + 1] >= '0' && quoted[i + 1] <= '3' &&
                quoted[i + 2] >= '0' && quoted[i + 2] <= '7' && quoted[i + 3] >= '0' &&
                quoted[i + 3] <= '7') {
                bytes += static_cast<char>((quoted[i + 1] - '0') * 64 + (quoted[i + 2] - '0') * 8 +
                                           (quoted[i + 3] - '0'));
                i += 3;
            } else {
                bytes += quoted[i];
            }
        }
        if (doc.compare(offset, quoted.size(), quoted) != 0 && doc.compare(offset, bytes.size(), bytes) != 0)
            return "\"" + quoted + "\" does not stand there";
    } else if (bracket != std::string::npos) {
        // A reference "[N]", or a group of several numbers that holds N.
        const std::size_t digits_end = m.text.find_first_not_of("0123456789", bracket + 1);
        const std::string said = without_zeros(m.text.substr(bracket + 1, digits_end - bracket - 1));
        const std::size_t close = doc.find(']', offset);
        // Numbers of up to 18 digits compare as numbers, for ranges.
        auto value = [](const std::string& digits) {
            return digits.size() > 18 ? ~0ull : std::stoull(digits);
        };
        bool found = false;
        if (doc[offset] == '[' && close != std::string::npos && close - offset < 1024) {
            std::optional<std::uint64_t> previous;
            bool range = false; // the previous number and this one are joined by a dash
            for (std::size_t at = offset + 1; at < close;) {
                const std::size_t end = std::min(doc.find_first_not_of("0123456789", at), close);
                if (end == at) {
                    range = range || doc[at] == '-' || doc.compare(at, 3, "\xe2\x80\x93") == 0;
                    range = range && doc[at] != ',';
                    ++at;
                    continue;
                }
                const std::string number = without_zeros(doc.substr(at, end - at));
                found = found || number == said ||
                        (range && previous && *previous <= value(said) && value(said) <= value(number));
                previous = value(number);
                range = false;
                at = end;
            }
        }
        if (!found)
            return "no reference [" + said + "] stands there";
    }
    return std::nullopt;
}

// The diff with the rest of each header line after its name cut: a
// header's time stamp is the file's, which a pipe does not have.
inline std::string without_header_times(const std::string& diff) {
    auto lines = lines_of(diff);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i < 2 && (line.rfind("--- ", 0) == 0 || line.rfind("+++ ", 0) == 0))
            line = line.substr(0, line.find('\t'));
        out += line + "\n";
    }
    return out;
}

} // namespace detail

// Checks every property above for `doc`, written to the file `name` (the
// program's arguments name it so), under `options`, which set `marker`.
// Returns what is broken, in words; empty when all holds. Leaves the file
// as -i wrote it.
inline std::vector<std::string> check_modes(program_runner& program, const std::string& doc,
                                            const std::vector<std::string>& options,
                                            const std::string& marker, const std::string& name) {
    using namespace detail;
    std::vector<std::string> broken;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            broken.push_back(what);
    };
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = options;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    auto show = [](const run_result& r) {
        return " (status " + std::to_string(r.status) + ", standard error: " + r.err + ")";
    };
    const std::string stdin_name = "--stdin-filename=" + name;

    program.write_file(name, doc);
    const run_result printed = program.run(with({name}), std::nullopt);
    const run_result piped = program.run(with({stdin_name}), doc);
    const run_result quiet = program.run(with({"-q", name}), std::nullopt);
    const run_result check = program.run(with({"-c", name}), std::nullopt);
    const run_result strict_check = program.run(with({"--strict", "-c", name}), std::nullopt);
    const run_result diff = program.run(with({"-d", name}), std::nullopt);
    const run_result diff_piped = program.run(with({"-d", stdin_name, "-"}), doc);
    expect(program.read_file(name) == doc, "standard output, -c or -d changed the file");
    const run_result in_place = program.run(with({"-i", name}), std::nullopt);
    const std::string written = program.read_file(name);
    const bool rewrote = written != doc;
    const bool has_marker = doc.find(marker) != std::string::npos;

    expect(printed.status <= 2 && in_place.status <= 1 && check.status <= 2 && diff.status <= 2,
           "an exit status out of the table: " + std::to_string(printed.status) + " " +
               std::to_string(in_place.status) + " " + std::to_string(check.status) + " " +
               std::to_string(diff.status));
    expect(printed.status == 0 || printed.out.empty(), "a failure on standard output wrote output");
    expect(check.out.empty() && strict_check.out.empty(), "-c wrote to standard output");
    expect(in_place.out.empty(), "-i wrote to standard output");
    expect(in_place.status == 0 || !rewrote, "-i failed, yet changed the file" + show(in_place));

    // (a)
    if (in_place.status == 0 && (rewrote || has_marker)) {
        expect(printed.status == 0, "-i succeeded, standard output failed" + show(printed));
        expect(printed.out == written, "standard output is not what -i wrote");
    }
    expect(printed.status == 0 || in_place.status != 0, "standard output failed, -i succeeded");
    // (b)
    const bool left_alone = in_place.status == 0 && !rewrote;
    expect((check.status == 0) == left_alone,
           "-c exits " + std::to_string(check.status) + " where -i exits " + std::to_string(in_place.status) +
               (rewrote ? " and rewrites" : " and leaves the file") + show(check));
    expect(!rewrote || check.status == 1, "-i rewrote, -c exits " + std::to_string(check.status));
    // (c)
    expect(diff.status == check.status,
           "-d exits " + std::to_string(diff.status) + ", -c " + std::to_string(check.status) + show(diff));
    expect(diff.out.empty() == !(in_place.status == 0 && rewrote),
           diff.out.empty() ? "-i rewrote, -d wrote no diff" : "-d wrote a diff, -i did not rewrite");
    if (!diff.out.empty() && rewrote) {
        const unified_patch::outcome patched = unified_patch::apply(doc, diff.out, name);
        expect(patched.text.has_value(),
               "the diff does not apply strictly: " + patched.error + "\n" + diff.out);
        expect(!patched.text || *patched.text == written, "the diff applied gives other text than -i wrote");
        if (const auto real = program.real_patch(doc, diff.out)) {
            expect(real->text.has_value(), "patch --fuzz=0 refused the diff: " + real->error);
            expect(!real->text || *real->text == written, "patch --fuzz=0 gives other text than -i wrote");
        }
    }
    const auto rewriting_places = places(check.err, name);
    expect(places(diff.err, name) == rewriting_places && places(in_place.err, name) == rewriting_places,
           "-c, -d and -i say different things about places:\n" + check.err + diff.err + in_place.err);
    // (d)
    if (in_place.status == 0 && rewrote) {
        const run_result again = program.run(with({"-i", name}), std::nullopt);
        expect(again.status == 0 && program.read_file(name) == written,
               "a second -i changes the file or fails" + show(again));
        const run_result check_again = program.run(with({"-c", name}), std::nullopt);
        expect(check_again.status == 0, "-c does not pass what -i wrote" + show(check_again));
    }
    // (e)
    expect(piped.status == printed.status && piped.out == printed.out && piped.err == printed.err,
           "a pipe gives other bytes or messages than the file" + show(piped) + show(printed));
    expect(diff_piped.status == diff.status && diff_piped.err == diff.err &&
               without_header_times(diff_piped.out) == without_header_times(diff.out),
           "-d of a pipe gives another diff or messages than of the file" + show(diff_piped));
    // (f)
    for (const run_result* r : {&printed, &check, &in_place})
        for (const auto& line : lines_of(r->err))
            if (const auto m = placed(line, name))
                if (const auto why = misplaced(*m, doc))
                    broken.push_back("\"" + line + "\": " + *why);
    // -q and --strict.
    expect(quiet.status == printed.status && quiet.out == printed.out &&
               quiet.err == without_warnings(printed.err, name),
           "-q did more than drop the warnings" + show(quiet));
    if (check.status == 2)
        expect(strict_check.status == 2, "--strict -c does not fail as -c does" + show(strict_check));
    else if (has_warning(check.err, name))
        expect(strict_check.status == 1, "--strict -c passes a warning" + show(strict_check));
    else
        expect(strict_check.status == check.status && places(strict_check.err, name) == rewriting_places,
               "--strict changed -c without a warning" + show(strict_check));
    return broken;
}

} // namespace mode_properties
