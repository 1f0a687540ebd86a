#include "markdown_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RENUMBER_AVX2 1
#endif

#include "fd_buffer.hpp"
#include "label_fold.hpp"

namespace {

std::uint64_t short_key(std::string_view text) {
    std::uint64_t key = 0;
    std::memcpy(&key, text.data(), text.size());
    return key | (static_cast<std::uint64_t>(text.size()) << 56);
}

std::size_t short_slot_of(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

constexpr std::uint32_t no_value = 0xFFFFFFFF;

// The value `text` writes when it is digits without a leading 0, nine at
// most; otherwise no_value.
std::uint32_t value_written(std::string_view text) {
    if (text.empty() || text.size() > 9 || text[0] < '1' || text[0] > '9')
        return no_value;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return no_value;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

} // namespace

void key_table::add_short(std::uint64_t key, std::uint32_t id) {
    if (2 * (short_count + 1) > short_ids.size()) {
        std::vector<short_slot> old(std::max<std::size_t>(64, 2 * short_ids.size()));
        old.swap(short_ids);
        short_count = 0;
        for (const auto& slot : old)
            if (slot.key != 0)
                add_short(slot.key, slot.id);
    }
    const std::size_t mask = short_ids.size() - 1;
    std::size_t at = short_slot_of(key, mask);
    while (short_ids[at].key != 0)
        at = (at + 1) & mask;
    short_ids[at] = {key, id};
    ++short_count;
}

std::string_view key_table::keep(std::string_view text) {
    constexpr std::size_t block_size = std::size_t{16} * 1024;
    if (text.empty())
        return {};
    if (text.size() > block_left) {
        // A text longer than a block gets one of its own.
        block_left = std::max(block_size, text.size());
        blocks.push_back(std::make_unique<char[]>(block_left));
        block_end = blocks.back().get() + block_left;
    }
    char* at = block_end - block_left;
    std::memcpy(at, text.data(), text.size());
    block_left -= text.size();
    return {at, text.size()};
}

std::uint32_t key_table::find(std::string_view text) const {
    if (const std::uint32_t value = value_written(text); value != no_value) {
        if (value < by_value.size() && by_value[value] != npos)
            return by_value[value];
        if (!digits_elsewhere)
            return npos;
    }
    if (!text.empty() && text.size() <= 7) {
        if (short_ids.empty())
            return npos;
        const std::uint64_t key = short_key(text);
        const std::size_t mask = short_ids.size() - 1;
        for (std::size_t at = short_slot_of(key, mask); short_ids[at].key != 0; at = (at + 1) & mask)
            if (short_ids[at].key == key)
                return short_ids[at].id;
        return npos;
    }
    const auto at = long_ids.find(text);
    return at == long_ids.end() ? npos : at->second;
}

std::uint32_t key_table::intern(std::string_view text) {
    if (const std::uint32_t id = find(text); id != npos)
        return id;
    const auto id = static_cast<std::uint32_t>(texts.size());
    const std::string_view kept = keep(text);
    texts.push_back(kept);
    const std::uint32_t value = value_written(text);
    if (value != no_value && value < 64 * (texts.size() + 1024)) {
        if (by_value.size() <= value)
            by_value.resize(std::max<std::size_t>(value + std::size_t{1}, 2 * by_value.size()), npos);
        by_value[value] = id;
        return id;
    }
    digits_elsewhere = digits_elsewhere || value != no_value;
    if (!text.empty() && text.size() <= 7)
        add_short(short_key(text), id);
    else
        long_ids.emplace(kept, id);
    return id;
}

void reference_list::put_number(std::uint64_t n) {
    do {
        if (used == block_size) {
            blocks.push_back(std::make_unique<std::uint8_t[]>(block_size));
            used = 0;
        }
        const auto low = static_cast<std::uint8_t>(n & 0x7F);
        n >>= 7;
        blocks.back()[used++] = static_cast<std::uint8_t>(n != 0 ? low | 0x80 : low);
    } while (n != 0);
}

namespace {

// Room for the three numbers of a reference, ten bytes each at most.
constexpr std::size_t reference_room = 30;

std::uint8_t* put_unchecked(std::uint8_t* at, std::uint64_t n) {
    while (n >= 0x80) {
        *at++ = static_cast<std::uint8_t>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(n);
    return at;
}

} // namespace

void reference_list::push_back(const markdown_reference& r) {
    // Where the block has room for all three, without a look at its end per
    // byte; the bytes are the same.
    if (used + reference_room <= block_size) {
        std::uint8_t* const begin = blocks.back().get() + used;
        std::uint8_t* at = put_unchecked(begin, r.bracket - last);
        at = put_unchecked(at, r.label);
        at = put_unchecked(at, r.follow);
        used += static_cast<std::size_t>(at - begin);
    } else {
        put_number(r.bracket - last);
        put_number(r.label);
        put_number(r.follow);
    }
    last = r.bracket;
    ++count;
}

std::uint64_t reference_list::reader::read_number() {
    std::uint64_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (at == block_size) {
            ++block;
            at = 0;
        }
        const std::uint8_t byte = list->blocks[block][at++];
        n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return n;
    }
}

namespace {

std::uint64_t get_unchecked(const std::uint8_t*& at) {
    // Most numbers take one to three bytes.
    const std::uint64_t first = at[0];
    if (first < 0x80) {
        ++at;
        return first;
    }
    if (at[1] < 0x80) {
        const std::uint64_t n = (first & 0x7F) | std::uint64_t{at[1]} << 7;
        at += 2;
        return n;
    }
    if (at[2] < 0x80) {
        const std::uint64_t n =
            (first & 0x7F) | std::uint64_t{at[1] & 0x7FU} << 7 | std::uint64_t{at[2]} << 14;
        at += 3;
        return n;
    }
    std::uint64_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const std::uint8_t byte = *at++;
        n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return n;
    }
}

} // namespace

bool reference_list::reader::next(markdown_reference& r) {
    if (read == list->count)
        return false;
    // A reference's numbers lie within the bytes written after it begins:
    // with that much left in the block, none of them crosses its end.
    if (at + reference_room <= block_size) {
        const std::uint8_t* const begin = list->blocks[block].get() + at;
        const std::uint8_t* p = begin;
        last += get_unchecked(p);
        r.label = static_cast<std::uint32_t>(get_unchecked(p));
        r.follow = static_cast<std::uint32_t>(get_unchecked(p));
        at += static_cast<std::size_t>(p - begin);
    } else {
        last += read_number();
        r.label = static_cast<std::uint32_t>(read_number());
        r.follow = static_cast<std::uint32_t>(read_number());
    }
    r.bracket = last;
    ++read;
    return true;
}

namespace {

bool is_blank_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - std::min(at, text.size()) < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i])
            return false;
    return true;
}

bool contains_nocase(std::string_view text, std::size_t from, std::string_view word) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i)
        if (starts_with_nocase(text, i, word))
            return true;
    return false;
}

constexpr std::size_t none = std::string_view::npos;

// ---------------------------------------------------------------------------
// Raw HTML, autolinks, link destinations and titles: the inline forms whose
// text is no footnote reference. Each returns the length of the form that
// starts at `at`, or 0.
//
// The text they are given may be only the start of a paragraph's: each
// sets `ran_out` when it looked for a byte past the end of it, so that its
// answer may change once more of the text has come.

thread_local bool ran_out = false;

// Whether `i` is past the end of `s`, which counts as having looked there.
bool past(std::string_view s, std::size_t i) {
    if (i < s.size())
        return false;
    ran_out = true;
    return true;
}

std::size_t find_in(std::string_view s, char c, std::size_t from) {
    const std::size_t at = s.find(c, from);
    if (at == std::string_view::npos)
        ran_out = true;
    return at;
}

std::size_t tag_name_end(std::string_view s, std::size_t i) {
    if (past(s, i) || !is_alpha(s[i]))
        return 0;
    ++i;
    while (!past(s, i) && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '-'))
        ++i;
    return i;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (!past(s, i) && is_blank_byte(s[i]))
        ++i;
    return i;
}

// An open tag: "<" name attributes, blanks, "/"? ">".
std::size_t open_tag(std::string_view s, std::size_t at) {
    std::size_t i = tag_name_end(s, at + 1);
    if (i == 0)
        return 0;
    while (true) {
        const std::size_t before = i;
        i = skip_blanks(s, i);
        if (!past(s, i) && s[i] == '>')
            return i + 1 - at;
        if (!past(s, i + 1) && s[i] == '/' && s[i + 1] == '>')
            return i + 2 - at;
        if (i == before || past(s, i))
            return 0;
        // An attribute: its name, then optionally "=" and a value.
        const char c = s[i];
        if (!(is_alpha(c) || c == '_' || c == ':'))
            return 0;
        ++i;
        while (!past(s, i) &&
               (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '_' || s[i] == '.' || s[i] == ':' || s[i] == '-'))
            ++i;
        const std::size_t after_name = i;
        i = skip_blanks(s, i);
        if (!past(s, i) && s[i] == '=') {
            i = skip_blanks(s, i + 1);
            if (past(s, i))
                return 0;
            if (s[i] == '"' || s[i] == '\'') {
                const std::size_t close = find_in(s, s[i], i + 1);
                if (close == std::string_view::npos)
                    return 0;
                i = close + 1;
            } else {
                const std::size_t start = i;
                while (!past(s, i) && !is_blank_byte(s[i]) && std::strchr("\"'=<>`", s[i]) == nullptr)
                    ++i;
                if (i == start)
                    return 0;
            }
        } else {
            i = after_name;
        }
    }
}

std::size_t closing_tag(std::string_view s, std::size_t at) {
    if (past(s, at + 1) || s[at + 1] != '/')
        return 0;
    std::size_t i = tag_name_end(s, at + 2);
    if (i == 0)
        return 0;
    i = skip_blanks(s, i);
    return !past(s, i) && s[i] == '>' ? i + 1 - at : 0;
}

// The raw HTML forms that end at the first of a text after their start: a
// comment at its first "--" (which must be "-->"), a processing instruction
// at the first ">" after an odd run of "?", a declaration at ">", a CDATA
// section at the first ">" after a run of "]" two longer than a multiple of
// three. The last two are where a renderer's patterns, "?" followed by any
// other byte and "]]" followed by any but ">" being text of the form,
// first match (`<??>` and `<![CDATA[x]]]]]>` are forms, `<?a??>` and
// `<![CDATA[x]]]>` are text).
enum class html_form { none, comment, instruction, declaration, cdata };

// The form starting at `at`, where its start makes one, and where the text
// its end is looked for begins.
html_form html_form_at(std::string_view s, std::size_t at, std::size_t& body) {
    if (s.compare(at, 4, "<!--") == 0) {
        body = at + 4;
        // Text that starts with ">" or "->" makes no comment.
        if (s.compare(body, 1, ">") == 0 || s.compare(body, 2, "->") == 0)
            return html_form::none;
        return html_form::comment;
    }
    if (s.compare(at, 2, "<?") == 0) {
        body = at + 2;
        return html_form::instruction;
    }
    if (s.compare(at, 9, "<![CDATA[") == 0) {
        body = at + 9;
        return html_form::cdata;
    }
    if (s.compare(at, 2, "<!") == 0 && at + 2 < s.size() && s[at + 2] >= 'A' && s[at + 2] <= 'Z') {
        std::size_t i = at + 2;
        while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z')
            ++i;
        if (i >= s.size() || !is_blank_byte(s[i]))
            return html_form::none;
        body = i;
        return html_form::declaration;
    }
    return html_form::none;
}

