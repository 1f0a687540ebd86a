#include "diagnostics.hpp"

#include <iostream>

const char* const program_name = "renumber-footnotes";

void report_error(const std::string& where, const std::string& reason) {
    std::cerr << program_name << ": " << where << ": " << reason << '\n';
}

void report_warning(const std::string& file, std::uint64_t line, const std::string& message) {
    std::cerr << program_name << ": " << file;
    if (line != 0)
        std::cerr << ':' << line;
    std::cerr << ": warning: " << message << '\n';
}

void report_usage_error(const std::string& message) {
    std::cerr << program_name << ": " << message << '\n'
              << "Try '" << program_name << " --help' for more information.\n";
}
