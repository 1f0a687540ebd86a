#include "report.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <unistd.h>

#include "names.hpp"

const char* const program_name = "renumber-footnotes";

namespace {

// Whole lines only, so that messages of processes sharing standard error do
// not interleave within a line. A failure to write a message cannot be
// reported anywhere, and changes nothing else: not what became of a file,
// not the exit status that says it.
std::string& gathered() {
    static std::string messages;
    return messages;
}

// Where this thread's messages go instead, while documents are processed
// in parallel; null: to the gathered messages.
thread_local std::string* captured = nullptr;

constexpr std::size_t flush_at = std::size_t{64} * 1024;

// The messages_together alive on this thread, and whether an error waits
// for the last of them to end.
thread_local int held_together = 0;
thread_local bool error_held = false;

// Appends each piece to the gathered messages: no message is built on its
// own first, which cost more than writing it.
void emit(std::initializer_list<std::string_view> pieces, bool now = false) {
    if (captured != nullptr) {
        for (const std::string_view piece : pieces)
            captured->append(piece.data(), piece.size());
        return;
    }
    std::string& messages = gathered();
    for (const std::string_view piece : pieces)
        messages.append(piece.data(), piece.size());
    error_held = error_held || (now && held_together != 0);
    if ((now && held_together == 0) || messages.size() >= flush_at)
        flush_messages();
}

// The decimal digits of `n`, in `area`.
std::string_view decimal(std::uint64_t n, char (&area)[24]) {
    const auto end = std::to_chars(area, area + sizeof area, n).ptr;
    return {area, static_cast<std::size_t>(end - area)};
}

// A name as it can be shown; `quoted` keeps the quoted form while it is
// used.
std::string_view shown(const std::string& name, std::string& quoted) {
    if (shows_as_is(name))
        return name;
    quoted = shown_name(name);
    return quoted;
}

// Writes all of `text` to standard error. A standard error that is a pipe
// nobody reads any more would end the program with SIGPIPE; it is held back
// during the write and, where the write raised it, taken away unseen.
void write_to_standard_error(const std::string& text) {
    sigset_t pipe_signal;
    sigset_t old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::sigprocmask(SIG_BLOCK, &pipe_signal, &old);
    sigset_t pending;
    sigemptyset(&pending);
    const bool already_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    bool broken = false;
    for (std::size_t put = 0; put < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    if (broken && !already_pending) {
        const struct timespec no_wait = {0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The length of the UTF-8 character at `text[i]`, or 0 where none starts.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                          : c >= 0xe0 && c <= 0xef ? 3
                          : c >= 0xf0 && c <= 0xf4 ? 4
                                                   : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
            return 0;
    return n;
}

// Whether the byte at `text[i]` is, or starts, a control character: C0 but
// for tab, DEL, C1 as UTF-8 writes it, or a byte 0x80 to 0x9f outside any
// UTF-8 character, which a terminal of 8-bit characters takes as C1.
bool control_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
        return true;
    if (c == 0xc2 && utf8_length(text, i) == 2)
        return static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    return c >= 0x80 && c <= 0x9f;
}

// The bytes from `text[i]` that are one character: a UTF-8 character, or
// one byte.
std::size_t character_at(std::string_view text, std::size_t i) {
    const std::size_t n = utf8_length(text, i);
    return n == 0 ? 1 : n;
}

// Whether `text` holds a byte that visible() writes otherwise.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII, nearly all a message holds, is one character
        // and none of them.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t') {
            ++i;
            continue;
        }
        if (control_at(text, i))
            return true;
        i += character_at(text, i);
    }
    return false;
}

// A message as it can be shown; `escaped` keeps the escaped form while it
// is used.
std::string_view shown_text(const std::string& text, std::string& escaped) {
    if (!has_control(text))
        return text;
    escaped = visible(text);
    return escaped;
}

} // namespace

std::string visible(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    auto octal = [&](unsigned char c) {
        const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                               static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
        shown.append(digits, sizeof digits);
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = character_at(text, i);
        if (!control_at(text, i))
            shown.append(text.data() + i, n);
        else
            for (std::size_t k = 0; k < n; ++k)
                octal(static_cast<unsigned char>(text[i + k]));
        i += n;
    }
    return shown;
}

void flush_messages() {
    std::string& messages = gathered();
    if (!messages.empty())
        write_to_standard_error(messages);
    messages.clear();
}

messages_together::messages_together() {
    ++held_together;
}

messages_together::~messages_together() {
    if (--held_together == 0 && error_held) {
        error_held = false;
        flush_messages();
    }
}

void report_error(const std::string& where, const std::string& reason) {
    std::string quoted, escaped;
    emit({program_name, ": ", shown(where, quoted), ": ", shown_text(reason, escaped), "\n"}, true);
}

void report_warning(const std::string& file, const std::string& message) {
    std::string quoted, escaped;
    emit({program_name, ": ", shown(file, quoted), ": warning: ", shown_text(message, escaped), "\n"});
}

void report_at(const std::string& file, const text_position& at, severity kind, const std::string& message) {
    char line[24];
    char column[24];
    std::string quoted, escaped;
    emit({shown(file, quoted), ":", decimal(at.line, line), ":", decimal(at.column, column), ": ",
          kind == severity::warning ? "warning: " : "error: ", shown_text(message, escaped), "\n"},
         kind == severity::error);
}

void report_usage_error(const std::string& message) {
    std::string escaped;
    emit({program_name, ": ", shown_text(message, escaped), "\nTry '", program_name,
          " --help' for more information.\n"},
         true);
}

void capture_messages(std::string* into) {
    captured = into;
}

void write_captured(const std::string& messages, bool holds_error) {
    gathered() += messages;
    if (holds_error || gathered().size() >= flush_at)
        flush_messages();
}