// The first ">" from `from` on after a run of `c`, counted from `from` on,
// whose length leaves `rest` when divided by `period`: past it, or npos.
std::size_t after_run(std::string_view s, std::size_t from, char c, std::size_t period, std::size_t rest) {
    for (std::size_t at = from; (at = s.find('>', at)) != std::string_view::npos; ++at) {
        std::size_t run = 0;
        while (at - run > from && s[at - run - 1] == c)
            ++run;
        if (run % period == rest && run >= rest)
            return at + 1;
    }
    return std::string_view::npos;
}

// Where the form ends, looked for in `s` from `from` on, which is where its
// text starts or a line does: past its end, 0 where what is found ends no
// such form, npos where nothing is found.
std::size_t html_form_end(html_form form, std::string_view s, std::size_t from) {
    std::size_t at = none;
    switch (form) {
    case html_form::comment:
        at = s.find("--", from);
        if (at == none)
            return none;
        return s.compare(at, 3, "-->") == 0 ? at + 3 : 0;
    case html_form::instruction:
        return after_run(s, from, '?', 2, 1);
    case html_form::declaration:
        at = s.find('>', from);
        return at == none ? none : at + 1;
    case html_form::cdata:
        return after_run(s, from, ']', 3, 2);
    case html_form::none:
        break;
    }
    return none;
}

std::size_t uri_autolink(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    const std::size_t scheme = i;
    if (past(s, i) || !is_alpha(s[i]))
        return 0;
    while (!past(s, i) && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '.' || s[i] == '-'))
        ++i;
    if (i - scheme < 2 || i - scheme > 32 || past(s, i) || s[i] != ':')
        return 0;
    for (++i; !past(s, i); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '>')
            return i + 1 - at;
        if (c <= ' ' || c == '<')
            return 0;
    }
    return 0;
}

std::size_t email_autolink(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    const std::size_t local = i;
    while (!past(s, i) &&
           (is_alpha(s[i]) || is_digit(s[i]) || std::strchr(".!#$%&'*+/=?^_`{|}~-", s[i]) != nullptr) &&
           s[i] != '\0')
        ++i;
    if (i == local || past(s, i) || s[i] != '@')
        return 0;
    ++i;
    // Labels of letters, digits and inner hyphens, at most 63 each, joined by dots.
    while (true) {
        const std::size_t start = i;
        while (!past(s, i) && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '-') && i - start < 63)
            ++i;
        if (i == start || s[start] == '-' || s[i - 1] == '-')
            return 0;
        if (!past(s, i) && s[i] == '.') {
            ++i;
            continue;
        }
        return !past(s, i) && s[i] == '>' ? i + 1 - at : 0;
    }
}

// A link destination at `at`: the size of "<...>" or of a bare destination
// with balanced parentheses; npos when there is none.

std::size_t link_destination(std::string_view s, std::size_t at) {
    std::size_t i = at;
    if (!past(s, i) && s[i] == '<') {
        for (++i; !past(s, i);) {
            if (s[i] == '>')
                return !past(s, i + 1) ? i + 1 - at : none;
            if (s[i] == '\\')
                i += 2;
            else if (s[i] == '\n' || s[i] == '<')
                return none;
            else
                ++i;
        }
        return none;
    }
    std::size_t depth = 0;
    while (!past(s, i)) {
        if (s[i] == '\\' && !past(s, i + 1) && is_ascii_punct(s[i + 1])) {
            i += 2;
        } else if (s[i] == '(') {
            if (++depth > 32)
                return none;
            ++i;
        } else if (s[i] == ')') {
            if (depth == 0)
                break;
            --depth;
            ++i;
        } else if (is_blank_byte(s[i])) {
            if (i == at)
                return none;
            break;
        } else {
            ++i;
        }
    }
    return past(s, i) ? none : i - at;
}

// A link title at `at`: "...", '...' or (...), backslash escapes allowed;
// its size, or 0.
std::size_t link_title(std::string_view s, std::size_t at) {
    if (past(s, at))
        return 0;
    const char open = s[at];
    const char close = open == '(' ? ')' : open;
    if (open != '"' && open != '\'' && open != '(')
        return 0;
    for (std::size_t i = at + 1; !past(s, i); ++i) {
        if (s[i] == '\\' && !past(s, i + 1) && is_ascii_punct(s[i + 1]))
            ++i;
        else if (s[i] == close)
            return i + 1 - at;
        else if (open == '(' && s[i] == '(')
            return 0;
    }
    return 0;
}

// A link label "[...]" at `at`: its end (past "]") and its text, trimmed;
// npos when there is none.
std::size_t link_label(std::string_view s, std::size_t at, std::string_view& text) {
    if (past(s, at) || s[at] != '[')
        return none;
    std::size_t i = at + 1;
    std::size_t length = 0;
    while (!past(s, i) && s[i] != '[' && s[i] != ']') {
        if (s[i] == '\\' && !past(s, i + 1) && is_ascii_punct(s[i + 1])) {
            i += 2;
            length += 2;
        } else {
            // A renderer reads a NUL as U+FFFD, three bytes of its count.
            length += s[i] == '\0' ? 3 : 1;
            ++i;
        }
        if (length > 1000)
            return none;
    }
    if (past(s, i) || s[i] != ']')
        return none;
    std::size_t b = at + 1;
    std::size_t e = i;
    while (b < e && is_label_blank(s[b]))
        ++b;
    while (e > b && is_label_blank(s[e - 1]))
        --e;
    text = s.substr(b, e - b);
    return i + 1;
}

std::size_t skip_spaces_tabs(std::string_view s, std::size_t i) {
    while (!past(s, i) && is_space_or_tab(s[i]))
        ++i;
    return i;
}

// Past one line end, or npos.
std::size_t line_end_at(std::string_view s, std::size_t i) {
    if (past(s, i))
        return i;
    if (s[i] == '\n')
        return i + 1;
    return none;
}

// A link reference definition at `at`: its size, 0 where there is none,
// and its label.
std::size_t reference_definition(std::string_view s, std::size_t at, std::string_view& label) {
    std::size_t i = link_label(s, at, label);
    if (i == none || label.empty() || past(s, i) || s[i] != ':')
        return 0;
    ++i;
    // Blanks, at most one line end, blanks.
    i = skip_spaces_tabs(s, i);
    if (!past(s, i) && s[i] == '\n')
        i = skip_spaces_tabs(s, i + 1);
    const std::size_t dest = link_destination(s, i);
    if (dest == none)
        return 0;
    i += dest;
    const std::size_t before_title = i;
    std::size_t t = skip_spaces_tabs(s, i);
    if (!past(s, t) && s[t] == '\n')
        t = skip_spaces_tabs(s, t + 1);
    const std::size_t title = t == before_title ? 0 : link_title(s, t);
    std::size_t end = title != 0 ? t + title : before_title;
    end = line_end_at(s, skip_spaces_tabs(s, end));
    if (end == none) {
        if (title == 0)
            return 0;
        end = line_end_at(s, skip_spaces_tabs(s, before_title));
        if (end == none)
            return 0;
    }
    return end - at;
}

// ---------------------------------------------------------------------------

// The inline text of a block, read as it comes, line by line, and searched
// for footnote references. What it holds of the text is bounded: a line
// that ends with nothing undecided is let go; a form that may only be
// decided by text still to come (a tag, a link's destination and title,
// a label) holds the text from its line on, up to `hold_limit` bytes, past
// which it is taken to be none. A code span, a comment, a processing
// instruction, a declaration or a CDATA section that nothing in the text at
// hand ends is read as text (what it is if nothing ends it), the state
// kept: once something ends it, the scanner goes back to that state and
// on from that end.
class inline_scanner {
public:
    explicit inline_scanner(markdown_scan& scan, std::size_t hold_limit)
        : scan(scan), hold_limit(hold_limit) {}

    // A block's inline text starts; a paragraph's may open with link
    // reference definitions.
    void start(bool paragraph);
    // The next line: its text, ended by one "\n", the only line end in it,
    // which starts at `source` in the document.
    // `specials`, where given, are the offsets in it of every byte that
    // may start something other than plain text, found by the caller.
    void feed(std::string_view line, std::uint64_t source,
              const std::vector<std::uint32_t>* specials = nullptr);
    // The text is whole.
    void finish();
    // Whether the text so far, were it to end here, is nothing but link
    // reference definitions, which no underline makes a heading.
    bool only_definitions() const;

private:
    struct opener {
        std::uint64_t at;     // of the "[" in the text
        std::uint64_t source; // and in the document
        bool reference;       // "[^" and not "[^]"
        bool image;
        bool active;
        // A "[" came after it, which makes its own text no link label.
        bool bracket_after = false;
        // Of a reference whose text has been let go: what followed it on
        // its line, in `heads`.
        std::uint32_t head = no_head;
    };
    static constexpr std::uint32_t no_head = 0xFFFFFFFF;
    struct head_text {
        std::string text;
        std::uint64_t to;      // the text's position it reaches
        bool open;             // its line went on there
        bool too_long = false; // cut to its first bytes, past what is looked up
    };
    struct found_reference {
        std::uint64_t at;
        markdown_reference reference;
    };
    struct found_stray {
        std::uint64_t at;
        markdown_scan::stray stray;
    };
    // What going back to a place restores: a reference that closes around
    // others takes back those found before it too.
    struct checkpoint {
        std::vector<opener> openers;
        std::vector<found_reference> references;
        std::vector<found_stray> strays;
        std::uint64_t escaped_to;
    };
    // A form nothing has ended yet, read as text for now: a code span of
    // `ticks` backticks, or raw HTML.
    struct unended {
        std::uint64_t at;
        std::size_t ticks; // 0 for raw HTML
        html_form form;
        checkpoint before;
    };

    // Past the reference link that the opener `closed`, closed by the "]"
    // at `at` and followed by a link label ending at `label_end` (npos:
    // none), makes where its label is defined; npos where it makes none.
    std::size_t reference_link(const opener& closed, std::size_t at, std::size_t label_end,
                               std::string_view next_label);
    // Whether taking it for a link would read what is around it otherwise.
    bool steers(const opener& closed, std::string_view s, std::size_t end, std::string_view label) const;
    // Scans the text at hand from `pos`; `fresh` is where the text that
    // came last begins.
    void scan_from(std::uint64_t fresh);
    // Ends the oldest form that the fresh text ends, going back to it;
    // whether one did.
    bool end_forms(std::uint64_t fresh);
    // Back to where the form `k` of `forms` started, those after it gone.
    void go_back_to(std::size_t k);
    // Whether scanning stops at `pos` to wait for more text: after a form
    // that looked past the text at hand.
    bool waits();
    std::uint64_t source_of(std::uint64_t at);
    // The end of the code span a string of `ticks` backticks at `at` (in
    // the view) opens, found in the view; 0 when none is.
    std::size_t code_span_end(std::size_t at, std::size_t ticks);
    // At a "]" (in the view): where scanning goes on, or npos to wait.
    std::size_t close_bracket(std::size_t at);
    // `label_end` and `next_label` are the link label after it, as
    // link_label() finds it.
    void note_reference(const opener& o, std::size_t close, std::size_t label_end,
                        std::string_view next_label);
    void unended_form(std::uint64_t at, std::size_t ticks, html_form form);
    checkpoint here() const { return {openers, references, strays, escaped_to}; }
    // Keeps what the open references in `list` need of the text before
    // `keep`, which goes.
    void keep_heads(std::vector<opener>& list, std::uint64_t keep);
    // Passes on the references that nothing can take back, and lets the
    // text go where nothing waits.
    void settle();

