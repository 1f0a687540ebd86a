#include "program.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "books.hpp"
#include "driver.hpp"
#include "options.hpp"
#include "report.hpp"
#include "settings.hpp"

namespace {

// A standard descriptor that was closed when the program started would be
// taken by the next file opened: the document, or the new version with -i,
// which messages or output would then be written into. /dev/null holds its
// place. Returns whether standard output was closed.
bool hold_standard_descriptors() {
    bool output_closed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        output_closed = output_closed || fd == STDOUT_FILENO;
        // The lowest free descriptor: this one, as those below it are open.
        if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
            std::_Exit(status_failed);
    }
    return output_closed;
}

// Standard output is closed here so that a failure to write its last bytes
// is still reported.
int close_standard_output(int status) {
    std::cout.flush();
    if (!std::cout || ::close(STDOUT_FILENO) != 0) {
        report_error("write error", std::strerror(errno));
        return std::max(status, status_failed);
    }
    return status;
}

// An option that took the word after it as its value, where that word
// names a file: the writer may have meant it as the FILE.
std::string swallowed_file(const options& opts) {
    for (const auto& v : opts.separate_values) {
        struct stat st {};
        if (::stat(v.value.c_str(), &st) == 0)
            return " (--" + v.option + " took '" + v.value + "', the word after it, as its value; write --" +
                   v.option + "=VALUE FILE)";
    }
    return {};
}

int run(int argc, char** argv, language_server server) {
    const bool output_closed = hold_standard_descriptors();
    // Past a file size limit (ulimit -f) a write fails with EFBIG, which is
    // reported as any write error is, instead of ending the program
    // without a word, and with -i in the middle of a new version.
    std::signal(SIGXFSZ, SIG_IGN);
    const options opts = parse_options(argc, argv);
    if (!opts.error.empty()) {
        report_usage_error(opts.error);
        return status_usage;
    }
    const bool writes = opts.mode == run_mode::print || opts.mode == run_mode::filter ||
                        opts.mode == run_mode::diff || opts.mode == run_mode::language_server;
    if (output_closed && (opts.help || opts.version || writes)) {
        report_error("write error", std::strerror(EBADF));
        return status_failed;
    }
    if (opts.help) {
        print_help(std::cout);
        return close_standard_output(status_ok);
    }
    if (opts.version) {
        print_version(std::cout);
        return close_standard_output(status_ok);
    }

    if (opts.mode == run_mode::language_server) {
        if (!opts.files.empty()) {
            report_usage_error("--lsp takes no FILE: the client opens the documents");
            return status_usage;
        }
        if (server == nullptr) {
            report_usage_error("--lsp: this program has no language server");
            return status_usage;
        }
        return server(std::vector<std::string>(argv + 1, argv + argc));
    }

    std::vector<std::string> files = opts.files;
    if (opts.mode == run_mode::in_place &&
        (files.empty() || std::find(files.begin(), files.end(), "-") != files.end())) {
        report_usage_error(files.empty() ? "--in-place needs a FILE"
                                         : "--in-place cannot rewrite standard input");
        return status_usage;
    }
    if (files.empty() && opts.show_config)
        files.emplace_back("-");
    if (files.empty()) {
        if (::isatty(STDIN_FILENO) != 0) {
            report_error("no FILE given", "standard input is a terminal" + swallowed_file(opts));
            print_usage_line(std::cerr);
            return status_usage;
        }
        files.emplace_back("-");
    }
    // The settings files, read before anything is done: an error in one
    // is a usage error.
    settings_finder settings(opts);
    for (const auto& file : files) {
        try {
            settings.for_document(file == "-" ? opts.stdin_name : file);
        } catch (const settings_error& e) {
            if (e.line == 0)
                report_error(e.file, e.what());
            else
                report_at(e.file, {e.line, e.column}, severity::error, e.what());
            return status_usage;
        }
    }
    if (opts.show_config) {
        book_numbering books(opts, settings);
        for (const auto& file : files)
            books.show(file);
        return close_standard_output(status_ok);
    }
    // One book: every FILE is written to standard output, in order.
    if ((opts.mode == run_mode::print || opts.mode == run_mode::filter) && files.size() > 1 &&
        !opts.continue_files) {
        const std::string ignored = "ignored: only the first FILE is written to standard output";
        if (opts.strict) {
            report_error(files[1], ignored + " (an error with --strict)");
            return status_failed;
        }
        if (!opts.quiet)
            report_warning(files[1], ignored);
        files.resize(1);
    }

    book_numbering books(opts, settings);
    int status = status_ok;
    for (const auto& file : files)
        status = std::max(status, books.run(file));
    return writes ? close_standard_output(status) : status;
}

} // namespace

int run_program(int argc, char** argv, language_server server) {
    const int status = run(argc, argv, server);
    flush_messages();
    return status;
}
