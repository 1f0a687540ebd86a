/*
 * Turns the raw bytes of a name into text to print, to paste into a shell or to put in a diff
 * header. shows_as_is and shell_word walk the bytes with printable_length, where 0 marks a place
 * that has to be escaped and another value is the step to the next character. diff_name judges
 * single bytes instead and decodes no UTF-8. Nothing is kept between calls.
 */
#include "names.hpp"

#include <cstddef>

namespace {

// The length of the UTF-8 character that starts `s`, or 0 where `s` does
// not start with a well-formed one (a stray continuation byte, an overlong
// form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_length(std::string_view s) {
    // Plain char may be signed, so the ranges below hold only after this cast. `s` must not be
    // empty, as byte(0) is read unchecked; the callers' loops stop at the end of the text.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // These bounds are for the second byte alone; later bytes take the full range 0x80 to 0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After e0 a second byte below a0 would spell a character under U+0800, which fits in two
        // bytes; after ed one above 9f would be a surrogate.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is tested first, so that byte(1) is not read past the end.
    if (s.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

// The length of the character that starts `s` when it is printable, else 0:
// a control character (C0, DEL, or C1, U+0080 to U+009F) or a byte that is
// not UTF-8.
std::size_t printable_length(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x20 || lead == 0x7f)
        return 0;
    const std::size_t length = utf8_length(s);
    if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(s[1]) < 0xa0)
        return 0;
    return length;
}

void append_octal(std::string& out, unsigned char c) {
    // Three digits in each case, so a digit that follows in the name is not taken into the escape:
    // byte 0x1b gives \033.
    out += '\\';
    out += static_cast<char>('0' + ((c >> 6) & 7));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

// The letter of C's escape for `c`, or 0 where it has none.
char c_escape_letter(char c) {
    switch (c) {
    case '\a':
        return 'a';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\v':
        return 'v';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

} // namespace

bool shows_as_is(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printable_length(name.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string shown_name(std::string_view name) {
    return shows_as_is(name) ? std::string(name) : shell_word(name);
}

// Alternates between '...' for printable runs and $'...' for the rest, opening and closing quotes
// as the kind changes.
std::string shell_word(std::string_view text) {
    std::string word;
    bool quoted = false; // inside '...'
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printable_length(text.substr(at));
        if (length == 0) {
            if (quoted)
                word += '\'';
            quoted = false;
            word += "$'";
            // Goes byte by byte: U+0085 is c2 85, and after c2 is escaped the 85 is a stray
            // continuation byte, so both come out, as \302\205.
            for (; at < text.size() && printable_length(text.substr(at)) == 0; ++at) {
                const char letter = c_escape_letter(text[at]);
                if (letter != 0) {
                    word += '\\';
                    word += letter;
                } else {
                    append_octal(word, static_cast<unsigned char>(text[at]));
                }
            }
            word += '\'';
            continue;
        }
        if (!quoted)
            word += '\'';
        quoted = true;
        if (text[at] == '\'')
            word += "'\\''";
        else
            word.append(text, at, length);
        at += length;
    }
    // An empty text still has to be a word, ''. One that ended in $'...' is already closed and
    // gets nothing more.
    if (quoted || word.empty())
        word += word.empty() ? "''" : "'";
    return word;
}

std::string diff_name(std::string_view name) {
    bool quote = false;
    // As signed char the bytes from 0x80 up are negative, so one comparison catches them together
    // with those below 0x20.
    for (const char c : name)
        quote = quote || c == ' ' || c == '"' || c == '\\' || static_cast<signed char>(c) < 0x20;
    if (!quote)
        return std::string(name);
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (const char letter = c_escape_letter(c); letter != 0) {
            quoted += '\\';
            quoted += letter;
        } else if (static_cast<signed char>(c) < 0x20) {
            append_octal(quoted, static_cast<unsigned char>(c));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}