    markdown_scan& scan;
    std::size_t hold_limit;
    bool final = false;
    bool definitions = false;
    // The text at hand: the held text, or the line that came, in place.
    std::string hold;
    std::string_view view;
    std::uint64_t view_base = 0; // its position in the text
    std::uint64_t received = 0;  // the length of the text so far
    std::uint64_t pos = 0;       // where scanning stands
    bool waiting = false;
    // Of the line in place, where the caller found them.
    const std::vector<std::uint32_t>* found_specials = nullptr;
    // A form waited for is tried again once the text at hand has grown to
    // this size: each try reads all of it.
    std::size_t retry_size = 0;
    // Where each line of the view starts in the text and in the document.
    struct segment {
        std::uint64_t text;
        std::uint64_t source;
    };
    std::vector<segment> segments;
    std::size_t last_segment = 0;
    std::vector<opener> openers;
    std::size_t reference_openers = 0;
    std::vector<head_text> heads;
    std::vector<found_reference> references;
    std::uint64_t passed_on = 0; // the references before it are the scan's
    std::vector<found_stray> strays;
    std::vector<unended> forms;
    // The text from a backtick string that nothing has ended yet is held
    // for the paragraph's end, up to the limit, past which it is not.
    bool ticks_let_go = false;
    std::uint64_t escaped_to = 0;
    // Backtick strings seen by the search for a code span's end in the
    // view: where the last of each length started, once the search has
    // reached the view's end.
    std::vector<std::size_t> last_ticks;
    bool ticks_scanned = false;
};

void inline_scanner::start(bool paragraph) {
    final = false;
    definitions = paragraph;
    hold.clear();
    view = {};
    view_base = received = pos = 0;
    waiting = false;
    retry_size = 0;
    segments.clear();
    last_segment = 0;
    openers.clear();
    reference_openers = 0;
    heads.clear();
    references.clear();
    passed_on = 0;
    strays.clear();
    forms.clear();
    ticks_let_go = false;
    escaped_to = 0;
}

void inline_scanner::feed(std::string_view line, std::uint64_t source,
                          const std::vector<std::uint32_t>* specials) {
    const std::uint64_t fresh = received;
    found_specials = nullptr;
    if (hold.empty()) {
        view = line;
        view_base = received;
        segments.clear();
        found_specials = specials;
    } else {
        hold.append(line);
        view = hold;
    }
    segments.push_back({received, source});
    last_segment = 0;
    received += line.size();
    last_ticks.clear();
    ticks_scanned = false;
    scan_from(fresh);
}

void inline_scanner::finish() {
    final = true;
    found_specials = nullptr;
    if (waiting) {
        last_ticks.clear();
        ticks_scanned = false;
        scan_from(received);
    }
    // A renderer's search for the end of a backtick string that nothing
    // ends runs to the paragraph's end, and what it saw there steers the
    // searches after it, which can then miss a code span: the paragraph is
    // read again from the first such string, now that its end is known.
    const auto ticks =
        std::find_if(forms.begin(), forms.end(), [](const unended& f) { return f.ticks != 0; });
    if (ticks != forms.end() && ticks->at >= view_base) {
        const std::uint64_t at = ticks->at;
        go_back_to(static_cast<std::size_t>(ticks - forms.begin()));
        pos = at;
        waiting = false;
        last_ticks.clear();
        ticks_scanned = false;
        scan_from(received);
    }
    for (const auto& r : references)
        scan.references.push_back(r.reference);
    for (auto& f : strays)
        scan.strays.push_back(std::move(f.stray));
    references.clear();
    strays.clear();
    hold.clear();
}

std::uint64_t inline_scanner::source_of(std::uint64_t at) {
    // References come mostly in order: the segment of the last one, or one
    // after it, holds the next.
    if (segments[last_segment].text > at)
        last_segment = static_cast<std::size_t>(
            std::upper_bound(segments.begin(), segments.end(), at,
                             [](std::uint64_t a, const segment& g) { return a < g.text; }) -
            segments.begin() - 1);
    while (last_segment + 1 < segments.size() && segments[last_segment + 1].text <= at)
        ++last_segment;
    return segments[last_segment].source + (at - segments[last_segment].text);
}

std::size_t inline_scanner::code_span_end(std::size_t at, std::size_t ticks) {
    const std::string_view s = view;
    if (ticks_scanned && (ticks >= last_ticks.size() || last_ticks[ticks] <= at))
        return 0;
    std::size_t i = at + ticks;
    while (i < s.size()) {
        const std::size_t tick = s.find('`', i);
        if (tick == std::string_view::npos)
            break;
        std::size_t end = tick;
        while (end < s.size() && s[end] == '`')
            ++end;
        const std::size_t n = end - tick;
        if (n < 1024) {
            if (last_ticks.size() <= n)
                last_ticks.resize(n + 1, 0);
            last_ticks[n] = tick;
        }
        if (n == ticks)
            return end;
        i = end;
    }
    ticks_scanned = true;
    return 0;
}

void inline_scanner::unended_form(std::uint64_t at, std::size_t ticks, html_form form) {
    // A form of the same kind that nothing has ended yet ends nowhere
    // before the end of that one: this one ends there too, or nowhere, and
    // reads as text until then.
    for (const auto& f : forms)
        if (f.ticks == ticks && f.form == form)
            return;
    forms.push_back({at, ticks, form, here()});
}

void inline_scanner::go_back_to(std::size_t k) {
    unended& f = forms[k];
    openers = std::move(f.before.openers);
    escaped_to = f.before.escaped_to;
    reference_openers = static_cast<std::size_t>(
        std::count_if(openers.begin(), openers.end(), [](const opener& o) { return o.reference; }));
    // Less those passed on since.
    references = std::move(f.before.references);
    references.erase(references.begin(),
                     std::find_if(references.begin(), references.end(),
                                  [&](const found_reference& r) { return r.at >= passed_on; }));
    strays = std::move(f.before.strays);
    forms.erase(forms.begin() + static_cast<std::ptrdiff_t>(k), forms.end());
}

bool inline_scanner::end_forms(std::uint64_t fresh) {
    const std::string_view s = view;
    const auto from = static_cast<std::size_t>(fresh - view_base);
    for (std::size_t k = 0; k < forms.size(); ++k) {
        unended& f = forms[k];
        std::size_t end = none;
        if (f.ticks != 0) {
            for (std::size_t i = from; (i = s.find('`', i)) != none;) {
                std::size_t e = i;
                while (e < s.size() && s[e] == '`')
                    ++e;
                if (e - i == f.ticks) {
                    end = e;
                    break;
                }
                i = e;
            }
        } else {
            end = html_form_end(f.form, s, from);
        }
        if (end == none)
            continue;
        if (end == 0) { // a comment's "--" that no ">" follows: none at all
            forms.erase(forms.begin() + static_cast<std::ptrdiff_t>(k--));
            continue;
        }
        // The oldest form ended: what was read after its start goes.
        go_back_to(k);
        pos = view_base + end;
        waiting = false;
        return true;
    }
    return false;
}

void inline_scanner::note_reference(const opener& o, std::size_t close, std::size_t label_end,
                                    std::string_view next_label) {
    const std::string_view s = view;
    // Where its "[" is no longer at hand, its label is what followed it
    // on its line, and what stands before the close here when the line went
    // on; otherwise it spans lines.
    const head_text* head = o.head != no_head ? &heads[o.head] : nullptr;
    const bool joined = o.at < view_base && head != nullptr && head->open;
    const bool in_view = o.at >= view_base || joined;
    std::string label;
    if (joined)
        label = head->text + std::string(s.substr(0, close));
    const std::size_t label_start = o.at >= view_base ? static_cast<std::size_t>(o.at - view_base) + 2 : 0;
    const std::string_view raw = joined    ? std::string_view(label)
                                 : in_view ? s.substr(label_start, close - label_start)
                                           : std::string_view("\n");
    // A label that spans lines or holds a bracket or an inner blank names no
    // definition: a definition's label has none of those. Nor does one of
    // more than 1000 bytes, which a renderer never looks up, though a
    // definition may have it.
    bool possible = raw.size() <= 1000;
    bool words = false; // a byte other than a blank came
    bool after = false; // and a blank after it
    for (const char c : raw) {
        if (c == '\n' || c == '[' || c == ']') {
            possible = false;
            break;
        }
        if (is_label_blank(c)) {
            after = words;
        } else if (after) {
            possible = false;
            break;
        } else {
            words = true;
        }
    }
    if (!possible) {
        // Those inside closed after its "[", so they are the last found.
        while (!references.empty() && references.back().at > o.at)
            references.pop_back();
        while (!strays.empty() && strays.back().at > o.at)
            strays.pop_back();
        // Across lines, the renderer takes a label of a length reckoned
        // from the columns of its brackets: those are said up to their
        // first line end.
        std::string text = "[^";
        const bool too_long = in_view ? raw.size() > 1000 : head != nullptr && head->too_long;
        const std::size_t line_end = too_long ? std::string_view::npos : raw.find('\n');
        if (too_long) {
            std::size_t cut = std::min<std::size_t>(15, raw.size());
            if (in_view)
                while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80)
                    --cut;
            text.append(in_view ? raw.substr(0, cut) : std::string_view(head->text)).append("...");
        } else if (!in_view) {
            if (head != nullptr)
                text.append(head->text);
            text.append("...");
            scan.label_across_lines = true;
        } else if (line_end == std::string_view::npos) {
            text.append(raw).append("]");
        } else {
            text.append(raw.substr(0, line_end)).append("...");
            scan.label_across_lines = true;
        }
        const bool across_lines = !too_long && (!in_view || line_end != std::string_view::npos);
        // Where its "[" is no longer at hand, its label is the text after
        // it on its line and what stands here before the close.
        std::string whole;
        if (!in_view && head != nullptr)
            whole = head->text + "\n" + std::string(s.substr(0, close));
        const std::string_view wrapped = in_view ? raw : std::string_view(whole);
        // The digits its label starts with, as label_of makes a key: the
        // renderer's label, reckoned from columns, may be any part of them
        // (`[^12` on one line and `[b]]` on the next cites note 1), and
        // joined, its lines cite the note of all of them.
        std::string digits = across_lines ? folded_label(wrapped) : std::string();
        digits.erase(std::find_if_not(digits.begin(), digits.end(), is_digit), digits.end());
        strays.push_back({o.at, {o.source, std::move(text), across_lines, std::move(digits)}});
        return;
    }
    std::uint32_t follow = 0;
    if (label_end != none && !next_label.empty())
        follow = scan.link_keys.intern(folded_label(next_label)) + 1;
    const markdown_reference found{o.source, scan.label_of(raw), follow};
    // Nothing open can take it back.
    if (references.empty() && reference_openers == 0 && forms.empty()) {
        scan.references.push_back(found);
        passed_on = o.at + 1;
    } else {
        references.push_back({o.at, found});
    }
}

