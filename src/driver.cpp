#include "driver.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include "build_index.hpp"
#include "diagnostics.hpp"
#include "document.hpp"
#include "fd_buffer.hpp"
#include "in_place.hpp"
#include "renumber.hpp"

namespace {

void warn_about(const std::string& path, const renumber_report& report) {
    if (report.has_references && !report.has_marker) {
        report_warning(path, 0, "no \"@footnotes:\" marker: every reference is written as [0]");
        return;
    }
    for (const auto& u : report.unnumbered) {
        const std::string times = u.citations == 1 ? "once" : std::to_string(u.citations) + " times";
        report_warning(path, u.first_line,
                       "footnote [" + std::to_string(u.number) +
                           "] has no definition after the \"@footnotes:\" marker: written as [0] (cited " +
                           times + ")");
    }
}

// The file -i replaces: a symbolic link is followed, so that the link stays.
std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

} // namespace

int run_document(run_mode mode, bool quiet, const std::string& path) {
    const int failed = mode == run_mode::check ? status_usage : status_failed;
    const std::string target = mode == run_mode::in_place ? resolved(path) : path;
    struct stat st {};
    if (mode == run_mode::in_place) {
        if (::stat(target.c_str(), &st) != 0) {
            report_error(path, std::strerror(errno));
            return failed;
        }
        if (!S_ISREG(st.st_mode)) {
            report_error(path, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
            return failed;
        }
    }

    input_buffer in_buf;
    if (const std::string why = open_document(target, in_buf); !why.empty()) {
        report_error(path, why);
        return failed;
    }
    std::istream input(&in_buf);
    input.exceptions(std::ios::badbit);

    replacement_file replacement;
    if (mode == run_mode::in_place) {
        if (const std::string why = replacement.create(target); !why.empty()) {
            report_error(path, why);
            return failed;
        }
    }
    discard_buffer discarded;
    output_buffer written(mode == run_mode::in_place ? replacement.fd() : STDOUT_FILENO);
    std::ostream output(mode == run_mode::check ? static_cast<std::streambuf*>(&discarded) : &written);
    output.exceptions(std::ios::badbit);

    footnote_counter() = 0;
    renumber_report report;
    try {
        report = renumber(input, output, !quiet);
        output.flush();
    } catch (const write_error& e) {
        report_error(mode == run_mode::print ? "write error" : path, e.code().message());
        return failed;
    } catch (const read_error& e) {
        report_error(path, e.code().message());
        return failed;
    } catch (const footnote_number_error& e) {
        report_error(path, e.what());
        return failed;
    } catch (const input_changed_error& e) {
        report_error(path, e.what());
        return failed;
    }
    if (!quiet)
        warn_about(path, report);

    switch (mode) {
    case run_mode::print:
        return status_ok;
    case run_mode::check:
        if (!report.changed)
            return status_ok;
        report_error(path, "would be renumbered");
        return status_failed;
    case run_mode::in_place:
        // Unchanged: the file is not touched, its time stamps stay.
        if (!report.changed)
            return status_ok;
        if (const std::string why = replacement.commit(st.st_mode & 07777, st.st_uid, st.st_gid);
            !why.empty()) {
            report_error(path, why);
            return failed;
        }
        return status_ok;
    }
    return failed;
}
