#include "markdown_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>

#ifdef __SSE2__
#include <emmintrin.h>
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

void reference_list::push_back(const markdown_reference& r) {
    put_number(r.bracket - last);
    put_number(r.label);
    put_number(r.follow);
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

bool reference_list::reader::next(markdown_reference& r) {
    if (read == list->count)
        return false;
    last += read_number();
    r.bracket = last;
    r.label = static_cast<std::uint32_t>(read_number());
    r.follow = static_cast<std::uint32_t>(read_number());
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

std::size_t tag_name_end(std::string_view s, std::size_t i) {
    if (i >= s.size() || !is_alpha(s[i]))
        return 0;
    ++i;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '-'))
        ++i;
    return i;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && is_blank_byte(s[i]))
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
        if (i < s.size() && s[i] == '>')
            return i + 1 - at;
        if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '>')
            return i + 2 - at;
        if (i == before || i >= s.size())
            return 0;
        // An attribute: its name, then optionally "=" and a value.
        const char c = s[i];
        if (!(is_alpha(c) || c == '_' || c == ':'))
            return 0;
        ++i;
        while (i < s.size() &&
               (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '_' || s[i] == '.' || s[i] == ':' || s[i] == '-'))
            ++i;
        const std::size_t after_name = i;
        i = skip_blanks(s, i);
        if (i < s.size() && s[i] == '=') {
            i = skip_blanks(s, i + 1);
            if (i >= s.size())
                return 0;
            if (s[i] == '"' || s[i] == '\'') {
                const std::size_t close = s.find(s[i], i + 1);
                if (close == std::string_view::npos)
                    return 0;
                i = close + 1;
            } else {
                const std::size_t start = i;
                while (i < s.size() && !is_blank_byte(s[i]) && std::strchr("\"'=<>`", s[i]) == nullptr)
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
    if (at + 1 >= s.size() || s[at + 1] != '/')
        return 0;
    std::size_t i = tag_name_end(s, at + 2);
    if (i == 0)
        return 0;
    i = skip_blanks(s, i);
    return i < s.size() && s[i] == '>' ? i + 1 - at : 0;
}

// Where `what` is next found in a text from some offset on, remembered so
// that a text with many starts and no end is searched once, not once for
// each start.
class next_found {
public:
    explicit next_found(std::string_view what) : what(what) {}
    void reset() { known = false; }
    std::size_t in(std::string_view s, std::size_t from) {
        if (!known || from < searched_from || (found != none && found < from)) {
            searched_from = from;
            found = s.find(what, from);
            known = true;
        }
        return found;
    }

private:
    std::string_view what;
    bool known = false;
    std::size_t searched_from = 0;
    std::size_t found = none;
};

// The ends of the raw HTML forms, for the text at hand.
struct html_ends {
    next_found dashes{"--"};
    next_found question{"?>"};
    next_found angle{">"};
    next_found cdata{"]]>"};
    void reset() {
        dashes.reset();
        question.reset();
        angle.reset();
        cdata.reset();
    }
};

std::size_t html_comment(std::string_view s, std::size_t at, html_ends& ends) {
    if (s.compare(at, 4, "<!--") != 0)
        return 0;
    const std::size_t body = at + 4;
    if (s.compare(body, 1, ">") == 0 || s.compare(body, 2, "->") == 0)
        return 0;
    const std::size_t dashes = ends.dashes.in(s, body);
    if (dashes == std::string_view::npos || s.compare(dashes, 3, "-->") != 0)
        return 0;
    return dashes + 3 - at;
}

std::size_t processing_instruction(std::string_view s, std::size_t at, html_ends& ends) {
    if (s.compare(at, 2, "<?") != 0)
        return 0;
    const std::size_t end = ends.question.in(s, at + 2);
    return end == std::string_view::npos ? 0 : end + 2 - at;
}

std::size_t declaration(std::string_view s, std::size_t at, html_ends& ends) {
    if (s.compare(at, 2, "<!") != 0 || at + 2 >= s.size() || !(s[at + 2] >= 'A' && s[at + 2] <= 'Z'))
        return 0;
    std::size_t i = at + 2;
    while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z')
        ++i;
    if (i >= s.size() || !is_blank_byte(s[i]))
        return 0;
    const std::size_t end = ends.angle.in(s, i);
    return end == std::string_view::npos ? 0 : end + 1 - at;
}

std::size_t cdata(std::string_view s, std::size_t at, html_ends& ends) {
    if (s.compare(at, 9, "<![CDATA[") != 0)
        return 0;
    const std::size_t end = ends.cdata.in(s, at + 9);
    return end == std::string_view::npos ? 0 : end + 3 - at;
}

std::size_t raw_html(std::string_view s, std::size_t at, html_ends& ends) {
    if (const std::size_t n = open_tag(s, at))
        return n;
    if (const std::size_t n = closing_tag(s, at))
        return n;
    if (const std::size_t n = html_comment(s, at, ends))
        return n;
    if (const std::size_t n = processing_instruction(s, at, ends))
        return n;
    if (const std::size_t n = declaration(s, at, ends))
        return n;
    return cdata(s, at, ends);
}

std::size_t uri_autolink(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    const std::size_t scheme = i;
    if (i >= s.size() || !is_alpha(s[i]))
        return 0;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '.' || s[i] == '-'))
        ++i;
    if (i - scheme < 2 || i - scheme > 32 || i >= s.size() || s[i] != ':')
        return 0;
    for (++i; i < s.size(); ++i) {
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
    while (i < s.size() &&
           (is_alpha(s[i]) || is_digit(s[i]) || std::strchr(".!#$%&'*+/=?^_`{|}~-", s[i]) != nullptr) &&
           s[i] != '\0')
        ++i;
    if (i == local || i >= s.size() || s[i] != '@')
        return 0;
    ++i;
    // Labels of letters, digits and inner hyphens, at most 63 each, joined by dots.
    while (true) {
        const std::size_t start = i;
        while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '-') && i - start < 63)
            ++i;
        if (i == start || s[start] == '-' || s[i - 1] == '-')
            return 0;
        if (i < s.size() && s[i] == '.') {
            ++i;
            continue;
        }
        return i < s.size() && s[i] == '>' ? i + 1 - at : 0;
    }
}

