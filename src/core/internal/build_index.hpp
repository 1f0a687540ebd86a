// The indexing pass: called once per chunk, in file order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

#include "footnote.hpp"
#include "footnote_index.hpp"
#include "number_set.hpp"
#include "offset_list.hpp"
#include "rising_lists.hpp"

// Which references in the footnote section are definitions: all of them,
// or only those that begin a line (after optional blanks); the others are
// then citations like those in the text.
class input_buffer;

enum class definition_rule { any, line_start };

// What the indexing pass noticed, for findings and for numbering in the
// order of citation; every offset is that of a "[" (of the marker's "@" for
// markers). Filled cheaply: per distinct number, and per chunk only in the
// footnote section.
struct index_notes {
    // The first chunk that carries each number other than 0, in document
    // order; empty where they are not kept.
    citation_list first_citations;
    bool keep_first_citations = true;
    // Every marker, the one that starts the footnote section first.
    std::vector<std::uint64_t> markers;
    // A reference in the footnote section that does not begin a line (after
    // optional blanks) and is a definition all the same, and the number it
    // took.
    struct loose_reference {
        std::uint64_t offset;
        std::uint32_t number;
        std::uint32_t took;
    };
    std::vector<loose_reference> loose_references;
    bool keep_loose_references = true;
    // Each definition in document order: where its line starts (where its
    // "[" is when it begins no line), where its "[" is, and its chunk's
    // record.
    definition_list in_order;
    bool keep_definitions = true;
    // Whether a number is defined more than once.
    bool defined_again = false;
    // The document's size in bytes, and whether it ends in a line break.
    std::uint64_t document_size = 0;
    bool ends_in_line_break = true;
    // A bracket holding a list or range of numbers ([1,2], [3-5]), which is
    // no reference, and its chunk's record.
    struct grouped_reference {
        std::uint64_t offset;
        std::size_t record;
        std::string text;
    };
    std::vector<grouped_reference> grouped;
    // Numbers written with leading zeros ([007]) somewhere.
    number_set padded_numbers;
    // Brackets that start like a reference but run to the chunk limit: the
    // chunk ends before their "]", so they are none.
    std::vector<std::uint64_t> cut_references;
    bool keep_cut_references = true;
    // The first definition whose new number would pass 4294967295, if any.
    std::uint64_t overflow_offset = 0;
    bool overflowed = false;
};

// Where the marker text stands, [start, end) in bytes, when the marker holds
// a "[": its brackets are the marker's and never references.
struct byte_span {
    std::uint64_t start;
    std::uint64_t end;
};

class build_index {
public:
    // Keeps its own copy of the marker; the containers and the notes are the
    // caller's and must outlive every copy of the builder.
    // Definitions take the numbers from `first` on.
    build_index(const std::string& marker, offset_list* offsets, footnote_index* index, index_notes* notes,
                definition_rule rule = definition_rule::any, std::uint32_t first = 1);

    // Indexes one chunk. Throws footnote_number_error for a prefix above
    // 4294967295.
    void operator()(std::string_view chunk);

    // Indexes all that is left of `in` at once, as the chunks cut by
    // file_tokenizer would be one after the other, for a builder that has
    // seen nothing yet and a marker that holds no "[" (whose text then
    // never spans a "[") and ends in a byte that is no blank. The bytes between the chunks that start with
    // "[" and a digit are found 64 at a time and are recorded together, as records without a number of up to
    // text_record_limit bytes each; the records of all other chunks are those operator() makes.
    void index_all(input_buffer& in);
    static constexpr std::uint32_t text_record_limit = 4095;
    // For a builder that has seen nothing yet: the input it is given starts
    // at byte `at` of the document, where a chunk starts, and its offsets
    // count from there.
    void starts_at(std::uint64_t at) { offset = at; }
    // How many chunks ahead index_all() fetches entries, where the index is
    // too large for the cache.
    static constexpr std::size_t scout_distance = 64;

    // Whether this builder has seen the marker.
    bool found_marker() const { return in_footnotes; }

    // The places of the marker's text, in order, for a marker that holds a
    // "[": a chunk that starts within one has no reference prefix. The
    // spans must outlive every copy of the builder.
    void keep_marker_text(const std::vector<byte_span>* spans) { marker_spans = spans; }

private:
    // Whether the chunk holds the marker (or its end, the start having been
    // in the chunks before); the offset of each marker's start goes to the
    // notes.
    bool holds_marker(std::string_view chunk);
    // operator() for a chunk of which the caller knows whether it holds
    // the marker.
    void index_chunk(std::string_view chunk, bool holds);
    // The same, its prefix matched already.
    void index_chunk_matched(std::string_view chunk, std::size_t prefix, std::uint32_t number, bool holds);
    // The footnote section starts in a chunk without a prefix, which
    // index_all() records with the text around it.
    void enter_section();
    void note_section_chunk(std::uint32_t number, bool definition, const footnote& entry);
    void follow_lines(std::string_view chunk);
    void note_grouped(std::string_view chunk);
    void note_cut(std::string_view chunk);
    bool within_marker_text();
    // The size of the chunk's reference prefix, its value in `number`; 0
    // when the chunk has none.
    std::size_t match_prefix(std::string_view chunk, std::uint32_t& number);
    // The same for a text other than "[", digits without a leading zero and
    // "]", which the pattern judges.
    std::size_t match_other_prefix(std::string_view chunk, std::uint32_t& number);

    boost::regex pattern;
    // The last marker.size() - 1 bytes seen, so that a marker cut in two by
    // the chunk limit is still found in the chunk where it ends.
    std::string scratch;
    std::string marker;
    bool in_footnotes = false;
    definition_rule rule;
    std::uint32_t first;
    offset_list* offsets;
    footnote_index* index;
    // Kept between calls so that matching allocates nothing per chunk.
    boost::cmatch what;
    // Other prefix texts of up to 8 bytes ("[12a]", "[007]", "[1,2]"), zero
    // padded, and what the pattern made of them, at a slot chosen by the
    // text; a text that meets another in its slot takes it over, and the
    // other is judged again when it comes back.
    struct judged_text {
        std::uint64_t text; // 0: an empty slot, as no text starts with a NUL byte
        std::uint32_t number;
        bool matched;
    };
    static constexpr unsigned judged_bits = 10;
    std::vector<judged_text> judged_texts = std::vector<judged_text>(std::size_t{1} << judged_bits);
    index_notes* notes;
    const std::vector<byte_span>* marker_spans = nullptr;
    std::size_t next_span = 0;
    // Where the current chunk starts.
    std::uint64_t offset = 0;
    // Whether the current chunk starts a line, after optional blanks, and
    // where that line starts; kept in the footnote section where the rule
    // or the notes need it.
    bool at_line_start = false;
    std::uint64_t line_start = 0;
};