std::size_t inline_scanner::close_bracket(std::size_t at) {
    const std::string_view s = view;
    if (openers.empty())
        return at + 1;
    const opener& o = openers.back();
    if (!o.active) {
        reference_openers -= o.reference ? 1 : 0;
        openers.pop_back();
        return at + 1;
    }
    // What follows, looked at before anything changes: an inline link,
    // "(" destination, title ")"; after a reference, a link label.
    ran_out = false;
    std::size_t link_end = none;
    if (!past(s, at + 1) && s[at + 1] == '(') {
        const std::size_t dest = skip_blanks(s, at + 2);
        const std::size_t dest_size = link_destination(s, dest);
        if (dest_size != none) {
            const std::size_t end_dest = dest + dest_size;
            const std::size_t title = skip_blanks(s, end_dest);
            const std::size_t end_title = title == end_dest ? title : title + link_title(s, title);
            const std::size_t end_all = skip_blanks(s, end_title);
            if (!past(s, end_all) && s[end_all] == ')')
                link_end = end_all + 1;
        }
    }
    std::string_view next_label;
    const std::size_t label_end = link_end == none ? link_label(s, at + 1, next_label) : none;
    if (waits())
        return none;
    const opener closed = openers.back();
    openers.pop_back();
    reference_openers -= closed.reference ? 1 : 0;
    if (link_end == none)
        link_end = reference_link(closed, at, label_end, next_label);
    if (link_end != none) {
        // A link leaves no "[" before it active but images', so the first
        // one found inactive has none active before it.
        if (!closed.image)
            for (auto it = openers.rbegin(); it != openers.rend(); ++it) {
                ++scan.openers_visited;
                if (it->image)
                    continue;
                if (!it->active)
                    break;
                it->active = false;
            }
        return link_end;
    }
    if (closed.reference)
        note_reference(closed, at, label_end, next_label);
    return at + 1;
}

std::size_t inline_scanner::reference_link(const opener& closed, std::size_t at, std::size_t label_end,
                                           std::string_view next_label) {
    const std::string_view s = view;
    // The label after it, or where none or an empty one follows, its own
    // text (up to the "]"), where no "[" came inside it.
    const bool own = label_end == none || next_label.empty();
    if (own && closed.bracket_after)
        return none;
    // "^" and a label: a link only where some link label starts with "^",
    // which is known at the end, and which makes any such reference steer.
    if (closed.reference && own && scan.known_links == nullptr) {
        scan.steering_caret = true;
        return none;
    }
    const std::size_t end = label_end != none ? label_end : at + 1;
    if (own && closed.at < view_base) {
        // Let go with its line: more than a label's 1000 bytes back where
        // the labels are known.
        if (scan.known_links == nullptr && steers(closed, s, end, next_label))
            scan.steering_unknown = true;
        return none;
    }
    const std::size_t text = own ? static_cast<std::size_t>(closed.at - view_base) + 1 : 0;
    const std::string_view label = own ? s.substr(text, at - text) : next_label;
    // Counted as a renderer counts it, a NUL as U+FFFD's three bytes.
    if (label.size() + 2 * static_cast<std::size_t>(std::count(label.begin(), label.end(), '\0')) > 1000)
        return none;
    if (scan.known_links != nullptr) {
        if (closed.reference && own && !scan.known_links->caret_links)
            return none;
        return scan.known_links->link_label_defined(folded_label(label)) ? end : none;
    }
    if (steers(closed, s, end, label))
        scan.steering_labels.intern(folded_label(label));
    return none;
}

bool inline_scanner::steers(const opener& closed, std::string_view s, std::size_t end,
                            std::string_view label) const {
    // A link makes every "[" before it text, and takes its label. Only
    // images' "[" stand active before an inactive one.
    if (!closed.image)
        for (auto it = openers.rbegin(); it != openers.rend(); ++it) {
            ++scan.openers_visited;
            if (!it->image) {
                if (it->active)
                    return true;
                break;
            }
        }
    if (end < s.size() && (s[end] == '(' || s[end] == '['))
        return true;
    // Taken for a link, a reference is no citation, and one whose label
    // no definition can have takes none of those inside it.
    return closed.reference || label.find('^') != std::string_view::npos;
}

bool inline_scanner::only_definitions() const {
    if (!definitions)
        return false;
    const std::string_view s = view;
    for (auto i = static_cast<std::size_t>(pos - view_base); i < s.size();) {
        std::string_view label;
        const std::size_t size = s[i] == '[' ? reference_definition(s, i, label) : 0;
        if (size == 0)
            return false;
        i += size;
    }
    return true;
}

bool inline_scanner::waits() {
    if (!ran_out || final)
        return false;
    // Held past the limit, the form is taken to be none.
    if (view.size() > hold_limit)
        return false;
    waiting = true;
    return true;
}

// The first byte from `i` on that may start something other than plain
// text ("\\", "`", "<", "[", "]"; an image's "!" is looked at from its
// "["), sixteen bytes at a time where the processor has SSE2; s.size()
// when there is none.
std::size_t next_special(std::string_view s, std::size_t i, const std::array<bool, 256>& special) {
    const std::size_t n = s.size();
#ifdef __SSE2__
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i backtick = _mm_set1_epi8('`');
    const __m128i angle = _mm_set1_epi8('<');
    const __m128i open = _mm_set1_epi8('[');
    const __m128i close = _mm_set1_epi8(']');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, backtick)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, angle),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close))));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && !special[static_cast<unsigned char>(s[i])])
        ++i;
    return i;
}

void inline_scanner::scan_from(std::uint64_t fresh) {
    const bool ended = !forms.empty() && fresh < received && end_forms(fresh);
    if (waiting && !ended && !final && view.size() < retry_size) {
        settle();
        return;
    }
    waiting = false;
    // The bytes that may start something other than plain text.
    static const std::array<bool, 256> special = [] {
        std::array<bool, 256> t{};
        for (const char c : std::string_view("\\`<[]"))
            t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    const std::string_view s = view;
    const std::size_t n = s.size();
    auto i = static_cast<std::size_t>(pos - view_base);
    // Link reference definitions open a paragraph.
    while (definitions && i < n) {
        std::string_view label;
        ran_out = false;
        const std::size_t size = s[i] == '[' ? reference_definition(s, i, label) : 0;
        if (waits())
            break;
        if (size == 0) {
            definitions = false;
            break;
        }
        const std::uint32_t key = scan.link_keys.intern(folded_label(label));
        if (scan.link_defined.size() <= key)
            scan.link_defined.resize(key + 1, false);
        scan.link_defined[key] = true;
        i += size;
    }
    std::size_t next_found = 0;
    while (!waiting && i < n) {
        if (found_specials != nullptr) {
            const auto& at = *found_specials;
            while (next_found < at.size() && at[next_found] < i)
                ++next_found;
            i = next_found < at.size() ? at[next_found] : n;
        } else {
            i = next_special(s, i, special);
        }
        if (i >= n)
            break;
        switch (s[i]) {
        case '\\':
            i += i + 1 < n && is_ascii_punct(s[i + 1]) ? 2 : 1;
            escaped_to = view_base + i;
            break;
        case '`': {
            std::size_t end = i;
            while (end < n && s[end] == '`')
                ++end;
            const std::size_t close = code_span_end(i, end - i);
            if (close == 0 && !final)
                unended_form(view_base + i, end - i, html_form::none);
            i = close != 0 ? close : end;
            break;
        }
        case '<': {
            ran_out = false;
            std::size_t len = uri_autolink(s, i);
            if (len == 0)
                len = email_autolink(s, i);
            if (len == 0)
                len = open_tag(s, i);
            if (len == 0)
                len = closing_tag(s, i);
            if (waits())
                break;
            std::size_t body = 0;
            const html_form form = len == 0 ? html_form_at(s, i, body) : html_form::none;
            if (form != html_form::none) {
                const std::size_t end = html_form_end(form, s, body);
                if (end != none && end != 0)
                    len = end - i;
                else if (end == none && !final)
                    unended_form(view_base + i, 0, form);
            }
            i += len != 0 ? len : 1;
            break;
        }
        case '[': {
            // An image's "![": the "!" is plain text that no escape took. A
            // line's first byte follows a line end.
            // "![^" makes no image: the "!" is text before a "[^".
            const bool image = i > 0 && s[i - 1] == '!' && view_base + i - 1 >= escaped_to &&
                               !(i + 1 < n && s[i + 1] == '^');
            const bool reference = i + 2 < n && s[i + 1] == '^' && s[i + 2] != ']';
            if (!openers.empty())
                openers.back().bracket_after = true;
            openers.push_back({view_base + i, source_of(view_base + i), reference, image, true});
            reference_openers += reference ? 1 : 0;
            ++i;
            break;
        }
        default: { // ']'
            const std::size_t next = close_bracket(i);
            if (next != none)
                i = next;
            break;
        }
        }
    }
    pos = view_base + std::min(i, n);
    if (waiting)
        retry_size = 2 * view.size();
    settle();
}

void inline_scanner::keep_heads(std::vector<opener>& list, std::uint64_t keep) {
    const auto to = static_cast<std::size_t>(keep - view_base);
    // The first line end from a place on: the view between two places is
    // searched once, however many references start in it.
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t searched_from = npos;
    std::size_t found_end = npos;
    auto line_end_from = [&](std::size_t from) {
        if (searched_from == npos || (from > found_end && found_end != npos)) {
            searched_from = from;
            found_end = view.find('\n', from);
        } else if (from < searched_from) {
            const std::size_t end = view.substr(0, searched_from).find('\n', from);
            searched_from = from;
            if (end != npos)
                found_end = end;
        }
        return found_end;
    };
    // Newest first: a reference whose head is closed has only closed ones
    // before it, whose lines ended no later and which hold more of theirs.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        opener& o = *it;
        if (!o.reference || o.at >= keep)
            continue;
        if (o.head == no_head) {
            if (o.at < view_base)
                break; // its line ended before the text let go
            o.head = static_cast<std::uint32_t>(heads.size());
            heads.push_back({{}, o.at + 2, true});
        }
        head_text& h = heads[o.head];
        if (!h.open)
            break;
        if (h.to >= keep)
            continue;
        const auto from = static_cast<std::size_t>(std::max(h.to, view_base) - view_base);
        const std::size_t line_end = line_end_from(from);
        // A renderer looks up no label of more than 1000 bytes: such a
        // reference is text, which its first bytes are enough to name (in
        // a string's own room), and the open references of a long line keep
        // no more than that each.
        const std::size_t room = 1001 - h.text.size();
        h.text.append(view.substr(from, std::min(std::min(line_end, to) - from, room)));
        h.to = keep;
        h.open = line_end >= to;
        if (h.text.size() > 1000) {
            std::size_t cut = 15;
            while (cut > 0 && (static_cast<unsigned char>(h.text[cut]) & 0xC0) == 0x80)
                --cut;
            h.text.resize(cut);
            h.text.shrink_to_fit();
            h.open = false;
            h.too_long = true;
        }
    }
}