// A link destination at `at`: the size of "<...>" or of a bare destination
// with balanced parentheses; npos when there is none.

std::size_t link_destination(std::string_view s, std::size_t at) {
    std::size_t i = at;
    if (i < s.size() && s[i] == '<') {
        for (++i; i < s.size();) {
            if (s[i] == '>')
                return i + 1 < s.size() ? i + 1 - at : none;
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
    while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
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
    return i >= s.size() ? none : i - at;
}

// A link title at `at`: "...", '...' or (...), backslash escapes allowed;
// its size, or 0.
std::size_t link_title(std::string_view s, std::size_t at) {
    if (at >= s.size())
        return 0;
    const char open = s[at];
    const char close = open == '(' ? ')' : open;
    if (open != '"' && open != '\'' && open != '(')
        return 0;
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1]))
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
    if (at >= s.size() || s[at] != '[')
        return none;
    std::size_t i = at + 1;
    std::size_t length = 0;
    while (i < s.size() && s[i] != '[' && s[i] != ']') {
        if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
            i += 2;
            length += 2;
        } else {
            ++i;
            ++length;
        }
        if (length > 999)
            return none;
    }
    if (i >= s.size() || s[i] != ']')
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
    while (i < s.size() && is_space_or_tab(s[i]))
        ++i;
    return i;
}

// Past one line end, or npos.
std::size_t line_end_at(std::string_view s, std::size_t i) {
    if (i >= s.size())
        return i;
    if (s[i] == '\n')
        return i + 1;
    return none;
}

// ---------------------------------------------------------------------------

// Where the bytes of a block's text came from: each line's text starts at
// `text` in the gathered text and at `source` in the document.
struct segment {
    std::size_t text;
    std::uint64_t source;
};

