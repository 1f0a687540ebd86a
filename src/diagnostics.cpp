#include "diagnostics.hpp"

#include <iostream>

const char* const program_name = "renumber-footnotes";

namespace {

// One write per message, so that messages of processes sharing standard
// error do not interleave within a line.
void emit(const std::string& message) {
    std::cerr.write(message.data(), static_cast<std::streamsize>(message.size()));
}

} // namespace

void report_error(const std::string& where, const std::string& reason) {
    emit(std::string(program_name) + ": " + where + ": " + reason + "\n");
}

void report_warning(const std::string& file, const std::string& message) {
    emit(std::string(program_name) + ": " + file + ": warning: " + message + "\n");
}

void report_at(const std::string& file, const text_position& at, severity kind, const std::string& message) {
    emit(file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
         (kind == severity::warning ? "warning: " : "error: ") + message + "\n");
}

void report_usage_error(const std::string& message) {
    emit(std::string(program_name) + ": " + message + "\n" + "Try '" + program_name +
         " --help' for more information.\n");
}