void inline_scanner::settle() {
    // Text that nothing waits for and no open reference needs, in place.
    const bool own_labels = scan.known_links != nullptr && !openers.empty();
    if (!waiting && hold.empty() && references.empty() && reference_openers == 0 && forms.empty() &&
        !own_labels)
        return;
    // A reference is taken back by a form that ends around it, or by a
    // reference that closes around it.
    std::uint64_t sure = forms.empty() ? received : forms.front().at;
    if (reference_openers != 0)
        for (const auto& o : openers)
            if (o.reference) {
                sure = std::min(sure, o.at);
                break;
            }
    std::size_t settled = 0;
    while (settled < references.size() && references[settled].at < sure)
        ++settled;
    // Passed on in batches, or all at once.
    if (settled != 0 && (settled == references.size() || settled > 64)) {
        for (std::size_t k = 0; k < settled; ++k)
            scan.references.push_back(references[k].reference);
        passed_on = references[settled - 1].at + 1;
        references.erase(references.begin(), references.begin() + static_cast<std::ptrdiff_t>(settled));
    }
    if (final)
        return;
    // The text from the line where scanning waits is held; the rest goes,
    // with what open references need of their lines.
    std::uint64_t keep = received;
    if (waiting)
        for (const auto& g : segments)
            if (g.text <= pos)
                keep = g.text;
    ticks_let_go = ticks_let_go || view.size() > hold_limit;
    const auto ticks =
        std::find_if(forms.begin(), forms.end(), [](const unended& f) { return f.ticks != 0; });
    if (ticks != forms.end() && !ticks_let_go)
        for (const auto& g : segments)
            if (g.text <= ticks->at)
                keep = std::min(keep, g.text);
    if (scan.known_links != nullptr) {
        // The text of a bracket not closed yet, which may be a link label
        // of up to 1000 bytes.
        const std::uint64_t back = received > 1002 ? received - 1002 : 0;
        const auto hold_from = [&](const std::vector<opener>& list) {
            const auto first = std::lower_bound(list.begin(), list.end(), back,
                                                [](const opener& o, std::uint64_t at) { return o.at < at; });
            if (first == list.end())
                return;
            std::uint64_t line = keep;
            for (const auto& g : segments)
                if (g.text <= first->at)
                    line = g.text;
            keep = std::min(keep, line);
        };
        hold_from(openers);
        for (const auto& f : forms)
            hold_from(f.before.openers);
    }
    if (keep == view_base && !hold.empty())
        return;
    if (reference_openers != 0)
        keep_heads(openers, keep);
    for (auto& f : forms)
        keep_heads(f.before.openers, keep);
    if (keep == received) {
        hold.clear();
        return;
    }
    const auto cut = static_cast<std::size_t>(keep - view_base);
    if (hold.empty())
        hold.assign(view.substr(cut));
    else
        hold.erase(0, cut);
    view = hold;
    view_base = keep;
    segments.erase(segments.begin(), std::find_if(segments.begin(), segments.end(),
                                                  [&](const segment& g) { return g.text >= keep; }));
    last_segment = 0;
}

// ---------------------------------------------------------------------------
// HTML blocks: the kind a line starts (1 to 7), and whether a line ends it.

const char* const block_tags[] = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "section",  "source",     "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};

// `in_paragraph` (or a line whose end is not at hand) starts no block of
// kind 7, which only blanks may follow.
int html_block_start(std::string_view line, std::size_t at, bool in_paragraph) {
    if (at >= line.size() || line[at] != '<')
        return 0;
    auto ends_tag = [&](std::size_t i) {
        return i >= line.size() || is_blank_byte(line[i]) || line[i] == '>';
    };
    for (const char* word : {"script", "pre", "style"})
        if (starts_with_nocase(line, at + 1, word) && ends_tag(at + 1 + std::strlen(word)))
            return 1;
    if (line.compare(at, 4, "<!--") == 0)
        return 2;
    if (line.compare(at, 2, "<?") == 0)
        return 3;
    if (line.compare(at, 9, "<![CDATA[") == 0)
        return 5;
    if (at + 2 < line.size() && line[at + 1] == '!' && line[at + 2] >= 'A' && line[at + 2] <= 'Z')
        return 4;
    const std::size_t name = at + (at + 1 < line.size() && line[at + 1] == '/' ? 2 : 1);
    const std::size_t name_end = tag_name_end(line, name);
    if (name_end != 0) {
        std::string tag;
        for (std::size_t i = name; i < name_end; ++i)
            tag += lower(line[i]);
        const bool known = std::any_of(std::begin(block_tags), std::end(block_tags),
                                       [&](const char* t) { return tag == t; });
        if (known && (ends_tag(name_end) || line.compare(name_end, 2, "/>") == 0))
            return 6;
    }
    if (in_paragraph)
        return 0;
    std::size_t tag = open_tag(line, at);
    if (tag != 0) {
        std::string first;
        for (std::size_t i = at + 1; i < tag_name_end(line, at + 1); ++i)
            first += lower(line[i]);
        if (first == "script" || first == "style" || first == "pre")
            tag = 0;
    } else {
        tag = closing_tag(line, at);
    }
    if (tag == 0)
        return 0;
    for (std::size_t i = at + tag; i < line.size(); ++i)
        if (!is_blank_byte(line[i]))
            return 0;
    return 7;
}

