/*
 * Bytes arrive in arbitrary pieces and are appended to one buffer, where `start` marks how far
 * they are consumed. next() reads a header from there, then hands out its body once that is whole;
 * one feed may complete several messages, so it is called until it returns none. An unreadable
 * header sets `skipping`, which lasts across feeds until find_next_header() meets a whole field
 * name.
 */
#include "framing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lsp {

namespace {

// Must stay lower case: starts_with_field() lowers only the line's side.
constexpr std::string_view length_field = "content-length:";

bool starts_with_field(std::string_view line, std::string_view field) {
    if (line.size() < field.size())
        return false;
    for (std::size_t i = 0; i < field.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != field[i])
            return false;
    return true;
}

// The value of Content-Length in `header` (its lines, each ended by
// "\r\n"), or none when it is missing or unreadable.
std::optional<std::size_t> content_length(std::string_view header) {
    std::optional<std::size_t> length;
    while (!header.empty()) {
        const std::size_t end = header.find("\r\n");
        const std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 2);
        if (!starts_with_field(line, length_field))
            continue;
        std::string_view value = line.substr(length_field.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        std::size_t n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // A number followed by other text ("12x"), an overflowing one and a second Content-Length,
        // even an equal one, all make the header unreadable.
        if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() ||
            n > message_reader::largest || length)
            return std::nullopt;
        length = n;
    }
    return length;
}

} // namespace

void message_reader::feed(std::string_view bytes) {
    compact();
    buffer.append(bytes);
}

void message_reader::compact() {
    if (start == buffer.size()) {
        buffer.clear();
        // Erasing shifts the unread tail, so it waits until the consumed part is the larger one;
        // many small messages then do not each pay for a shift.
        start = 0;
    } else if (start > buffer.size() / 2 && start > 4096) {
        buffer.erase(0, start);
        start = 0;
    }
}

void message_reader::skip_to_next_header(std::size_t from) {
    ++broken;
    start = from;
    skipping = true;
}

bool message_reader::find_next_header() {
    const std::string_view rest(buffer.data() + start, buffer.size() - start);
    for (std::size_t at = 0; at < rest.size(); ++at) {
        // A tail too short to tell may yet become the next header.
        const std::size_t left = std::min(rest.size() - at, length_field.size());
        // With "xxConte" held, the five bytes at 2 match "conte": `start` moves to them, but
        // `skipping` stays set until more bytes settle it.
        if (starts_with_field(rest.substr(at), length_field.substr(0, left))) {
            start += at;
            skipping = left < length_field.size();
            return !skipping;
        }
    }
    start = buffer.size();
    return false;
}

std::optional<std::string> message_reader::next() {
    while (start < buffer.size()) {
        if (skipping && !find_next_header())
            break;
        const std::string_view pending(buffer.data() + start, buffer.size() - start);
        const std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            // Going on from one byte later keeps the search from finding this same header again.
            if (pending.size() > longest_header)
                skip_to_next_header(start + 1);
            else
                return std::nullopt;
            continue;
        }
        const auto length = content_length(pending.substr(0, end + 2));
        if (!length || end > longest_header) {
            // A header glued to bytes before it ("noiseContent-Length: 2")
            // is the next message's; otherwise the next one follows this
            // header's body, whose length is unknown.
            std::size_t next = end + 4;
            // Only a field inside a line counts, as one at a line's start belongs to the header
            // just refused. In the example `next` becomes 5, and the header is read again from
            // there.
            for (std::size_t at = 1; at + length_field.size() <= end; ++at)
                if (pending[at - 1] != '\n' && starts_with_field(pending.substr(at), length_field)) {
                    next = at;
                    break;
                }
            skip_to_next_header(start + next);
            continue;
        }
        const std::size_t body = end + 4;
        // Cannot wrap, since `body` is at most pending.size(). Nothing is consumed while waiting,
        // so the next call parses the header again.
        if (pending.size() - body < *length)
            return std::nullopt;
        // A large body is moved out of the buffer, not copied: a document
        // of 100 MB is not held twice for it.
        if (*length < 65536) {
            std::string message(pending.substr(body, *length));
            start += body + *length;
            return message;
        }
        // What follows the body is saved first, while the offsets still hold; the erase shifts the
        // buffer and leaves `pending` invalid.
        std::string rest = buffer.substr(start + body + *length);
        buffer.erase(0, start + body);
        buffer.resize(*length);
        std::string message = std::move(buffer);
        buffer = std::move(rest);
        start = 0;
        return message;
    }
    compact();
    return std::nullopt;
}

// The length counts bytes, not characters.
std::string framed(std::string_view body) {
    std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    message.append(body);
    return message;
}

} // namespace lsp
