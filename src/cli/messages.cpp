/*
 * Turns findings about a document into the sentences a user reads, and into one line saying why a
 * run stops. One table ties each kind of finding to its code, severities, sentence function and
 * refusal, and says which offsets of the finding matter; every judgement goes through it. Offsets
 * become lines by going through the document in ascending order. messages_about builds finished
 * messages, whereas document_messages keeps the findings, counts errors and resolves lines in its
 * constructor, and words each sentence only in report. The run's strict, quiet and rewriting
 * settings decide what is said and how gravely.
 */
#include "messages.hpp"

#include <algorithm>
#include <istream>
#include <iterator>
#include <optional>
#include <utility>

namespace {

// Follows the word "cited" in the sentences below: 1 gives "once", 3 gives "3 times", and 0 would
// give "0 times".
std::string times(std::uint32_t n) {
    return n == 1 ? "once" : std::to_string(n) + " times";
}

std::string bracketed(std::uint32_t n) {
    return "[" + std::to_string(n) + "]";
}

// What a sentence may use beside its finding: the run, and the line of the
// finding's other place where the kind names one.
struct context {
    // Held by reference, so a context must not outlive the run it was made from. Both loops that
    // build one make it afresh for each finding.
    const judging& run;
    // Set to 0 where the kind's row has names_other_place false, so a sentence may print it only
    // if its row sets that flag.
    std::uint64_t other_line;
};

std::string marker_of(const context& c) {
    return "\"" + c.run.rules.marker + "\"";
}

std::string unnumbered(const finding& f, const context& c) {
    // The one that comes by the hundred: built in place.
    std::string text;
    // The reserve covers the fixed words and ordinary numbers, so the appends need no second
    // allocation: for [12] cited 3 times they take 83 characters beside the marker. It is no
    // limit, and a longer text still fits by growing.
    text.reserve(96 + c.run.rules.marker.size());
    text.append("footnote ").append(bracketed(f.number)).append(" has no definition after the \"");
    // When rewriting, this kind is an error, so the sentence makes no claim about [0] being
    // written. When printing it is a warning, and the reader is told what stands in the output.
    text.append(c.run.rules.marker).append(c.run.rewriting ? "\" marker" : "\" marker: written as [0]");
    text.append(" (cited ").append(times(f.count)).append(")");
    return text;
}

std::string kept_undefined(const finding& f, const context& c) {
    return "footnote " + bracketed(f.number) + " has no definition after the " + marker_of(c) +
           " marker: left as written (cited " + times(f.count) + ")";
}

// Here f.number is the undefined reference and f.other_number the old number of the note that
// takes it. With number 3 and other_number 7, an undefined [3] stays in the text while note [7]
// becomes 3, so the old [3] would cite that note.
std::string kept_collides(const finding& f, const context& c) {
    return "footnote " + bracketed(f.number) + " has no definition and is left as written, but note " +
           bracketed(f.other_number) + " is " + (c.run.rewriting ? "to be " : "") + "numbered " +
           std::to_string(f.number) + ": these citations " + (c.run.rewriting ? "would point" : "point") +
           " at that note; define " + bracketed(f.number) + " or write it without brackets";
}

std::string lost_reference(const finding& f, const context& c) {
    // f.new_number is the number the reference takes when it is read as a definition. Both tenses
    // of the sentence below use it: "would take" when rewriting, "took" when printing.
    const std::string took = std::to_string(f.new_number);
    return "reference " + bracketed(f.number) +
           " in the footnote section does not begin a line and is cited nowhere before it: " +
           (c.run.rewriting
                ? "as a definition it would take a number of its own (" + took + ") and lose its text"
                : "it took a number of its own (" + took + ") as a definition does, and lost its text") +
           "; with --definitions=line-start --keep-undefined it stays as written";
}

// Differs from lost_reference in that the number has a definition elsewhere. The sentence can
// therefore name that definition's line through c.other_line, which is why this kind's row sets
// names_other_place and the other's does not.
std::string cross_reference(const finding& f, const context& c) {
    const std::string took = std::to_string(f.new_number);
    return "reference " + bracketed(f.number) + " in the footnote section does not begin a line: " +
           (c.run.rewriting ? "as a definition it would take a number of its own (" + took +
                                  ") and put the notes out of order"
                            : "it took a number of its own (" + took +
                                  ") as a definition does, and moved the notes after it") +
           "; footnote " + bracketed(f.number) + " is defined at line " + std::to_string(c.other_line) +
           ", and --definitions=line-start reads this as a citation of it";
}

std::string defined_again(const finding& f, const context& c) {
    // The beginning shared by both endings. f.count is the number of definitions, not of citations
    // as in the sentences that say "cited", and c.other_line is the line of the first one, while
    // the finding itself is placed at the last.
    const std::string start = "footnote " + bracketed(f.number) + " is defined " + std::to_string(f.count) +
                              " times, first at line " + std::to_string(c.other_line) + ": ";
    // The advice to renumber by hand is given only here, where the finding is an error and stops
    // the run. When printing, the sentence just tells where the citations now point.
    if (c.run.rewriting)
        return start + "its citations would all point to this last definition, numbered " +
               std::to_string(f.new_number) + ", and the others to none; give each note a number of its own";
    return start + "its citations point to this last definition, numbered " + std::to_string(f.new_number);
}

// States the same facts as defined_again but has no form for rewriting, since its row makes it an
// error in both modes.
std::string ambiguous_definition(const finding& f, const context& c) {
    return "footnote " + bracketed(f.number) + " is defined " + std::to_string(f.count) +
           " times, first at line " + std::to_string(c.other_line) +
           ": which text its citations mean is ambiguous";
}

std::string never_cited(const finding& f, const context& c) {
    // By the default rule every reference in the section is a definition,
    // so a note can be cited only before it.
    std::string text =
        "footnote " + bracketed(f.number) + " is defined but never cited" +
        (c.run.rules.line_start_definitions || c.run.rules.cited_order ? ""
                                                                       : " outside the footnote section");
    // A bracketed number of a note's text that a wrapped line put at the
    // start of a line reads as such a definition: renumbering would lose
    // its digits.
    if (c.run.rewriting)
        text += ": renumbering would write another number in its place; cite it or take it out, and if it is "
                "text of the note above that begins a line (a year), join it to that line";
    // When printing, the text ends without advice: the finding is then a warning unless the run is
    // strict, and nothing in the document itself is replaced.
    return text;
}

// c.other_line is where the footnote section began, that is the first marker, while the finding's
// own place is the second one. The hint about --chapter is dropped when a chapter rule is already
// set.
std::string second_marker(const finding&, const context& c) {
    // A book whose chapters each keep their notes has a marker in each.
    return "a second " + marker_of(c) + " marker starts nothing: the footnote section began at line " +
           std::to_string(c.other_line) +
           (c.run.rules.chapter.empty()
                ? "; where each chapter has notes of its own, number them with --chapter"
                : "");
}

// The option is suggested only while it is off. With it on, a group that still arrives here was
// left alone for another reason, and naming the option again would not help.
std::string grouped_reference(const finding& f, const context& c) {
    return "\"" + f.text +
           "\" holds several numbers and is not renumbered; give each note brackets of its own" +
           (c.run.rules.renumber_groups ? "" : ", or renumber such groups with --renumber-groups");
}

// An empty f.new_text means there is no renumbered form to offer, so the first sentence advises
// changing the bracket by hand. Otherwise new_text is what the bracket would become with the
// option on, and it is quoted beside the old text.
std::string stale_group(const finding& f, const context&) {
    if (f.new_text.empty())
        return "\"" + f.text +
               "\" names no note, but renumbered notes take numbers it holds: it would then name them; "
               "write it without brackets, or mend its numbers";
    return "\"" + f.text +
           "\" is not renumbered and would then name other notes: with --renumber-groups it reads \"" +
           f.new_text + "\"";
}

std::string cut_reference(const finding&, const context& c) {
    // What such a bracket names cannot be told: a group of notes cut short
    // would name others once they are renumbered.
    return std::string("a bracket that starts like a reference runs past 512 bytes and is none: a reference "
                       "holds at most 510 digits") +
           (c.run.rewriting
                ? ", and a group of notes at most 512 bytes; split it, or give its notes brackets "
                  "of their own"
                : "");
}

std::string unreadable_group(const finding& f, const context&) {
    return "\"" + f.text +
           "\" is no list of notes (a range that runs backwards or spans more than 1024 numbers, a 0, two "
           "ranges joined), and notes it may name are renumbered: it would then name others; write it as a "
           "list or a range of notes, or give each note brackets of its own";
}

std::string long_group(const finding& f, const context&) {
    return "\"" + f.text +
           "\" renumbered would run past the 512 bytes a bracket holds and no longer be read as a group; "
           "split it, or give its notes brackets of their own";
}

// The order of the tests matters: rewriting is asked first, because then the document is left
// unchanged whatever keep_undefined says. Only when printing does that rule choose between the
// written form and [0].
std::string no_marker(const finding&, const context& c) {
    return "no " + marker_of(c) + " marker: " +
           (c.run.rewriting              ? "left unchanged"
            : c.run.rules.keep_undefined ? "every reference is left as written"
                                         : "every reference is written as [0]");
}

std::string near_miss(const finding& f, const context& c) {
    return "\"" + f.text + "\" is not the marker " + marker_of(c);
}

std::string chapter_without_marker(const finding&, const context& c) {
    const bool kept = c.run.rules.keep_undefined;
    // The inner std::string lets the advice be joined to whichever literal was chosen, and gives
    // the whole conditional the type std::string, to which the two printing literals convert.
    return "this chapter has references and no " + marker_of(c) + " marker of its own: " +
           (c.run.rewriting ? std::string(kept ? "each of them would be left as written, citing no note"
                                               : "each of them would be written as [0]") +
                                  "; give the chapter its notes"
            : kept ? "each of them is left as written"
                   : "each of them is written as [0]");
}

// 4294967295 is the largest value of an unsigned 32-bit number, the type these numbers are passed
// in. f.other_number is the number given to the first note, so the reader can see which starting
// value led past the end.
std::string numbers_overflow(const finding& f, const context&) {
    return "this note would take a number past 4294967295 (the first note takes " +
           std::to_string(f.other_number) + ")";
}

// c.other_line is the line of the last note, the one that the trailing text is read as part of,
// and f.text is an excerpt for recognising that text.
std::string trailing_text_moves(const finding& f, const context& c) {
    return "\"" + f.text + "\" after a blank line is read as part of the last note, at line " +
           std::to_string(c.other_line) +
           ", and moves with it among the notes; indent it if it belongs to the note, or put it before the " +
           marker_of(c) + " marker";
}

std::string markdown_like(const finding& f, const context& c) {
    return "\"" + f.text + "\" looks like a Markdown footnote and there is no \"" + c.run.rules.marker +
           "\" marker: for Markdown footnotes, use --syntax=markdown";
}

std::string undefined_note(const finding& f, const context&) {
    return "\"" + f.text +
           "\" has no footnote definition: left as it is, a renderer shows it as text (cited " +
           times(f.count) + ")";
}

// The line named is that of the note whose new label equals this text, not of any definition of
// the text itself, since it has none. The doubled backslash prints as a single one, put directly
// before the label.
std::string label_taken(const finding& f, const context& c) {
    return "\"" + f.text + "\" has no footnote definition, and the note defined at line " +
           std::to_string(c.other_line) + " is renumbered to its label: " +
           (c.run.rewriting ? "it would become a citation of that note"
                            : "written as it is, it now cites that note") +
           "; define it, or write it as \\" + f.text + " to keep it as text";
}

// This is the harmless half of a pair: it stays a warning when rewriting. When the note that the
// number names is itself renumbered, wrapped_label_renumbered is used instead, which is then an
// error and also gives that note's line.
std::string label_across_lines(const finding& f, const context&) {
    return "\"" + f.text +
           "\" runs over a line break, where a renderer reckons its label from its brackets' columns, not "
           "as written: join its lines to cite a note";
}

std::string wrapped_label_renumbered(const finding& f, const context& c) {
    return "\"" + f.text +
           "\" runs over a line break, where a renderer reckons its label from its brackets' columns, not "
           "as written, and the note its number names changes with the renumbering (defined at line " +
           std::to_string(c.other_line) + "): join its lines before renumbering";
}

// f.text is the old label and f.new_number the new one: with new_number 4 the clash is with a link
// label written [^4]. The clash comes from the renumbering, so the advice is to change the link
// and not the note.
std::string label_is_link(const finding& f, const context& c) {
    return "footnote " + f.text + " is renumbered to [^" + std::to_string(f.new_number) +
           "], which a link reference definition defines as a link label: " +
           (c.run.rewriting ? "its citations would become links" : "written so, its citations are links") +
           "; give that link another label";
}

std::string label_defined_again(const finding& f, const context& c) {
    return "footnote " + f.text + " is defined " + std::to_string(f.count) + " times, first at line " +
           std::to_string(c.other_line) +
           ": renderers use the first, which its citations may not mean; give each note a label of its own";
}

// Not an error in either mode unless the run is strict, as the note is kept: f.new_number tells
// where it ends up, behind the cited ones.
std::string uncited_note(const finding& f, const context&) {
    return "footnote " + f.text + " is cited nowhere, and renderers leave it out; it is kept as note " +
           std::to_string(f.new_number) + ", after the cited ones";
}

std::string order_unsettled(const finding&, const context&) {
    return "the notes of this run of definitions are first cited by each other, so that no sorted order "
           "of them holds: they keep the order they stand in";
}

// `one` carries its own article and `many` begins with a space, because the number is put directly
// before it: 1 gives "a footnote has", 3 gives "3 footnotes have". A 0 would take the plural form,
// but refusal_of skips kinds without errors.
std::string plural(std::size_t n, const char* one, const char* many) {
    return n == 1 ? one : std::to_string(n) + many;
}

// Every kind of finding: its stable code, how grave it is when the document is written to
// standard output and when it is rewritten (or checked, or diffed), whether
// it is about a place, whether its words name the line of a second place,
// its words, and for an error, why the run stops, said once for all the
// findings of the kind.
struct kind_row {
    finding::kind_type kind;
    const char* code; // stable, for tools that read diagnostics
    // Used when run.rewriting is false; the next field when it is true. A strict run uses neither,
    // see severity_of.
    severity printing;
    severity rewriting;
    // When true, f.offset is resolved to a position and the message is reported there. When false,
    // the message is reported for the document as a whole.
    bool placed;
    // When true, f.other_offset must be a real offset, as it is looked up in the document. The
    // words can then print c.other_line, which is otherwise 0.
    bool names_other_place;
    // A plain function pointer, as is the next field, so the lambdas in the table must capture
    // nothing.
    std::string (*words)(const finding&, const context&);
    // Receives the number of errors of this kind, at least 1. An empty result adds nothing to the
    // refusal.
    std::string (*refusal)(std::size_t count);
};

// Short names that keep the table readable; the functions after it use `error` too.
constexpr severity warning = severity::warning;
constexpr severity error = severity::error;

// For kinds that are warnings in both modes. A strict run does count them as errors, yet they
// still add no words, so a refusal may be empty although any_error is true: ask any_error, not the
// text, whether a run must stop.
std::string no_refusal(std::size_t) {
    return {};
}

// Rows are found by their kind and not by position, so they need not follow the order of the
// enumeration. Their order does show in one place: refusal_of joins its reasons in it.
const kind_row rows[] = {
    {finding::unnumbered, "undefined-footnote", warning, error, true, false, unnumbered,
     [](std::size_t n) { return plural(n, "a footnote has", " footnotes have") + " no definition"; }},
    {finding::kept_undefined, "kept-undefined", warning, warning, true, false, kept_undefined, no_refusal},
    {finding::kept_collides, "kept-collides", warning, error, true, false, kept_collides,
     [](std::size_t n) {
         return plural(n, "a reference", " references") + " left as written would point at another note";
     }},
    {finding::lost_reference, "lost-reference", warning, error, true, false, lost_reference,
     [](std::size_t n) {
         return n == 1 ? std::string("a bracketed number in the notes would lose its text")
                       : std::to_string(n) + " bracketed numbers in the notes would lose their text";
     }},
    {finding::cross_reference, "cross-reference", warning, error, true, true, cross_reference,
     [](std::size_t n) {
         return plural(n, "a cross-reference", " cross-references") +
                " between notes would put them out of order";
     }},
    {finding::defined_again, "defined-again", warning, error, true, true, defined_again,
     [](std::size_t n) {
         return plural(n, "a footnote number is", " footnote numbers are") + " defined more than once";
     }},
    {finding::ambiguous_definition, "ambiguous-definition", error, error, true, true, ambiguous_definition,
     [](std::size_t) {
         return std::string("--order=cited cannot move a footnote that is defined more than once");
     }},
    {finding::never_cited, "never-cited", warning, error, true, false, never_cited,
     [](std::size_t n) { return plural(n, "a footnote is", " footnotes are") + " defined but never cited"; }},
    {finding::second_marker, "second-marker", warning, warning, true, true, second_marker, no_refusal},
    {finding::grouped_reference, "grouped-reference", warning, warning, true, false, grouped_reference,
     no_refusal},
    {finding::stale_group, "stale-group", warning, error, true, false, stale_group,
     [](std::size_t n) {
         return plural(n, "a grouped citation", " grouped citations") + " would name other notes";
     }},
    {finding::cut_reference, "cut-reference", warning, error, true, false, cut_reference,
     [](std::size_t n) {
         return plural(n, "a bracket runs", " brackets run") +
                " past 512 bytes: what it names cannot be told";
     }},
    {finding::no_marker, "no-marker", warning, warning, false, false, no_marker, no_refusal},
    {finding::near_miss, "near-miss", warning, warning, true, false, near_miss, no_refusal},
    {finding::chapter_without_marker, "chapter-without-marker", warning, error, true, false,
     chapter_without_marker,
     [](std::size_t n) {
         return plural(n, "a chapter has", " chapters have") + " references and no marker";
     }},
    {finding::numbers_overflow, "numbers-overflow", error, error, true, false, numbers_overflow,
     [](std::size_t) { return std::string("footnote numbers would pass 4294967295"); }},
    {finding::trailing_text_moves, "trailing-text-moves", warning, error, true, true, trailing_text_moves,
     [](std::size_t) { return std::string("text after the notes would move with the last of them"); }},
    {finding::unreadable_group, "unreadable-group", warning, error, true, false, unreadable_group,
     [](std::size_t n) {
         return plural(n, "a bracket of numbers", " brackets of numbers") +
                " that is no list of notes would name others";
     }},
    {finding::long_group, "long-group", warning, error, true, false, long_group,
     [](std::size_t n) {
         return plural(n, "a grouped citation", " grouped citations") + " would grow past 512 bytes";
     }},
    {finding::markdown_like, "markdown-like", warning, warning, true, false, markdown_like, no_refusal},
    {finding::undefined_note, "undefined-note", warning, warning, true, false, undefined_note, no_refusal},
    {finding::label_taken, "label-taken", warning, error, true, true, label_taken,
     [](std::size_t n) {
         return n == 1
                    ? std::string("a citation of no note would become a citation of a renumbered note")
                    : std::to_string(n) + " citations of no note would become citations of renumbered notes";
     }},
    {finding::label_defined_again, "label-defined-again", warning, error, true, true, label_defined_again,
     [](std::size_t n) {
         return plural(n, "a footnote label is", " footnote labels are") + " defined more than once";
     }},
    {finding::uncited_note, "uncited-note", warning, warning, true, false, uncited_note, no_refusal},
    {finding::order_unsettled, "order-unsettled", warning, warning, true, false, order_unsettled, no_refusal},
    {finding::label_is_link, "label-is-link", warning, error, true, false, label_is_link,
     [](std::size_t n) {
         return plural(n, "a renumbered note would take a label", " renumbered notes would take labels") +
                " that a link reference definition defines";
     }},
    {finding::label_across_lines, "label-across-lines", warning, warning, true, false, label_across_lines,
     no_refusal},
    {finding::wrapped_label_renumbered, "wrapped-label-renumbered", warning, error, true, true,
     wrapped_label_renumbered,
     [](std::size_t n) {
         return plural(n, "a citation over a line break names", " citations over line breaks name") +
                " a note the renumbering changes";
     }},
};
// This compares counts only. A kind listed twice would hide one left out, so a new kind needs
// exactly one row of its own.
static_assert(std::size(rows) == finding::kind_count, "a row for every kind of finding");

const kind_row& row_of(finding::kind_type kind) {
    // The result is dereferenced without a test against the end, which holds as long as each kind
    // has its row. The search is linear, over a table of a few dozen rows.
    return *std::find_if(std::begin(rows), std::end(rows), [&](const kind_row& r) { return r.kind == kind; });
}

// The refusal of errors counted by kind, errors_of(kind).
template <class Count>
std::string refusal_of(const Count& errors_of) {
    // Two undefined footnotes and one uncited definition give "2 footnotes have no definition; a
    // footnote is defined but never cited". The argument is a callable, so that document_messages
    // can hand in stored counts and the function over messages can count on demand.
    std::string why;
    for (const auto& r : rows) {
        const std::size_t n = errors_of(r.kind);
        if (n == 0)
            continue;
        const std::string reason = r.refusal(n);
        // Tested before the separator is added, so that a kind without words leaves no stray "; "
        // in the line.
        if (reason.empty())
            continue;
        if (!why.empty())
            why += "; ";
        why += reason;
    }
    return why;
}

} // namespace

