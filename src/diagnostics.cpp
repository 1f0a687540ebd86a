/*
 * Gathers messages in one string and writes them to standard error in batches. Errors are written
 * at once, together with the warnings gathered before them, so the order of messages holds.
 * Warnings alone wait until 64 KiB have gathered or flush_messages() is called, which must happen
 * before the process ends or they are lost.
 */
#include "diagnostics.hpp"

#include <cerrno>
#include <string>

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

void emit(const std::string& message, bool now = false) {
    gathered() += message;
    if (now || gathered().size() >= flush_at)
        flush_messages();
}

} // namespace

void flush_messages() {
    std::string& messages = gathered();
    for (std::size_t put = 0; put < messages.size();) {
        const ssize_t n = ::write(STDERR_FILENO, messages.data() + put, messages.size() - put);
        // Interrupted before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += static_cast<std::size_t>(n);
    }
    // What a failed write left over is dropped too, so it is not tried again with later messages.
    messages.clear();
}

void report_error(const std::string& where, const std::string& reason) {
    emit(std::string(program_name) + ": " + where + ": " + reason + "\n", true);
}

void report_warning(const std::string& file, const std::string& message) {
    emit(std::string(program_name) + ": " + file + ": warning: " + message + "\n");
}

void report_at(const std::string& file, const text_position& at, severity kind, const std::string& message) {
    emit(file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
             (kind == severity::warning ? "warning: " : "error: ") + message + "\n",
         kind == severity::error);
}

void report_usage_error(const std::string& message) {
    emit(std::string(program_name) + ": " + message + "\n" + "Try '" + program_name +
             " --help' for more information.\n",
         true);
}