bool html_block_ends(int kind, std::string_view line, std::size_t from) {
    switch (kind) {
    case 1:
        return contains_nocase(line, from, "</script>") || contains_nocase(line, from, "</pre>") ||
               contains_nocase(line, from, "</style>");
    case 2:
        return line.find("-->", from) != std::string_view::npos;
    case 3:
        return line.find("?>", from) != std::string_view::npos;
    case 4:
        return line.find('>', from) != std::string_view::npos;
    case 5:
        return line.find("]]>", from) != std::string_view::npos;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------

// Reads lines: through an input_buffer in place where the stream has one,
// otherwise through a buffer of its own. A line that does not fit in the
// buffer's window comes in pieces, each cut after a blank where it holds
// one, so that what a blank ends is whole in one piece.
class line_reader {
public:
    explicit line_reader(std::istream& input)
        : in(input.rdbuf()), fast(dynamic_cast<input_buffer*>(input.rdbuf())) {}

    // The next line with its line end ("\n", "\r\n" or "\r"), or the next
    // piece of one, and where it starts; whether it ends the line; false at
    // the end of input.
    bool next(std::string_view& line, std::uint64_t& start, bool& complete);
    // What the buffer holds from the next line on, up to its first "\r",
    // and where it starts; take() consumes the first `n` bytes of it.
    std::string_view ahead(std::uint64_t& start);
    void take(std::size_t n) { consume(n); }

private:
    // Looks for the next "\r" in `view`, which starts at `offset`, unless
    // where it is is known.
    void find_cr(std::string_view view);
    // Lines are looked for in what the buffer holds, refilled when fewer
    // than this many bytes are left in it.
    static constexpr std::size_t want = 4096;

    std::string_view peek();
    void consume(std::size_t n);
    bool whole(std::string_view view) const;

    std::streambuf* in;
    input_buffer* fast;
    std::string own;
    std::size_t own_at = 0;
    bool own_ended = false;
    std::uint64_t offset = 0;
    // The offset of the next "\r" at or after `offset`, or of the end of
    // the bytes searched, which `no_cr_known` then also holds.
    std::uint64_t cr_at = 0;
    std::uint64_t no_cr_known = 0;
};

std::string_view line_reader::peek() {
    if (fast != nullptr)
        return fast->look_ahead(want);
    if (own.size() - own_at < want && !own_ended) {
        own.erase(0, own_at);
        own_at = 0;
        const std::size_t had = own.size();
        own.resize(had + input_buffer::capacity);
        const std::streamsize got =
            in->sgetn(&own[had], static_cast<std::streamsize>(input_buffer::capacity));
        own.resize(had + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
        own_ended = got <= 0;
    }
    return std::string_view(own).substr(own_at);
}

void line_reader::consume(std::size_t n) {
    if (fast != nullptr)
        fast->consume(n);
    else
        own_at += n;
    offset += n;
}

bool line_reader::whole(std::string_view view) const {
    return fast != nullptr ? view.size() < want : own_ended;
}

// The size of the line at the start of `view`, with its line end; npos
// when its end is not in the view and `whole` (the view holds all that is
// left of the input) is false.
// `no_cr` bytes from the view's start are known to hold no "\r".
std::size_t line_size(std::string_view view, bool whole, std::size_t no_cr = 0) {
    const auto* begin = view.data();
    const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', view.size()));
    const std::size_t until = nl != nullptr ? static_cast<std::size_t>(nl - begin) : view.size();
    if (until <= no_cr) {
        if (nl != nullptr)
            return until + 1;
        return whole ? view.size() : none;
    }
    if (const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', until))) {
        const auto at = static_cast<std::size_t>(cr - begin);
        if (at + 1 < view.size())
            return view[at + 1] == '\n' ? at + 2 : at + 1;
        return whole ? at + 1 : none;
    }
    if (nl != nullptr)
        return until + 1;
    return whole ? view.size() : none;
}

void line_reader::find_cr(std::string_view view) {
    // Looked for once in what the view holds rather than once in each line.
    if (cr_at < offset || (cr_at == no_cr_known && offset + view.size() > cr_at)) {
        const void* cr = std::memchr(view.data(), '\r', view.size());
        cr_at = cr != nullptr
                    ? offset + static_cast<std::uint64_t>(static_cast<const char*>(cr) - view.data())
                    : offset + view.size();
        no_cr_known = cr != nullptr ? ~std::uint64_t{0} : cr_at;
    }
}

std::string_view line_reader::ahead(std::uint64_t& start) {
    start = offset;
    const std::string_view view = peek();
    find_cr(view);
    return view.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(cr_at - offset, view.size())));
}

bool line_reader::next(std::string_view& line, std::uint64_t& start, bool& complete) {
    start = offset;
    complete = true;
    std::string_view view = peek();
    if (view.empty())
        return false;
    find_cr(view);
    std::size_t size = line_size(view, whole(view), static_cast<std::size_t>(cr_at - offset));
    if (size == none && fast != nullptr) {
        view = fast->look_ahead(input_buffer::capacity);
        size = line_size(view, whole(view));
    }
    if (size != none) {
        line = view.substr(0, size);
        consume(size);
        return true;
    }
    // A "\r" that ends the view waits for the byte after it.
    std::size_t take = view.back() == '\r' ? view.size() - 1 : view.size();
    const std::size_t blank = view.find_last_of(" \t", take - 1);
    if (blank != std::string_view::npos && blank > 0)
        take = blank + 1;
    line = view.substr(0, take);
    consume(take);
    complete = false;
    return true;
}

// ---------------------------------------------------------------------------

class block_scanner {
public:
    block_scanner(markdown_scan& scan, std::size_t hold_limit) : scan(scan), inlines(scan, hold_limit) {
        open.push_back({kind::document});
    }

    // The next line, or the next piece of one (`complete` when it ends the
    // line).
    void line(std::string_view text, std::uint64_t start, bool complete);
    void finish() {
        close_from(1);
        if (awaiting_line_after)
            scan.top_definitions.back().blank_after = true;
    }

private:
    // The line at hand: `end` before its line end, unless it is cut.
    void take_line(std::string_view text, std::uint64_t start);
    void process_line(std::string_view text, std::uint64_t start);

    enum class kind : std::uint8_t {
        document,
        block_quote,
        list_item,
        footnote,
        paragraph,
        fenced,
        indented,
        html
    };
    struct block {
        kind k;
        bool has_child = false;
        int marker_offset = 0; // list item
        int padding = 0;
        char fence_char = 0; // fenced code
        std::size_t fence_length = 0;
        std::size_t fence_offset = 0;
        int html_kind = 0;
        std::uint32_t definition = 0; // footnote: into scan.definitions
    };

    char peek(std::size_t i) const { return i < end ? ln[i] : '\n'; }
    void advance_offset(std::size_t count, bool columns);
    void find_first_nonspace();
    // The line has text: it ends, at `at` for now, each footnote open
    // around it; a line cut into pieces, once its last has come.
    void set_definition_ends(std::uint64_t at);
    // Closes every open block from `depth` on.
    void close_from(std::size_t depth);
    void close_paragraph();
    std::size_t add_block(std::size_t container, kind k);
    // Closes what a leaf block standing alone on this line ends: the blocks
    // after `container`, and a paragraph at it.
    void close_leaf(std::size_t& container);
    void add_paragraph_line(std::size_t from);
    void scan_line_inlines(std::size_t from);
    // The line's text from `from`, ended by "\n".
    std::string_view line_text(std::size_t from);

    std::size_t atx_heading(std::size_t at) const;
    std::size_t fence_opening(std::size_t at, char& c) const;
    std::size_t closing_fence(std::size_t at, char c) const;
    bool setext_underline(std::size_t at) const;
    bool thematic_break(std::size_t at) const;
    std::size_t footnote_definition(std::size_t at, std::size_t& label_size) const;
    std::size_t list_marker(std::size_t at, bool interrupts, bool& ordered) const;

    markdown_scan& scan;
    inline_scanner inlines;
    std::vector<block> open;

    // The line at hand, as the block parser walks it.
    std::string_view ln;
    std::uint64_t line_start = 0;
    std::size_t end = 0; // where its line end starts
    std::size_t offset = 0;
    int column = 0;
    bool partial_tab = false;
    std::size_t first_nonspace = 0;
    int first_nonspace_column = 0;
    int indent = 0;
    bool blank = false;

    // Whether only blank lines stand between the last definition that the
    // document holds and the line at hand.
    bool only_blanks_since_definition = false;
    // Whether the line at hand is the one after such a definition's last.
    bool awaiting_line_after = false;

    // A line's text with "\n" for its line end, where that is another.
    std::string with_line_feed;
    // Where a run of paragraph lines holds bytes its inline text looks at.
    std::vector<std::uint32_t> specials;

    // A line that comes in pieces: the line at hand is its first (`cut`),
    // or it goes on in the pieces after it, which go where its text went.
    bool cut = false;
    bool continuing = false;
    enum class rest_of_line { none, text, heading, html };
    rest_of_line rest = rest_of_line::none;
    std::size_t html_depth = 0; // of the HTML block whose end it may hold
    bool html_ended = false;
    bool definition_line = false; // a line with text of a definition, cut
    void continue_line(std::string_view text, std::uint64_t start, bool complete);

public:
    // Whether the document holds no open block but its own paragraph, so
    // that lines which only start or continue that may be taken a run at a
    // time.
    bool takes_runs() const {
        return !continuing && (open.size() == 1 || (open.size() == 2 && open[1].k == kind::paragraph));
    }
    // Takes the lines at the start of `view` (which starts at `start` and
    // holds no "\r") that only start or continue that paragraph, whole; how
    // many bytes they are.
    std::size_t paragraph_run(std::string_view view, std::uint64_t start);
    // A blank line where lines are taken a run at a time: after the
    // document's own paragraph, or after nothing, it only ends it.
    void blank_line();
};

void block_scanner::advance_offset(std::size_t count, bool columns) {
    while (count > 0 && offset < end) {
        if (ln[offset] == '\t') {
            const int to_tab = 4 - (column % 4);
            if (columns) {
                partial_tab = static_cast<std::size_t>(to_tab) > count;
                const int step = std::min(static_cast<int>(count), to_tab);
                column += step;
                offset += partial_tab ? 0 : 1;
                count -= static_cast<std::size_t>(step);
            } else {
                partial_tab = false;
                column += to_tab;
                offset += 1;
                count -= 1;
            }
        } else {
            partial_tab = false;
            ++offset;
            ++column;
            --count;
        }
    }
}

void block_scanner::find_first_nonspace() {
    int to_tab = 4 - (column % 4);
    first_nonspace = offset;
    first_nonspace_column = column;
    while (first_nonspace < end) {
        const char c = ln[first_nonspace];
        if (c == ' ') {
            ++first_nonspace;
            ++first_nonspace_column;
            if (--to_tab == 0)
                to_tab = 4;
        } else if (c == '\t') {
            ++first_nonspace;
            first_nonspace_column += to_tab;
            to_tab = 4;
        } else {
            break;
        }
    }
    indent = first_nonspace_column - column;
    blank = first_nonspace >= end && !cut;
}

void block_scanner::close_paragraph() {
    inlines.finish();
}

void block_scanner::set_definition_ends(std::uint64_t at) {
    definition_line = false;
    for (std::size_t k = 1; k < open.size(); ++k)
        if (open[k].k == kind::footnote) {
            scan.definitions[open[k].definition].end = at;
            definition_line = cut;
        }
}

void block_scanner::close_from(std::size_t depth) {
    while (open.size() > depth) {
        if (open.back().k == kind::paragraph)
            close_paragraph();
        if (open.size() == 2 && open.back().k == kind::footnote)
            only_blanks_since_definition = true;
        open.pop_back();
    }
}

// Opens a block of kind `k` in the block at `container`: the blocks after
// it close first, and so does a block there that can hold no other.
std::size_t block_scanner::add_block(std::size_t container, kind k) {
    close_from(container + 1);
    while (open.back().k == kind::paragraph || open.back().k == kind::fenced ||
           open.back().k == kind::indented || open.back().k == kind::html) {
        close_from(open.size() - 1);
        --container;
    }
    open.back().has_child = true;
    open.push_back({k});
    if (k == kind::paragraph)
        inlines.start(true);
    return open.size() - 1;
}

void block_scanner::close_leaf(std::size_t& container) {
    close_from(container + 1);
    if (open[container].k == kind::paragraph) {
        close_from(container);
        --container;
    }
    open[container].has_child = true;
}

void block_scanner::add_paragraph_line(std::size_t from) {
    inlines.feed(line_text(from), line_start + from);
    if (cut)
        rest = rest_of_line::text;
}

void block_scanner::scan_line_inlines(std::size_t from) {
    inlines.start(false);
    inlines.feed(line_text(from), line_start + from);
    if (cut)
        rest = rest_of_line::heading;
    else
        inlines.finish();
}

void block_scanner::continue_line(std::string_view text, std::uint64_t start, bool complete) {
    cut = !complete;
    take_line(text, start);
    switch (rest) {
    case rest_of_line::text:
        inlines.feed(line_text(0), start);
        break;
    case rest_of_line::heading:
        inlines.feed(line_text(0), start);
        if (complete)
            inlines.finish();
        break;
    case rest_of_line::html:
        html_ended = html_ended || html_block_ends(open[html_depth].html_kind, ln.substr(0, end), 0);
        if (complete && html_ended)
            close_from(html_depth);
        break;
    case rest_of_line::none:
        break;
    }
    if (complete) {
        if (definition_line) {
            set_definition_ends(start + end);
            if (open.size() > 1 && open[1].k == kind::footnote)
                scan.top_definitions.back().end = start + end;
        }
        continuing = false;
        rest = rest_of_line::none;
    }
}

std::string_view block_scanner::line_text(std::size_t from) {
    if (cut)
        return ln.substr(from);
    // In place where its line end is "\n".
    if (end < ln.size() && ln[end] == '\n')
        return ln.substr(from, end + 1 - from);
    with_line_feed.assign(ln.substr(from, end - from));
    with_line_feed += '\n';
    return with_line_feed;
}

std::size_t block_scanner::atx_heading(std::size_t at) const {
    std::size_t i = at;
    while (peek(i) == '#')
        ++i;
    const std::size_t n = i - at;
    if (n < 1 || n > 6)
        return 0;
    const char c = peek(i);
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' ? n : 0;
}

std::size_t block_scanner::fence_opening(std::size_t at, char& c) const {
    c = peek(at);
    // A backtick fence's line holds no other backtick: of a line in pieces,
    // that cannot be told.
    if (c != '~' && (c != '`' || cut))
        return 0;
    std::size_t i = at;
    while (peek(i) == c)
        ++i;
    if (i - at < 3)
        return 0;
    if (c == '`' && ln.substr(i, end - std::min(i, end)).find('`') != std::string_view::npos)
        return 0;
    return i - at;
}

std::size_t block_scanner::closing_fence(std::size_t at, char c) const {
    // Blanks alone follow it, which a line in pieces does not hold.
    if (cut)
        return 0;
    std::size_t i = at;
    while (peek(i) == c)
        ++i;
    const std::size_t n = i - at;
    if (n < 3)
        return 0;
    while (i < end && is_space_or_tab(ln[i]))
        ++i;
    return i >= end ? n : 0;
}

bool block_scanner::setext_underline(std::size_t at) const {
    if (cut)
        return false;
    const char c = peek(at);
    if (c != '=' && c != '-')
        return false;
    std::size_t i = at;
    while (i < end && ln[i] == c)
        ++i;
    while (i < end && is_space_or_tab(ln[i]))
        ++i;
    return i >= end;
}

bool block_scanner::thematic_break(std::size_t at) const {
    if (cut)
        return false;
    const char c = peek(at);
    if (c != '*' && c != '-' && c != '_')
        return false;
    int count = 0;
    for (std::size_t i = at; i < end; ++i) {
        if (ln[i] == c)
            ++count;
        else if (!is_space_or_tab(ln[i]))
            return false;
    }
    return count >= 3;
}

// "[^" label "]:" and the blanks after it: the size of all that, or 0; the
// label has no "]", blank, line end or NUL.
namespace {

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// byte, no overlong form, no surrogate, nothing past U+10FFFF.
bool well_formed_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t size = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            size = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            size = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            size = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i < size)
            return false;
        for (std::size_t k = 1; k < size; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
                return false;
        }
        i += size;
    }
    return true;
}

} // namespace