const char* code_of(finding::kind_type kind) {
    return row_of(kind).code;
}

severity severity_of(finding::kind_type kind, const judging& run) {
    // Strict comes before the table and raises every kind, even those that are warnings in both
    // modes. Since quiet drops only what is not an error, a run that is both strict and quiet
    // still says everything.
    if (run.strict)
        return error;
    return run.rewriting ? row_of(kind).rewriting : row_of(kind).printing;
}

finding_kinds kinds_to_find(const judging& run) {
    finding_kinds kinds;
    // Uses the same test as messages_about and is_said. A change to one of them needs the same
    // change in the others, or findings would be sought and then dropped, or wanted and not
    // sought.
    for (const auto& r : rows)
        kinds[r.kind] = !run.quiet || severity_of(r.kind, run) == error;
    return kinds;
}

std::vector<document_message> messages_about(const std::vector<finding>& found, const judging& run,
                                             std::istream& document) {
    // Pointers into `found`, kept in its order; they stay valid because the list is not changed
    // during the call. The messages come out in this order too, whatever the order of the offsets.
    std::vector<const finding*> said;
    for (const auto& f : found)
        if (!run.quiet || severity_of(f.kind, run) == error)
            said.push_back(&f);
    // Each message's place, and the lines some name beside it, in one read.
    std::vector<std::uint64_t> offsets;
    for (const finding* f : said) {
        if (row_of(f->kind).placed)
            offsets.push_back(f->offset);
        if (row_of(f->kind).names_other_place)
            offsets.push_back(f->other_offset);
    }
    // Sorting and removing duplicates lets one pass over the document answer all lookups, and lets
    // an offset's index here serve as its index in `places`. Offsets 40, 12, 40 become 12, 40, so
    // place(40) reads places[1].
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // With nothing to look up, the document is not read.
    const std::vector<text_position> places =
        offsets.empty() ? std::vector<text_position>{} : positions_of(document, offsets);
    // May be asked only for offsets collected above: for another one the search would yield a
    // neighbour's position or an index past the end. The calls below test the same two flags as
    // the collecting loop.
    auto place = [&](std::uint64_t offset) {
        return places[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) -
                                               offsets.begin())];
    };
    std::vector<document_message> messages;
    messages.reserve(said.size());
    for (const finding* f : said) {
        const kind_row& row = row_of(f->kind);
        const context c{run, row.names_other_place ? place(f->other_offset).line : 0};
        // std::optional is spelled out so that both arms of the conditional have a common type
        // with std::nullopt. The plain f->offset is stored for unplaced kinds as well, where the
        // empty position tells that it is not to be shown.
        messages.push_back({f->kind, row.placed ? std::optional(place(f->offset)) : std::nullopt,
                            severity_of(f->kind, run), row.words(*f, c), f->offset,
                            row.names_other_place ? std::optional(f->other_offset) : std::nullopt});
    }
    return messages;
}

