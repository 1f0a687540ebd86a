// renumber-footnotes: writes a document with its bracketed footnotes
// renumbered in the order of their definitions after "@footnotes:".
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "diagnostics.hpp"
#include "driver.hpp"
#include "options.hpp"

namespace {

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

} // namespace

int main(int argc, char** argv) {
    const options opts = parse_options(argc, argv);
    if (!opts.error.empty()) {
        report_usage_error(opts.error);
        return status_usage;
    }
    if (opts.help) {
        print_help(std::cout);
        return close_standard_output(status_ok);
    }
    if (opts.version) {
        print_version(std::cout);
        return close_standard_output(status_ok);
    }

    std::vector<std::string> files = opts.files;
    if (opts.mode == run_mode::in_place &&
        (files.empty() || std::find(files.begin(), files.end(), "-") != files.end())) {
        report_usage_error(files.empty() ? "--in-place needs a FILE"
                                         : "--in-place cannot rewrite standard input");
        return status_usage;
    }
    if (files.empty()) {
        if (::isatty(STDIN_FILENO) != 0) {
            print_usage_line(std::cerr);
            return status_usage;
        }
        files.emplace_back("-");
    }
    if (opts.mode == run_mode::print && files.size() > 1) {
        if (!opts.quiet)
            report_warning(files[1], 0, "ignored: only the first FILE is written to standard output");
        files.resize(1);
    }

    int status = status_ok;
    for (const auto& file : files)
        status = std::max(status, run_document(opts.mode, opts.quiet, file));
    return opts.mode == run_mode::print ? close_standard_output(status) : status;
}
