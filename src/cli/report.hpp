// Writing messages on standard error. About a place in a file, in the form
// compilers use, which editors and CI jump to:
//   FILE:LINE:COL: warning: message
//   FILE:LINE:COL: error: message
// About no place:
//   renumber-footnotes: FILE: reason
//   renumber-footnotes: FILE: warning: message
#pragma once

#include <string>
#include <string_view>

#include "positions.hpp"

extern const char* const program_name;

// Names of files are shown quoted where they hold control characters (see
// names.hpp); a reason that names a file quotes it itself. Whatever else a
// message holds that a terminal would act on (a marker, a chapter heading of
// the writer's, a path from a settings file) is written as an octal escape,
// "\033", so that no text can forge a line or send an escape sequence.

// `text` with each control character (C0 but for tab, DEL, C1) written as
// "\ooo", its bytes' octal escapes.
std::string visible(std::string_view text);

// "renumber-footnotes: WHERE: REASON"; WHERE is a file or "write error".
void report_error(const std::string& where, const std::string& reason);

// "renumber-footnotes: FILE: warning: MESSAGE".
void report_warning(const std::string& file, const std::string& message);

enum class severity { warning, error };

// "FILE:LINE:COL: warning: MESSAGE" (or error).
void report_at(const std::string& file, const text_position& at, severity kind, const std::string& message);

// "renumber-footnotes: MESSAGE" and a pointer to --help.
void report_usage_error(const std::string& message);

// Warnings are gathered and written in large pieces (one write each would
// cost more than renumbering a short document); an error first writes them,
// then itself, at once. Writes what is gathered; call it before exiting.
void flush_messages();

// While one lives on this thread, errors are gathered as warnings are, and
// written when the last one ends, with what is gathered: the messages of
// one document come in a few large writes, all before anything after them.
class messages_together {
public:
    messages_together();
    ~messages_together();
    messages_together(const messages_together&) = delete;
    messages_together& operator=(const messages_together&) = delete;
};

// For documents processed in parallel: this thread's messages go to `into`
// (nullptr: to standard error again), to be written in the order of the
// FILEs by write_captured(), as one thread would have written them; one
// that holds an error is written at once.
void capture_messages(std::string* into);
void write_captured(const std::string& messages, bool holds_error);