// Chooses between two ways of finding positions. Many findings already in order of place are left
// for report to resolve as it goes, and only the second lines are stored here; otherwise all
// positions are read now. In both cases other_lines gets one entry for each said finding that
// names a second place, in the order of `found`, which report counts on.
document_messages::document_messages(finding_list found_, const judging& run_, std::istream& document)
    : found(std::move(found_)), run(run_), errors(finding::kind_count, 0) {
    // The other places, walked in order of their offsets.
    std::vector<std::uint32_t> naming;
    // The order is judged only over findings that are said and placed, as report asks the walker
    // for no others. Equal offsets count as in order.
    std::uint64_t last_place = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!is_said(i))
            continue;
        ++said;
        const finding::kind_type kind = found.kind(i);
        if (severity_of(kind, run) == error)
            ++errors[kind];
        const kind_row& row = row_of(kind);
        // Keeps the index of the finding, not its offset, so the second lines can be put back in
        // finding order after they were looked up in another.
        if (row.names_other_place)
            naming.push_back(static_cast<std::uint32_t>(i));
        if (row.placed) {
            placed_in_order = placed_in_order && found.offset(i) >= last_place;
            last_place = found.offset(i);
        }
    }
    // Both conditions are needed: a walk in report works only if the places ascend, and it saves
    // storing a position per finding only when there are many. If no finding names a second place,
    // there is nothing to read yet.
    if (placed_in_order && said > at_once_limit) {
        if (naming.empty())
            return;
        // by_place holds positions in `naming`, sorted by the offset each one names, so the walker
        // is asked in ascending order while each line is stored at its original position. Second
        // offsets 90, 10, 50 give by_place 1, 2, 0, and other_lines[1] is filled first.
        std::vector<std::uint32_t> by_place(naming.size());
        for (std::uint32_t k = 0; k < by_place.size(); ++k)
            by_place[k] = k;
        std::sort(by_place.begin(), by_place.end(), [&](std::uint32_t a, std::uint32_t b) {
            return found.other_offset(naming[a]) < found.other_offset(naming[b]);
        });
        other_lines.resize(naming.size());
        position_walker walker(document);
        for (const std::uint32_t k : by_place)
            other_lines[k] = walker.at(found.other_offset(naming[k])).line;
        return;
    }
    // Every place at once, in one reading.
    placed_in_order = false;
    // Own places and second places go into one list, so that a single reading of the document
    // serves both.
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (is_said(i) && row_of(found.kind(i)).placed)
            offsets.push_back(found.offset(i));
    for (const std::uint32_t i : naming)
        offsets.push_back(found.other_offset(i));
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::vector<text_position> at = positions_of(document, offsets);
    const auto place = [&](std::uint64_t offset) {
        return at[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) -
                                           offsets.begin())];
    };
    // One entry for each said and placed finding, repeated offsets included. report takes them
    // with a running count, so this loop must use the same test and the same order as the one
    // there.
    for (std::size_t i = 0; i < found.size(); ++i)
        if (is_said(i) && row_of(found.kind(i)).placed)
            places.push_back(place(found.offset(i)));
    for (const std::uint32_t i : naming)
        other_lines.push_back(place(found.other_offset(i)).line);
}

