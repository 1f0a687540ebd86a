// What the program tells a writer about a document: each finding of the
// core in words, and how grave it is in the run at hand. A new kind of
// finding is a row of the table in messages.cpp.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "positions.hpp"
#include "renumber.hpp"
#include "report.hpp"

// The run a document's findings are judged for.
struct judging {
    // -i, -c, -d: the file is rewritten, or judged as if it were; what would
    // lose a footnote is an error, and the words say what -i does.
    bool rewriting = false;
    bool strict = false; // every warning is an error
    bool quiet = false;  // warnings are not said; errors are
    numbering_rules rules;
};

// A finding in words, at its place; about the whole document when there is
// none.
struct document_message {
    finding::kind_type kind;
    std::optional<text_position> at;
    severity level;
    std::string text;
    // The byte offsets of its finding, and of the other place its words
    // name, where they name one.
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> other_offset{};
};

// The severity of a finding of `kind` in `run`.
severity severity_of(finding::kind_type kind, const judging& run);

// A name for findings of `kind` that stays the same from release to
// release, for programs that tell kinds apart ("undefined-footnote").
const char* code_of(finding::kind_type kind);

// The kinds worth looking for in `run`: all of them, or under -q only those
// that are errors, so that nothing is found to be thrown away.
finding_kinds kinds_to_find(const judging& run);

// The findings that `run` says, in words and in their order, with the places
// found by reading `document` once: a reader of its own, standing at the
// document's first byte.
std::vector<document_message> messages_about(const std::vector<finding>& found, const judging& run,
                                             std::istream& document);

// The same for a document that may have millions of findings: each said is
// kept as the core packed it (40 bytes, and its texts), with the line of the
// other place it names (8 bytes more where it names one); its words and its
// place are made as it is written. The document is read once here, for the
// lines of the other places, where a message names one, and once more by
// report(); up to a few thousand messages have their places found here, in
// one reading.
class document_messages {
public:
    // `document` stands at the document's first byte.
    document_messages(finding_list found, const judging& run, std::istream& document);

    bool empty() const { return said == 0; }
    bool any_error() const;
    // Whether no message is an error of another kind than `kind`.
    bool errors_only_of(finding::kind_type kind) const;
    // As refusal() below.
    std::string refusal() const;
    // Writes them, about `name`, in order; `document` is read from its first
    // byte for their places. Throws input_changed_error where it holds no
    // longer what was indexed.
    void report(const std::string& name, std::istream& document) const;

private:
    bool is_said(std::size_t at) const;

    finding_list found;
    judging run;
    std::size_t said = 0;
    // The errors said, by kind.
    std::vector<std::size_t> errors;
    // The lines of the other places, in the order of the messages that name
    // one.
    std::vector<std::uint64_t> other_lines;
    // Where the places do not come in order (a document of chapters), or
    // the messages are few: each said message's place, found with the other
    // places in one reading, in order of the messages.
    std::vector<text_position> places;
    bool placed_in_order = true;
    // Up to this many messages, their places cost less than a second
    // reading of the document (at most 40 bytes each).
    static constexpr std::size_t at_once_limit = 16384;
};

// Whether any of `messages` is an error: the run then writes nothing.
bool any_error(const std::vector<document_message>& messages);

// Why a run whose `messages` hold errors writes nothing, in short: a phrase
// for each kind of error among them, in the order of the table. Empty when
// none of them has a reason of its own (only --strict made them errors).
std::string refusal(const std::vector<document_message>& messages);