std::size_t block_scanner::footnote_definition(std::size_t at, std::size_t& label_size) const {
    if (peek(at) != '[' || peek(at + 1) != '^')
        return 0;
    std::size_t i = at + 2;
    while (i < end && ln[i] != ']' && ln[i] != ' ' && ln[i] != '\t')
        ++i;
    // A renderer takes a label of characters: bytes of none make no
    // definition (a NUL is one, read as U+FFFD).
    if (i == at + 2 || peek(i) != ']' || peek(i + 1) != ':' ||
        !well_formed_utf8(ln.substr(at + 2, i - (at + 2))))
        return 0;
    label_size = i - (at + 2);
    i += 2;
    while (i < end && is_space_or_tab(ln[i]))
        ++i;
    return i - at;
}

std::size_t block_scanner::list_marker(std::size_t at, bool interrupts, bool& ordered) const {
    std::size_t i = at;
    const char c = peek(i);
    if (c == '*' || c == '-' || c == '+') {
        ++i;
        ordered = false;
    } else if (is_digit(c)) {
        std::size_t digits = 0;
        while (is_digit(peek(i)) && digits < 10) {
            ++i;
            ++digits;
        }
        if (digits > 9 || (peek(i) != '.' && peek(i) != ')'))
            return 0;
        if (interrupts && !(digits == 1 && c == '1'))
            return 0;
        ++i;
        ordered = true;
    } else {
        return 0;
    }
    const char after = peek(i);
    if (!(after == ' ' || after == '\t' || after == '\n' || after == '\r'))
        return 0;
    if (interrupts) {
        std::size_t j = i;
        while (j < end && is_space_or_tab(ln[j]))
            ++j;
        if (j >= end)
            return 0;
    }
    return i - at;
}

// Bytes that start no block and no container: a line of the document's own
// paragraph that starts with one only continues it.
const std::array<bool, 256> continues_paragraph = [] {
    std::array<bool, 256> t{};
    for (std::size_t c = 0x80; c < 0x100; ++c)
        t[c] = true;
    for (std::size_t c = 'a'; c <= 'z'; ++c)
        t[c] = t[c - 'a' + 'A'] = true;
    for (const char c : std::string_view("!\"$%&'(),./:;?@\\]^{|}"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

namespace {

// Of the 64 bytes at `p`, a bit for each line end, and one for each byte
// that may start something other than plain text ("\\", "`", "<", "[", "]").
struct looked_at {
    std::uint64_t line_ends = 0;
    std::uint64_t specials = 0;
};

looked_at looked_at_portably(const char* p) {
    looked_at mask;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i backtick = _mm_set1_epi8('`');
    const __m128i angle = _mm_set1_epi8('<');
    // "[", "\\" and "]" are three bytes in a row.
    const __m128i brackets = _mm_set1_epi8('[');
    const __m128i two = _mm_set1_epi8(2);
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * k));
        const __m128i b = _mm_sub_epi8(v, brackets);
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi8(v, backtick),
                         _mm_or_si128(_mm_cmpeq_epi8(v, angle), _mm_cmpeq_epi8(_mm_min_epu8(b, two), b)));
        mask.specials |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)))
                         << (16 * k);
        mask.line_ends |=
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))))
            << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) {
        const char c = p[k];
        if (c == '\n')
            mask.line_ends |= std::uint64_t{1} << k;
        else if (c == '`' || c == '<' || c == '[' || c == '\\' || c == ']')
            mask.specials |= std::uint64_t{1} << k;
    }
#endif
    return mask;
}

#ifdef RENUMBER_AVX2
__attribute__((target("avx2"))) looked_at looked_at_avx2(const char* p) {
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i backtick = _mm256_set1_epi8('`');
    const __m256i angle = _mm256_set1_epi8('<');
    const __m256i brackets = _mm256_set1_epi8('[');
    const __m256i two = _mm256_set1_epi8(2);
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i b0 = _mm256_sub_epi8(v0, brackets);
    const __m256i b1 = _mm256_sub_epi8(v1, brackets);
    const __m256i hit0 = _mm256_or_si256(
        _mm256_cmpeq_epi8(v0, backtick),
        _mm256_or_si256(_mm256_cmpeq_epi8(v0, angle), _mm256_cmpeq_epi8(_mm256_min_epu8(b0, two), b0)));
    const __m256i hit1 = _mm256_or_si256(
        _mm256_cmpeq_epi8(v1, backtick),
        _mm256_or_si256(_mm256_cmpeq_epi8(v1, angle), _mm256_cmpeq_epi8(_mm256_min_epu8(b1, two), b1)));
    auto bits = [](int low, int high) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(low)) |
               static_cast<std::uint64_t>(static_cast<unsigned>(high)) << 32;
    };
    return {bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, newline)),
                 _mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, newline))),
            bits(_mm256_movemask_epi8(hit0), _mm256_movemask_epi8(hit1))};
}
#endif

// How long the run of lines at the start of `view` is whose lines each
// start with a byte that only continues a paragraph, the first included,
// and ended by "\n": through the last such line end, found with
// `looked_at_in`; with the offsets of the bytes in it the inline text looks
// at, in `specials`.
template <typename Masks>
std::size_t line_run(std::string_view view, std::vector<std::uint32_t>& specials, Masks looked_at_in) {
    const std::size_t n = view.size();
    std::size_t run = 0;
    // Whether the line after the line end at `i` goes on with the run.
    auto goes_on = [&](std::size_t i) {
        run = i + 1;
        return run < n && continues_paragraph[static_cast<unsigned char>(view[run])];
    };
    std::size_t i = 0;
    bool on = true;
    for (; on && i + 64 <= n; i += 64) {
        const looked_at m = looked_at_in(view.data() + i);
        std::uint64_t within = ~std::uint64_t{0};
        for (std::uint64_t ends = m.line_ends; ends != 0; ends &= ends - 1) {
            const auto bit = static_cast<unsigned>(__builtin_ctzll(ends));
            if (!goes_on(i + bit)) {
                on = false;
                within = bit == 63 ? within : (std::uint64_t{2} << bit) - 1;
                break;
            }
        }
        for (std::uint64_t found = m.specials & within; found != 0; found &= found - 1)
            specials.push_back(
                static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(found))));
    }
    for (; on && i < n; ++i) {
        const char c = view[i];
        if (c == '\n')
            on = goes_on(i);
        else if (c == '`' || c == '<' || c == '[' || c == '\\' || c == ']')
            specials.push_back(static_cast<std::uint32_t>(i));
    }
    return run;
}

#ifdef RENUMBER_AVX2
// Everything in it inlined, the vector code with it.
__attribute__((target("avx2"), flatten)) std::size_t line_run_avx2(std::string_view view,
                                                                   std::vector<std::uint32_t>& specials) {
    return line_run(view, specials, [](const char* p) { return looked_at_avx2(p); });
}
#endif

// With the widest vectors the processor has.
std::size_t widest_line_run(std::string_view view, std::vector<std::uint32_t>& specials) {
#ifdef RENUMBER_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return line_run_avx2(view, specials);
#endif
    return line_run(view, specials, looked_at_portably);
}

// Whether `text`, at `start` in the document, begins with the document's
// byte order mark, which a renderer reads the document from after.
bool byte_order_mark(std::string_view text, std::uint64_t start) {
    return start == 0 && text.substr(0, 3) == "\xEF\xBB\xBF";
}

} // namespace

std::size_t block_scanner::paragraph_run(std::string_view view, std::uint64_t start) {
    const std::size_t n = view.size();
    if (n == 0 || !continues_paragraph[static_cast<unsigned char>(view[0])] || byte_order_mark(view, start))
        return 0;
    // One pass over the bytes finds the line ends, where the run goes on
    // while the next line only continues the paragraph, and what the inline
    // text looks at.
    specials.clear();
    const std::size_t run = widest_line_run(view, specials);
    if (run == 0)
        return 0;
    while (!specials.empty() && specials.back() >= run)
        specials.pop_back();
    // The labels of the run's references are looked up as its text is
    // read: fetched now, they have arrived by then.
    for (const std::uint32_t at : specials)
        if (view[at] == '[' && at + 2 < run && view[at + 1] == '^')
            scan.fetch_label(view.substr(at + 2, 9));
    if (open.size() == 1)
        add_block(0, kind::paragraph);
    inlines.feed(view.substr(0, run), start, &specials);
    if (awaiting_line_after)
        scan.top_definitions.back().blank_after = false;
    awaiting_line_after = false;
    only_blanks_since_definition = false;
    return run;
}

void block_scanner::line(std::string_view text, std::uint64_t start, bool complete) {
    if (continuing) {
        continue_line(text, start, complete);
        return;
    }
    cut = !complete;
    continuing = cut;
    rest = rest_of_line::none;
    html_ended = false;
    definition_line = false;
    if ((open.size() == 1 || (open.size() == 2 && open[1].k == kind::paragraph)) &&
        (text == "\n" || text == "\r\n")) {
        blank_line();
        return;
    }
    if (open.size() == 2 && open[1].k == kind::paragraph && !text.empty() &&
        continues_paragraph[static_cast<unsigned char>(text[0])]) {
        take_line(text, start);
        add_paragraph_line(0);
        if (awaiting_line_after)
            scan.top_definitions.back().blank_after = false;
        awaiting_line_after = false;
        only_blanks_since_definition = false;
        return;
    }
    process_line(text, start);
    // The last line with text of a definition that the document holds,
    // whether the line after it is blank, and whether anything but blank
    // lines stands between such definitions.
    std::size_t first_text = 0;
    while (first_text < end && is_space_or_tab(text[first_text]))
        ++first_text;
    // The first piece of a line holds text before its cut.
    const bool has_text = first_text < end || cut;
    if (awaiting_line_after && !scan.top_definitions.empty())
        scan.top_definitions.back().blank_after = !has_text;
    awaiting_line_after = false;
    if (!has_text)
        return;
    set_definition_ends(start + end);
    if (open.size() > 1 && open[1].k == kind::footnote) {
        scan.top_definitions.back().end = start + end;
        awaiting_line_after = true;
    } else {
        only_blanks_since_definition = false;
    }
}

void block_scanner::blank_line() {
    cut = false;
    continuing = false;
    rest = rest_of_line::none;
    html_ended = false;
    definition_line = false;
    close_from(1);
    if (awaiting_line_after && !scan.top_definitions.empty())
        scan.top_definitions.back().blank_after = true;
    awaiting_line_after = false;
}

void block_scanner::take_line(std::string_view text, std::uint64_t start) {
    ln = text;
    line_start = start;
    end = text.size();
    if (!cut && end > 0 && ln[end - 1] == '\n')
        --end;
    if (!cut && end > 0 && ln[end - 1] == '\r')
        --end;
}

