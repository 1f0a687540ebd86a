// Messages on standard error, in the form compilers use and editors parse:
//   renumber-footnotes: FILE: reason
//   renumber-footnotes: FILE:LINE: warning: message
#pragma once

#include <cstdint>
#include <string>

extern const char* const program_name;

// "renumber-footnotes: WHERE: REASON"; WHERE is a file or "write error".
void report_error(const std::string& where, const std::string& reason);

// A warning about `file`, at `line` when it is not 0.
void report_warning(const std::string& file, std::uint64_t line, const std::string& message);

// "renumber-footnotes: MESSAGE" and a pointer to --help.
void report_usage_error(const std::string& message);