class inline_scanner {
public:
    explicit inline_scanner(markdown_scan& scan) : scan(scan) {}

    // Finds the references in `text`, one block's inline text with "\n"
    // between its lines; `segs` maps it to the document.
    void run(std::string_view text, const std::vector<segment>& segs);

private:
    struct opener {
        std::size_t at; // of the "["
        bool reference; // "[^" and not "[^]"
        bool image;
        bool active;
    };

    std::uint64_t source_of(std::size_t at);
    std::size_t code_span_end(std::size_t at, std::size_t ticks);
    std::size_t close_bracket(std::size_t at);
    void note_reference(const opener& o, std::size_t close);

    markdown_scan& scan;
    std::string_view s;
    const std::vector<segment>* segments = nullptr;
    std::size_t last_segment = 0;
    std::vector<opener> openers;
    // The text's references, each with the position of its "[" in the
    // text, kept until the text ends: a reference that closes around
    // others takes them into its label, as literal text.
    struct found_reference {
        std::size_t at;
        markdown_reference reference;
    };
    std::vector<found_reference> references;
    struct found_stray {
        std::size_t at;
        markdown_scan::stray stray;
    };
    std::vector<found_stray> strays;
    // Backtick strings seen by the search for a code span's end: where the
    // last of each length started, once the search has reached the end.
    std::vector<std::size_t> last_ticks;
    bool ticks_scanned = false;
    html_ends ends;
};

std::uint64_t inline_scanner::source_of(std::size_t at) {
    // References come mostly in order: the segment of the last one, or one
    // after it, holds the next.
    const auto& segs = *segments;
    if (segs[last_segment].text > at) {
        last_segment = static_cast<std::size_t>(
            std::upper_bound(segs.begin(), segs.end(), at,
                             [](std::size_t a, const segment& g) { return a < g.text; }) -
            segs.begin() - 1);
    }
    while (last_segment + 1 < segs.size() && segs[last_segment + 1].text <= at)
        ++last_segment;
    return segs[last_segment].source + (at - segs[last_segment].text);
}

// The end of the code span that a string of `ticks` backticks at `at`
// opens, or 0 when no string of as many closes it.
std::size_t inline_scanner::code_span_end(std::size_t at, std::size_t ticks) {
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

void inline_scanner::note_reference(const opener& o, std::size_t close) {
    const std::size_t label_start = o.at + 2;
    const std::string_view raw = s.substr(label_start, close - label_start);
    // A label that spans lines or holds a bracket or an inner blank names no
    // definition: a definition's label has none of those.
    bool possible = raw.find_first_of("\n[]") == std::string_view::npos;
    if (possible) {
        std::size_t b = 0;
        std::size_t e = raw.size();
        while (b < e && is_label_blank(raw[b]))
            ++b;
        while (e > b && is_label_blank(raw[e - 1]))
            --e;
        possible = std::none_of(raw.begin() + static_cast<std::ptrdiff_t>(b),
                                raw.begin() + static_cast<std::ptrdiff_t>(e), is_label_blank);
    }
    const std::uint64_t bracket = source_of(o.at);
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
        const std::size_t line_end = raw.find('\n');
        if (line_end == std::string_view::npos) {
            text.append(raw).append("]");
        } else {
            text.append(raw.substr(0, line_end)).append("...");
            scan.label_across_lines = true;
        }
        strays.push_back({o.at, {bracket, std::move(text)}});
        return;
    }
    std::uint32_t follow = 0;
    std::string_view next_label;
    if (link_label(s, close + 1, next_label) != none && !next_label.empty())
        follow = scan.link_keys.intern(folded_label(next_label)) + 1;
    references.push_back({o.at, {bracket, scan.label_of(raw), follow}});
}

