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

constexpr std::size_t flush_at = std::size_t{64} * 1024;

// Appends each piece to the gathered messages: no message is built on its
// own first, which cost more than writing it.
void emit(std::initializer_list<std::string_view> pieces, bool now = false) {
    std::string& messages = gathered();
    for (const std::string_view piece : pieces)
        messages.append(piece.data(), piece.size());
    if (now || messages.size() >= flush_at)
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

// Whether `text` holds a byte that visible() writes otherwise.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f ||
            (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9f))
            return true;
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
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            octal(c);
            octal(static_cast<unsigned char>(text[++i]));
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            octal(c);
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

void flush_messages() {
    std::string& messages = gathered();
    if (!messages.empty())
        write_to_standard_error(messages);
    messages.clear();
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
