#include "report.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <unistd.h>

const char* const program_name = "renumber-footnotes";

namespace {

// Whole lines only, so that messages of processes sharing standard error do
// not interleave within a line. A failure to write a message cannot be
// reported anywhere.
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

} // namespace

void flush_messages() {
    std::string& messages = gathered();
    for (std::size_t put = 0; put < messages.size();) {
        const ssize_t n = ::write(STDERR_FILENO, messages.data() + put, messages.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += static_cast<std::size_t>(n);
    }
    messages.clear();
}

void report_error(const std::string& where, const std::string& reason) {
    emit({program_name, ": ", where, ": ", reason, "\n"}, true);
}

void report_warning(const std::string& file, const std::string& message) {
    emit({program_name, ": ", file, ": warning: ", message, "\n"});
}

void report_at(const std::string& file, const text_position& at, severity kind, const std::string& message) {
    char line[24];
    char column[24];
    emit({file, ":", decimal(at.line, line), ":", decimal(at.column, column), ": ",
          kind == severity::warning ? "warning: " : "error: ", message, "\n"},
         kind == severity::error);
}

void report_usage_error(const std::string& message) {
    emit({program_name, ": ", message, "\nTry '", program_name, " --help' for more information.\n"}, true);
}
