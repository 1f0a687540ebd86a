#include "label_fold.hpp"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

// Full case folding of UTF-8 text through ICU; a label's text is short, so
// the round trip through UTF-16 costs nothing that matters.
std::string fold_unicode(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t wide_size = 0;
    u_strFromUTF8WithSub(nullptr, 0, &wide_size, text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD,
                         nullptr, &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> wide(static_cast<std::size_t>(wide_size) + 1);
    u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_size, text.data(),
                         static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
    // Folding at most triples a text's length (U+0390 becomes three).
    std::vector<UChar> folded(wide.size() * 3 + 1);
    status = U_ZERO_ERROR;
    const std::int32_t folded_size = u_strFoldCase(folded.data(), static_cast<std::int32_t>(folded.size()),
                                                   wide.data(), wide_size, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return text;
    std::int32_t narrow_size = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &narrow_size, folded.data(), folded_size, &status);
    std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(narrow.data(), narrow_size, &narrow_size, folded.data(), folded_size, &status);
    return U_FAILURE(status) ? text : narrow;
}

} // namespace

std::string folded_label(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    bool ascii = true;
    bool pending_blank = false;
    for (const char c : label) {
        if (is_label_blank(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank)
            out += ' ';
        pending_blank = false;
        const auto u = static_cast<unsigned char>(c);
        if (u == 0) { // read as U+FFFD, as a renderer reads it everywhere
            out += "\xEF\xBF\xBD";
            continue;
        }
        ascii = ascii && u < 0x80;
        out += u >= 'A' && u <= 'Z' ? static_cast<char>(u + ('a' - 'A')) : c;
    }
    return ascii ? out : fold_unicode(out);
}
