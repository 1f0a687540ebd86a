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

} // namespace

void flush_messages() {
    std::string& messages = gathered();
    if (!messages.empty())
        write_to_standard_error(messages);
    messages.clear();
}

void report_error(const std::string& where, const std::string& reason) {
    std::string quoted;
    emit({program_name, ": ", shown(where, quoted), ": ", reason, "\n"}, true);
}

void report_warning(const std::string& file, const std::string& message) {
    std::string quoted;
    emit({program_name, ": ", shown(file, quoted), ": warning: ", message, "\n"});
}

void report_at(const std::string& file, const text_position& at, severity kind, const std::string& message) {
    char line[24];
    char column[24];
    std::string quoted;
    emit({shown(file, quoted), ":", decimal(at.line, line), ":", decimal(at.column, column), ": ",
          kind == severity::warning ? "warning: " : "error: ", message, "\n"},
         kind == severity::error);
}

void report_usage_error(const std::string& message) {
    emit({program_name, ": ", message, "\nTry '", program_name, " --help' for more information.\n"}, true);
}

void capture_messages(std::string* into) {
    captured = into;
}

void write_captured(const std::string& messages, bool holds_error) {
    gathered() += messages;
    if (holds_error || gathered().size() >= flush_at)
        flush_messages();
}
