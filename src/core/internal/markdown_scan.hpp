// The first pass over a Markdown document: its blocks read line by line as
// GitHub Flavored Markdown does, each paragraph's inline text searched for
// footnote references, and what the numbering needs kept as compact records.
// Memory grows with the references, the notes and the link labels, and with
// the paragraph being read (its text is held until it ends); never with the
// rest of the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Texts by number: each distinct text gets the next number from 0. The
// texts are kept once, in blocks of their own.
class key_table {
public:
    std::uint32_t intern(std::string_view text);
    // The number of `text`, or npos when it has none.
    std::uint32_t find(std::string_view text) const;
    std::size_t size() const { return texts.size(); }
    // The text of number `id`.
    std::string_view text(std::uint32_t id) const { return texts[id]; }
    static constexpr std::uint32_t npos = 0xFFFFFFFF;

private:
    std::string_view keep(std::string_view text);
    void add_short(std::uint64_t key, std::uint32_t id);

    // Texts of digits that write a number (no leading 0, nine digits at
    // most: most labels), by their value, while the values stay within a
    // small multiple of the texts kept: found without a hash or a probe of
    // memory at random. A text of digits past that goes to the tables
    // below, which are then looked in for digits too.
    std::vector<std::uint32_t> by_value;
    bool digits_elsewhere = false;

    // Texts of 1 to 7 bytes (most labels: "12", "intro") packed with their
    // length into a number, in an open-addressed table that is looked up
    // without hashing a string or following a node; 0 is an empty slot.
    struct short_slot {
        std::uint64_t key;
        std::uint32_t id;
    };
    std::vector<short_slot> short_ids;
    std::size_t short_count = 0;
    // The other texts.
    std::unordered_map<std::string_view, std::uint32_t> long_ids;
    std::vector<std::string_view> texts;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* block_end = nullptr;
    std::size_t block_left = 0;
};

// A footnote reference as the inline text has it: the offset of its "[",
// the text between "[^" and "]" (by number), and what follows its "]":
// 0 when no link label does (or an empty one, "[]"), otherwise one more
// than the number of the following label's key. Whether the reference is a
// citation, a link or literal text is known only once the whole document
// has been read (a link reference definition may come later).
struct markdown_reference {
    std::uint64_t bracket;
    std::uint32_t label;
    std::uint32_t follow;
};

// References in document order, packed as variable-length integers (the
// distance from the one before, the label, the follow): 3 to 5 bytes each in
// prose, kept in blocks so that growing never copies them.
class reference_list {
public:
    void push_back(const markdown_reference& r);
    std::size_t size() const { return count; }

    class reader {
    public:
        explicit reader(const reference_list& list) : list(&list) {}
        bool next(markdown_reference& r);

    private:
        std::uint64_t read_number();
        const reference_list* list;
        std::size_t block = 0;
        std::size_t at = 0;
        std::uint64_t last = 0;
        std::size_t read = 0;
    };

private:
    void put_number(std::uint64_t n);
    static constexpr std::size_t block_size = std::size_t{64} * 1024;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    std::size_t used = block_size; // in the last block
    std::size_t count = 0;
    std::uint64_t last = 0;
};

struct markdown_scan {
    // The texts between "[^" and "]" of references and definitions, as
    // written; for each, the key of the note it names (folded), where its
    // digits stand when it names a note by number (blanks, digits, blanks),
    // and whether it also makes a defined link label.
    key_table raw_labels;
    struct label_info {
        std::uint32_t note;
        std::uint32_t lead = 0;   // blanks before the digits
        std::uint32_t digits = 0; // 0: not a number
        // Whether "^" and the label is a defined link label, which makes a
        // reference with nothing after it a link.
        bool shortcut_link = false;
    };
    std::vector<label_info> labels;
    key_table note_keys;
    key_table link_keys;
    // Keys of the link labels that a link reference definition defines.
    std::vector<bool> link_defined;

    reference_list references;
    // Footnote definitions in document order: the offset of the "[" of
    // "[^LABEL]:" and the label.
    struct definition {
        std::uint64_t bracket;
        std::uint32_t label;
        // Past its last line with text, before that line's end.
        std::uint64_t end = 0;
    };
    std::vector<definition> definitions;
    // The definitions that the document itself holds (in no block quote,
    // list or other definition): where each starts (its line) and ends (its
    // last line with text, before the line end); whether only blank lines
    // stand between it and the one before, which makes them one run;
    // whether its line starts with its "[", and whether the line after its
    // last is blank (or there is none).
    struct top_definition {
        std::uint32_t definition;
        std::uint64_t start;
        std::uint64_t end;
        bool follows;
        bool at_line_start;
        bool blank_after;
    };
    std::vector<top_definition> top_definitions;
    // Brackets a renderer reads as references whose label no definition
    // can have (it spans lines, or holds brackets or inner blanks): always
    // literal text.
    struct stray {
        std::uint64_t bracket;
        std::string text;
        bool across_lines = false;
        // Of a label across lines: the digits it starts with (after its
        // blanks), of which a renderer may take a part for the label, and a
        // writer joining its lines all.
        std::string wrapped_digits;
    };
    std::vector<stray> strays;
    // Whether a stray's label spans lines.
    bool label_across_lines = false;
    // Whether a link reference definition has a label that starts with
    // "^", which can make a reference with nothing after it a link.
    bool caret_links = false;

    // A bracket is a reference link where the label after it, or its own
    // text, is one a link reference definition defines, which may stand
    // anywhere in the document. A first reading, which cannot know them
    // all yet, takes no bracket for one; it keeps the labels (folded) of
    // those where that changes what else is read (a bracket still open
    // before it, a bracket or parenthesis after it, a label with "^"), and
    // whether the text of one was too far back to be known. Where one of
    // them is defined (`links_steer`), the document is read again knowing
    // the labels the first reading found defined (`known_links`).
    key_table steering_labels;
    bool steering_unknown = false;
    bool steering_caret = false; // a reference's own "^" and label steers
    const markdown_scan* known_links = nullptr;
    bool links_steer() const;
    // Whether `folded` is a label a link reference definition defines.
    bool link_label_defined(std::string_view folded) const;

    std::uint64_t size = 0;
    // How many open brackets closing ones looked back at, all told: a link
    // stops at the first it finds inactive, so this stays within a few
    // times the number of brackets.
    std::uint64_t openers_visited = 0;

    // The number of the label `raw`, its information made when it is new.
    std::uint32_t label_of(std::string_view raw);
    // Brings into the cache what label_of will look at for a label that
    // `text` starts, soon to be read.
    void fetch_label(std::string_view text) const;
    std::vector<std::uint32_t> by_number;
};

// How much of a paragraph's text the scan holds at most while a form in it
// waits for text still to come (a tag, a link's destination and title, a
// label): one that needs more is taken to be none.
constexpr std::size_t markdown_hold_limit = std::size_t{1} << 20;

// Reads `input` from where it stands to its end into `scan`. Fastest when
// the stream's buffer is an input_buffer.
void scan_markdown(std::istream& input, markdown_scan& scan, std::size_t hold_limit = markdown_hold_limit);