// The constructor and report both filter with this, and report's running counts match the stored
// lines only because the two agree.
bool document_messages::is_said(std::size_t at) const {
    return !run.quiet || severity_of(found.kind(at), run) == error;
}

// Errors are said even in a quiet run, so these counts leave none out.
bool document_messages::any_error() const {
    return std::any_of(errors.begin(), errors.end(), [](std::size_t n) { return n != 0; });
}

// Also true when there are no errors at all, so a caller who needs at least one error of this kind
// must ask any_error as well.
bool document_messages::errors_only_of(finding::kind_type kind) const {
    for (std::size_t k = 0; k < errors.size(); ++k)
        if (k != static_cast<std::size_t>(kind) && errors[k] != 0)
            return false;
    return true;
}

std::string document_messages::refusal() const {
    // errors is indexed by the value of the kind, which requires the kinds to run from 0 to
    // kind_count - 1.
    return refusal_of([&](finding::kind_type kind) { return errors[kind]; });
}

// The document must have the same content as the one given to the constructor, since the offsets
// are resolved against it here when the walk was put off. Otherwise the stored positions are used
// and the stream is not read.
void document_messages::report(const std::string& name, std::istream& document) const {
    // A document may draw an error at every note: written one at a time,
    // they would cost more than finding them.
    const messages_together together;
    // placed_in_order is true here only if the constructor left the places unresolved: it clears
    // the flag before filling `places`, even where the findings were in order but few. A walker
    // therefore exists exactly when `places` is empty by design.
    std::optional<position_walker> walker;
    if (placed_in_order)
        walker.emplace(document);
    // Running counts into other_lines and places. Each moves only for a finding whose row has the
    // matching flag, so they advance separately: an unplaced finding between two placed ones does
    // not shift the second one's position.
    std::size_t other = 0;
    std::size_t placed = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!is_said(i))
            continue;
        const finding f = found[i];
        const kind_row& row = row_of(f.kind);
        // The increment is inside the conditional, so a finding without a second place uses up no
        // entry.
        const context c{run, row.names_other_place ? other_lines[other++] : 0};
        const severity level = severity_of(f.kind, run);
        const std::string text = row.words(f, c);
        // Walker offsets ascend here because `found` is gone through in the order the constructor
        // tested. Kinds without a place fall to the branches below, which name the document only.
        if (row.placed)
            report_at(name, walker ? walker->at(f.offset) : places[placed++], level, text);
        else if (level == severity::error)
            report_error(name, text);
        else
            report_warning(name, text);
    }
}

bool any_error(const std::vector<document_message>& messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [](const document_message& m) { return m.level == severity::error; });
}

std::string refusal(const std::vector<document_message>& messages) {
    // Counts anew through all messages for each row of the table, unlike the member function,
    // which has its counts ready. Only messages whose level is error count, so warnings of the
    // same kind give no reason to stop.
    return refusal_of([&](finding::kind_type kind) {
        return static_cast<std::size_t>(
            std::count_if(messages.begin(), messages.end(),
                          [&](const document_message& m) { return m.kind == kind && m.level == error; }));
    });
}