void block_scanner::process_line(std::string_view text, std::uint64_t start) {
    take_line(text, start);
    // A renderer reads the document from after its byte order mark.
    offset = byte_order_mark(ln, start) ? 3 : 0;
    column = 0;
    partial_tab = false;

    // The open blocks this line continues.
    std::size_t matched = 0;
    bool all_matched = true;
    for (std::size_t d = 1; d < open.size(); ++d) {
        block& b = open[d];
        find_first_nonspace();
        bool ok = true;
        switch (b.k) {
        case kind::block_quote:
            ok = indent <= 3 && peek(first_nonspace) == '>';
            if (ok) {
                advance_offset(static_cast<std::size_t>(indent) + 1, true);
                if (is_space_or_tab(peek(offset)))
                    advance_offset(1, true);
            }
            break;
        case kind::list_item:
            if (indent >= b.marker_offset + b.padding)
                advance_offset(
                    static_cast<std::size_t>(b.marker_offset) + static_cast<std::size_t>(b.padding), true);
            else if (blank && b.has_child)
                advance_offset(first_nonspace - offset, false);
            else
                ok = false;
            break;
        case kind::footnote:
            // A renderer continues a definition over indented lines and
            // over lines that are empty from their first byte, whatever
            // blocks hold it and whichever line end ends them ("\r" too).
            if (indent >= 4)
                advance_offset(4, true);
            else
                ok = end == 0 && !cut && !text.empty();
            break;
        case kind::fenced: {
            if (indent <= 3 && peek(first_nonspace) == b.fence_char) {
                const std::size_t n = closing_fence(first_nonspace, b.fence_char);
                if (n >= b.fence_length) {
                    open.pop_back();
                    return;
                }
            }
            for (std::size_t i = b.fence_offset; i > 0 && is_space_or_tab(peek(offset)); --i)
                advance_offset(1, true);
            break;
        }
        case kind::indented:
            if (indent >= 4)
                advance_offset(4, true);
            else if (blank)
                advance_offset(first_nonspace - offset, false);
            else
                ok = false;
            break;
        case kind::html:
            ok = !(blank && (b.html_kind == 6 || b.html_kind == 7));
            break;
        case kind::paragraph:
            ok = !blank;
            break;
        case kind::document:
            break;
        }
        if (!ok) {
            all_matched = false;
            break;
        }
        matched = d;
    }

    std::size_t container = matched;
    const bool tip_is_paragraph = open.back().k == kind::paragraph;
    bool maybe_lazy = tip_is_paragraph;
    bool opened = false;
    bool line_done = false;
    auto open_block = [&](kind k) {
        container = add_block(container, k);
        opened = true;
    };
    while (open[container].k != kind::fenced && open[container].k != kind::indented &&
           open[container].k != kind::html) {
        find_first_nonspace();
        const bool indented = indent >= 4;
        const char c = peek(first_nonspace);
        const bool in_paragraph = open[container].k == kind::paragraph;
        std::size_t n = 0;
        char fence = 0;
        int html = 0;
        std::size_t label_size = 0;
        bool ordered = false;
        if (!indented && c == '>') {
            advance_offset(first_nonspace + 1 - offset, false);
            if (is_space_or_tab(peek(offset)))
                advance_offset(1, true);
            open_block(kind::block_quote);
        } else if (!indented && (n = atx_heading(first_nonspace)) != 0) {
            advance_offset(first_nonspace + n - offset, false);
            close_leaf(container);
            scan_line_inlines(offset);
            line_done = true;
            break;
        } else if (!indented && (n = fence_opening(first_nonspace, fence)) != 0) {
            const std::size_t fence_offset = first_nonspace - offset;
            open_block(kind::fenced);
            open.back().fence_char = fence;
            open.back().fence_length = n;
            open.back().fence_offset = fence_offset;
            advance_offset(first_nonspace + n - offset, false);
        } else if (!indented &&
                   (html = html_block_start(ln.substr(0, end), first_nonspace, in_paragraph || cut)) != 0) {
            open_block(kind::html);
            open.back().html_kind = html;
        } else if (!indented && in_paragraph && setext_underline(first_nonspace)) {
            // A paragraph of nothing but link reference definitions goes
            // on, with the underline as its text.
            if (inlines.only_definitions())
                break;
            // The paragraph becomes a heading; the underline holds nothing.
            close_from(container);
            line_done = true;
            break;
        } else if (!indented && !(in_paragraph && !all_matched) && thematic_break(first_nonspace)) {
            close_leaf(container);
            line_done = true;
            break;
        } else if (!indented && (n = footnote_definition(first_nonspace, label_size)) != 0) {
            const auto index = static_cast<std::uint32_t>(scan.definitions.size());
            scan.definitions.push_back({line_start + first_nonspace,
                                        scan.label_of(ln.substr(first_nonspace + 2, label_size)),
                                        line_start + end});
            advance_offset(first_nonspace + n - offset, false);
            open_block(kind::footnote);
            open.back().definition = index;
            if (container == 1) {
                const bool follows = only_blanks_since_definition && !scan.top_definitions.empty();
                scan.top_definitions.push_back(
                    {index, line_start, line_start + end, follows, first_nonspace == 0, false});
                only_blanks_since_definition = false;
            }
        } else if (indent < 4 && (n = list_marker(first_nonspace, in_paragraph, ordered)) != 0) {
            const int marker_offset = indent;
            advance_offset(first_nonspace + n - offset, false);
            const std::size_t save_offset = offset;
            const int save_column = column;
            const bool save_partial = partial_tab;
            while (is_space_or_tab(peek(offset)) && column - save_column <= 5)
                advance_offset(1, true);
            const int spaces = column - save_column;
            int padding = 0;
            if (spaces >= 5 || spaces < 1 || offset >= end) {
                padding = static_cast<int>(n) + 1;
                offset = save_offset;
                column = save_column;
                partial_tab = save_partial;
                if (spaces > 0)
                    advance_offset(1, true);
            } else {
                padding = static_cast<int>(n) + spaces;
            }
            open_block(kind::list_item);
            open.back().marker_offset = marker_offset;
            open.back().padding = padding;
        } else if (indented && !maybe_lazy && !blank) {
            advance_offset(4, true);
            open_block(kind::indented);
        } else {
            break;
        }
        maybe_lazy = false;
    }
    if (line_done)
        return;

    find_first_nonspace();
    if (!opened && !all_matched && tip_is_paragraph && !blank) {
        add_paragraph_line(first_nonspace); // a lazy continuation line
        return;
    }
    if (!opened)
        close_from(container + 1);
    block& b = open[container];
    switch (b.k) {
    case kind::fenced:
    case kind::indented:
        return;
    case kind::html:
        if (cut) {
            // Its end may be in the line's later pieces.
            rest = rest_of_line::html;
            html_depth = container;
            html_ended = html_block_ends(b.html_kind, ln.substr(0, end), first_nonspace);
        } else if (html_block_ends(b.html_kind, ln.substr(0, end), first_nonspace)) {
            close_from(container);
        }
        return;
    case kind::paragraph:
        add_paragraph_line(first_nonspace);
        return;
    default:
        break;
    }
    if (blank)
        return;
    container = add_block(container, kind::paragraph);
    add_paragraph_line(first_nonspace);
}

} // namespace

std::uint32_t markdown_scan::label_of(std::string_view raw) {
    // Labels of digits, the first not 0, by their value in a table while
    // the values stay within a small multiple of the labels seen: the most
    // common label found without a hash.
    std::uint32_t value = 0;
    bool by_value = !raw.empty() && raw.size() <= 9 && raw[0] >= '1' && raw[0] <= '9';
    for (std::size_t i = 0; by_value && i < raw.size(); ++i) {
        by_value = is_digit(raw[i]);
        value = value * 10 + static_cast<std::uint32_t>(raw[i] - '0');
    }
    by_value = by_value && value < 64 * (labels.size() + 1024);
    if (by_value && value < by_number.size() && by_number[value] != key_table::npos)
        return by_number[value];
    const std::uint32_t id = raw_labels.intern(raw);
    if (by_value) {
        if (by_number.size() <= value)
            by_number.resize(std::max<std::size_t>(value + 1, 2 * by_number.size()), key_table::npos);
        by_number[value] = id;
    }
    if (id < labels.size())
        return id;
    label_info info{};
    const std::string note = folded_label(raw);
    info.note = note_keys.intern(note);
    if (!note.empty() && std::all_of(note.begin(), note.end(), is_digit)) {
        std::uint32_t lead = 0;
        while (is_label_blank(raw[lead]))
            ++lead;
        info.lead = lead;
        info.digits = static_cast<std::uint32_t>(note.size());
    }
    labels.push_back(info);
    return id;
}

void markdown_scan::fetch_label(std::string_view text) const {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && i < 9 && is_digit(text[i]); ++i)
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    if (i != 0 && value < by_number.size())
        __builtin_prefetch(&by_number[value]);
}

void scan_markdown(std::istream& input, markdown_scan& scan, std::size_t hold_limit) {
    block_scanner blocks(scan, hold_limit);
    line_reader lines(input);
    std::string_view line;
    std::uint64_t start = 0;
    bool complete = true;
    while (true) {
        if (blocks.takes_runs()) {
            const std::string_view ahead = lines.ahead(start);
            const std::size_t run = blocks.paragraph_run(ahead, start);
            // A blank line, which most often ends a run, is taken with it.
            // What is ahead stops before a "\r": a "\n" there is the line.
            if (run != 0) {
                const std::size_t taken = run < ahead.size() && ahead[run] == '\n' ? run + 1 : run;
                if (taken != run)
                    blocks.blank_line();
                lines.take(taken);
                scan.size = start + taken;
                continue;
            }
            if (!ahead.empty() && ahead[0] == '\n') {
                blocks.blank_line();
                lines.take(1);
                scan.size = start + 1;
                continue;
            }
        }
        if (!lines.next(line, start, complete))
            break;
        blocks.line(line, start, complete);
        scan.size = start + line.size();
    }
    blocks.finish();
    if (scan.link_defined.size() < scan.link_keys.size())
        scan.link_defined.resize(scan.link_keys.size(), false);
    // A reference is a link by its own text only where a link reference
    // definition has a label that starts with "^", as few do.
    for (std::uint32_t k = 0; k < scan.link_keys.size(); ++k)
        scan.caret_links =
            scan.caret_links || (scan.link_defined[k] && scan.link_keys.text(k).substr(0, 1) == "^");
    if (scan.caret_links)
        for (std::uint32_t id = 0; id < scan.labels.size(); ++id) {
            const std::uint32_t key =
                scan.link_keys.find(folded_label("^" + std::string(scan.raw_labels.text(id))));
            scan.labels[id].shortcut_link = key != key_table::npos && scan.link_defined[key];
        }
}

bool markdown_scan::link_label_defined(std::string_view folded) const {
    const std::uint32_t key = link_keys.find(folded);
    return key != key_table::npos && key < link_defined.size() && link_defined[key];
}

bool markdown_scan::links_steer() const {
    if (known_links != nullptr)
        return false;
    if (steering_unknown && std::find(link_defined.begin(), link_defined.end(), true) != link_defined.end())
        return true;
    if (steering_caret && caret_links)
        return true;
    for (std::uint32_t k = 0; k < steering_labels.size(); ++k)
        if (link_label_defined(steering_labels.text(k)))
            return true;
    return false;
}