// At a "]": the bracket it closes, if any, becomes a link, a footnote
// reference or literal text. Returns where scanning goes on.
std::size_t inline_scanner::close_bracket(std::size_t at) {
    if (openers.empty())
        return at + 1;
    const opener o = openers.back();
    openers.pop_back();
    if (!o.active)
        return at + 1;
    // An inline link: "(" destination, title ")".
    if (at + 1 < s.size() && s[at + 1] == '(') {
        const std::size_t dest = skip_blanks(s, at + 2);
        const std::size_t dest_size = link_destination(s, dest);
        if (dest_size != none) {
            const std::size_t end_dest = dest + dest_size;
            const std::size_t title = skip_blanks(s, end_dest);
            const std::size_t end_title = title == end_dest ? title : title + link_title(s, title);
            const std::size_t end_all = skip_blanks(s, end_title);
            if (end_all < s.size() && s[end_all] == ')') {
                if (!o.image)
                    for (auto& earlier : openers)
                        if (!earlier.image)
                            earlier.active = false;
                return end_all + 1;
            }
        }
    }
    if (o.reference)
        note_reference(o, at);
    return at + 1;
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

void inline_scanner::run(std::string_view text, const std::vector<segment>& segs) {
    s = text;
    segments = &segs;
    last_segment = 0;
    openers.clear();
    references.clear();
    strays.clear();
    last_ticks.clear();
    ticks_scanned = false;
    ends.reset();
    // The bytes that may start something other than plain text.
    static const std::array<bool, 256> special = [] {
        std::array<bool, 256> t{};
        for (const char c : std::string_view("\\`<[]"))
            t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Where the last backslash escape ended.
    std::size_t escaped_to = 0;
    while (i < n) {
        i = next_special(s, i, special);
        if (i >= n)
            break;
        switch (s[i]) {
        case '\\':
            i += i + 1 < n && is_ascii_punct(s[i + 1]) ? 2 : 1;
            escaped_to = i;
            break;
        case '`': {
            std::size_t end = i;
            while (end < n && s[end] == '`')
                ++end;
            const std::size_t close = code_span_end(i, end - i);
            i = close != 0 ? close : end;
            break;
        }
        case '<': {
            std::size_t len = uri_autolink(s, i);
            if (len == 0)
                len = email_autolink(s, i);
            if (len == 0)
                len = raw_html(s, i, ends);
            i += len != 0 ? len : 1;
            break;
        }
        case '[': {
            // An image's "![": the "!" is plain text that no escape took.
            const bool image = i > 0 && s[i - 1] == '!' && i - 1 >= escaped_to;
            const bool reference = i + 2 < n && s[i + 1] == '^' && s[i + 2] != ']';
            openers.push_back({i, reference, image, true});
            ++i;
            break;
        }
        default: // ']'
            i = close_bracket(i);
            break;
        }
    }
    for (const auto& r : references)
        scan.references.push_back(r.reference);
    for (auto& f : strays)
        scan.strays.push_back(std::move(f.stray));
}

// ---------------------------------------------------------------------------
// Link reference definitions at the start of a paragraph: their labels are
// kept, their text is no inline text. Returns where the paragraph's inline
// text starts.

std::size_t reference_definition(std::string_view s, std::size_t at, markdown_scan& scan) {
    std::string_view label;
    std::size_t i = link_label(s, at, label);
    if (i == none || label.empty() || i >= s.size() || s[i] != ':')
        return 0;
    ++i;
    // Blanks, at most one line end, blanks.
    i = skip_spaces_tabs(s, i);
    if (i < s.size() && s[i] == '\n')
        i = skip_spaces_tabs(s, i + 1);
    const std::size_t dest = link_destination(s, i);
    if (dest == none)
        return 0;
    i += dest;
    const std::size_t before_title = i;
    std::size_t t = skip_spaces_tabs(s, i);
    if (t < s.size() && s[t] == '\n')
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
    const std::uint32_t key = scan.link_keys.intern(folded_label(label));
    if (scan.link_defined.size() <= key)
        scan.link_defined.resize(key + 1, false);
    scan.link_defined[key] = true;
    return end - at;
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
// buffer's window is gathered whole.
class line_reader {
public:
    explicit line_reader(std::istream& input)
        : in(input.rdbuf()), fast(dynamic_cast<input_buffer*>(input.rdbuf())) {}

    // The next line with its line end ("\n", "\r\n" or "\r"), and where it
    // starts; false at the end of input.
    bool next(std::string_view& line, std::uint64_t& start);

private:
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
    std::string long_line;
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

bool line_reader::next(std::string_view& line, std::uint64_t& start) {
    start = offset;
    std::string_view view = peek();
    if (view.empty())
        return false;
    // Where the next "\r" is, looked for once in what the view holds
    // rather than once in each line.
    if (cr_at < offset || (cr_at == no_cr_known && offset + view.size() > cr_at)) {
        const void* cr = std::memchr(view.data(), '\r', view.size());
        cr_at = cr != nullptr
                    ? offset + static_cast<std::uint64_t>(static_cast<const char*>(cr) - view.data())
                    : offset + view.size();
        no_cr_known = cr != nullptr ? ~std::uint64_t{0} : cr_at;
    }
    std::size_t size = line_size(view, whole(view), static_cast<std::size_t>(cr_at - offset));
    if (size != none) {
        line = view.substr(0, size);
        consume(size);
        return true;
    }
    // Longer than what the buffer shows: gathered piece by piece.
    long_line.clear();
    while (!view.empty()) {
        size = line_size(view, whole(view));
        if (size != none) {
            long_line.append(view.substr(0, size));
            consume(size);
            break;
        }
        // A "\r" that ends the view waits for the byte after it.
        const std::size_t take = view.back() == '\r' ? view.size() - 1 : view.size();
        long_line.append(view.substr(0, take));
        consume(take);
        view = peek();
    }
    line = long_line;
    return true;
}

// ---------------------------------------------------------------------------

class block_scanner {
public:
    explicit block_scanner(markdown_scan& scan) : scan(scan), inlines(scan) {
        open.push_back({kind::document});
    }

    void line(std::string_view text, std::uint64_t start);
    void finish() {
        close_from(1);
        if (awaiting_line_after)
            scan.top_definitions.back().blank_after = true;
    }

private:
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
    };

    char peek(std::size_t i) const { return i < end ? ln[i] : '\n'; }
    void advance_offset(std::size_t count, bool columns);
    void find_first_nonspace();
    // Closes every open block from `depth` on.
    void close_from(std::size_t depth);
    void close_paragraph();
    std::size_t add_block(std::size_t container, kind k);
    // Closes what a leaf block standing alone on this line ends: the blocks
    // after `container`, and a paragraph at it.
    void close_leaf(std::size_t& container);
    void add_paragraph_line(std::size_t from);
    void scan_line_inlines(std::size_t from);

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

    // The open paragraph's text, and where each of its lines came from.
    std::string para;
    std::vector<segment> para_segments;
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
    blank = first_nonspace >= end;
}

void block_scanner::close_paragraph() {
    std::size_t at = 0;
    while (at < para.size()) {
        const std::size_t n = reference_definition(para, at, scan);
        if (n == 0)
            break;
        at += n;
    }
    if (at == 0) {
        inlines.run(para, para_segments);
    } else if (at < para.size()) {
        // The segment that holds `at` starts the inline text.
        std::vector<segment> segs;
        for (const auto& g : para_segments) {
            if (g.text <= at)
                segs = {{0, g.source + (at - g.text)}};
            else
                segs.push_back({g.text - at, g.source});
        }
        inlines.run(std::string_view(para).substr(at), segs);
    }
    para.clear();
    para_segments.clear();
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
    para_segments.push_back({para.size(), line_start + from});
    para.append(ln.substr(from, end - from));
    para += '\n';
}

void block_scanner::scan_line_inlines(std::size_t from) {
    const std::string text = std::string(ln.substr(from, end - from)) + '\n';
    const std::vector<segment> segs{{0, line_start + from}};
    inlines.run(text, segs);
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
    if (c != '`' && c != '~')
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
std::size_t block_scanner::footnote_definition(std::size_t at, std::size_t& label_size) const {
    if (peek(at) != '[' || peek(at + 1) != '^')
        return 0;
    std::size_t i = at + 2;
    while (i < end && ln[i] != ']' && ln[i] != ' ' && ln[i] != '\t' && ln[i] != '\0')
        ++i;
    if (i == at + 2 || peek(i) != ']' || peek(i + 1) != ':')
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

void block_scanner::line(std::string_view text, std::uint64_t start) {
    if (open.size() == 2 && open[1].k == kind::paragraph && !text.empty() &&
        continues_paragraph[static_cast<unsigned char>(text[0])]) {
        ln = text;
        line_start = start;
        end = text.size();
        if (end > 0 && ln[end - 1] == '\n')
            --end;
        if (end > 0 && ln[end - 1] == '\r')
            --end;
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
    const bool has_text = first_text < end;
    if (awaiting_line_after && !scan.top_definitions.empty())
        scan.top_definitions.back().blank_after = !has_text;
    awaiting_line_after = false;
    if (!has_text)
        return;
    if (open.size() > 1 && open[1].k == kind::footnote) {
        scan.top_definitions.back().end = start + end;
        awaiting_line_after = true;
    } else {
        only_blanks_since_definition = false;
    }
}

void block_scanner::process_line(std::string_view text, std::uint64_t start) {
    ln = text;
    line_start = start;
    end = text.size();
    if (end > 0 && ln[end - 1] == '\n')
        --end;
    if (end > 0 && ln[end - 1] == '\r')
        --end;
    offset = 0;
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
            // blocks hold it.
            if (indent >= 4)
                advance_offset(4, true);
            else
                ok = end == 0 && (text[0] == '\n' || (text.size() > 1 && text[1] == '\n'));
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
                   (html = html_block_start(ln.substr(0, end), first_nonspace, in_paragraph)) != 0) {
            open_block(kind::html);
            open.back().html_kind = html;
        } else if (!indented && in_paragraph && setext_underline(first_nonspace)) {
            // The paragraph becomes a heading; the underline holds nothing.
            close_from(container);
            line_done = true;
            break;
        } else if (!indented && !(in_paragraph && !all_matched) && thematic_break(first_nonspace)) {
            close_leaf(container);
            line_done = true;
            break;
        } else if (!indented && (n = footnote_definition(first_nonspace, label_size)) != 0) {
            scan.definitions.push_back(
                {line_start + first_nonspace, scan.label_of(ln.substr(first_nonspace + 2, label_size))});
            advance_offset(first_nonspace + n - offset, false);
            open_block(kind::footnote);
            if (container == 1) {
                const auto index = static_cast<std::uint32_t>(scan.definitions.size() - 1);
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
        if (html_block_ends(b.html_kind, ln.substr(0, end), first_nonspace))
            close_from(container);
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

void scan_markdown(std::istream& input, markdown_scan& scan) {
    block_scanner blocks(scan);
    line_reader lines(input);
    std::string_view line;
    std::uint64_t start = 0;
    while (lines.next(line, start)) {
        blocks.line(line, start);
        scan.size = start + line.size();
    }
    blocks.finish();
    if (scan.link_defined.size() < scan.link_keys.size())
        scan.link_defined.resize(scan.link_keys.size(), false);
    // A reference is a link by its own text only where a link reference
    // definition has a label that starts with "^", as few do.
    bool caret_links = false;
    for (std::uint32_t k = 0; k < scan.link_keys.size(); ++k)
        caret_links = caret_links || (scan.link_defined[k] && scan.link_keys.text(k).substr(0, 1) == "^");
    if (caret_links)
        for (std::uint32_t id = 0; id < scan.labels.size(); ++id) {
            const std::uint32_t key =
                scan.link_keys.find(folded_label("^" + std::string(scan.raw_labels.text(id))));
            scan.labels[id].shortcut_link = key != key_table::npos && scan.link_defined[key];
        }
}
