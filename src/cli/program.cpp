#include "program.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "books.hpp"
#include "driver.hpp"
#include "in_place.hpp"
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

// How many FILEs are worked on at once: with -i, -c or -d, several FILEs, none
// of them standard input, no two of them one file under -i, and no settings
// file with a book (whose chapters are counted in order), as many as asked,
// else as many as the cores the process may run on, at most 8; otherwise
// one. `in_force` holds the settings of each FILE.
unsigned jobs_for(const options& opts, const std::vector<const settings*>& in_force,
                  const std::vector<std::string>& files) {
    if ((opts.mode != run_mode::in_place && opts.mode != run_mode::check && opts.mode != run_mode::diff) ||
        files.size() < 2 || opts.continue_files ||
        std::any_of(in_force.begin(), in_force.end(),
                    [](const settings* s) { return s != nullptr && s->has_books(); }) ||
        std::find(files.begin(), files.end(), "-") != files.end())
        return 1;
    // Two names of one file, rewritten at once, would each see the other's
    // rewrite as a change made while it was being renumbered.
    if (opts.mode == run_mode::in_place) {
        std::set<std::pair<dev_t, ino_t>> seen;
        for (const auto& file : files) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
                return 1;
        }
    }
    unsigned jobs = opts.jobs;
    if (jobs == 0) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        jobs = static_cast<unsigned>(std::clamp(usable, 1, 8));
    }
    return static_cast<unsigned>(std::min<std::size_t>(jobs, files.size()));
}

// Copies what comes through `pipe` to standard output until its writer
// closes it: 0, or the error of the first write that failed, after which
// the rest is read and dropped, so that the writer never waits.
int pass_on(int pipe) {
    char buffer[64 * 1024];
    int failed = 0;
    while (true) {
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 && failed == 0 ? errno : failed;
        for (ssize_t done = 0; done < got && failed == 0;) {
            const ssize_t put = ::write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                failed = errno;
            else if (put > 0)
                done += put;
        }
    }
}

// The FILEs worked on by `jobs` threads, each file's messages (and, with
// -d, its diff) written when those of the files before it have been, so
// that they come as one thread would have written them; the worst status.
// A diff goes through a pipe, whose capacity is what a thread ahead of the
// one written holds of it.
int run_in_parallel(const options& opts, const std::vector<const settings*>& in_force,
                    const std::vector<std::string>& files, unsigned jobs) {
    struct outcome {
        int status = status_ok;
        std::string messages;
        bool done = false;
        int diff = -1; // the pipe's end to read
        bool started = false;
    };
    std::vector<outcome> outcomes(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable finished;
    const bool diffs = opts.mode == run_mode::diff;
    const auto work = [&](unsigned slot, bool alone) {
        replace_in_slot(slot);
        for (std::size_t i = next++; i < files.size(); i = next++) {
            int ends[2] = {-1, -1};
            if (diffs && !alone) {
                if (::pipe2(ends, O_CLOEXEC) != 0)
                    ends[0] = ends[1] = -1;
                const std::lock_guard<std::mutex> held(lock);
                outcomes[i].diff = ends[0];
                outcomes[i].started = true;
                finished.notify_all();
            }
            std::string messages;
            capture_messages(&messages);
            document_result result{status_usage, {}};
            if (diffs && !alone && ends[1] < 0) {
                report_error(files[i],
                             std::string("cannot make a pipe for its diff: ") + std::strerror(errno));
            } else {
                send_diffs_to(diffs && !alone ? ends[1] : STDOUT_FILENO);
                options one = options_for(opts, in_force[i], files[i]);
                one.beside_other_files = true;
                result = run_document(one, files[i]);
                send_diffs_to(STDOUT_FILENO);
            }
            if (ends[1] >= 0)
                ::close(ends[1]);
            capture_messages(nullptr);
            const std::lock_guard<std::mutex> held(lock);
            outcomes[i].status = result.status;
            outcomes[i].messages = std::move(messages);
            outcomes[i].done = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t <= jobs; ++t)
            threads.emplace_back(work, t, false);
    } catch (const std::system_error&) {
        // Fewer threads, down to none: the FILEs are then worked on here.
    }
    int status = status_ok;
    if (threads.empty()) {
        work(0, true);
    } else {
        for (std::size_t i = 0; i < files.size(); ++i) {
            int write_failed = 0;
            if (diffs) {
                std::unique_lock<std::mutex> held(lock);
                finished.wait(held, [&] { return outcomes[i].started; });
                const int pipe = outcomes[i].diff;
                held.unlock();
                if (pipe >= 0) {
                    write_failed = pass_on(pipe);
                    ::close(pipe);
                }
            }
            std::unique_lock<std::mutex> held(lock);
            finished.wait(held, [&] { return outcomes[i].done; });
            outcome said = std::move(outcomes[i]);
            held.unlock();
            write_captured(said.messages, said.status != status_ok || write_failed != 0);
            if (write_failed != 0) {
                report_error("write error", std::strerror(write_failed));
                said.status = std::max(said.status, status_usage);
            }
            status = std::max(status, said.status);
        }
    }
    for (auto& t : threads)
        t.join();
    if (threads.empty())
        for (const auto& said : outcomes) {
            write_captured(said.messages, said.status != status_ok);
            status = std::max(status, said.status);
        }
    return status;
}

int run(int argc, char** argv, language_server server) {
    const bool output_closed = hold_standard_descriptors();
    // Past a file size limit (ulimit -f) a write fails with EFBIG, which is
    // reported as any write error is, instead of ending the program
    // without a word, and with -i in the middle of a new version.
    std::signal(SIGXFSZ, SIG_IGN);
    options opts = parse_options(argc, argv);
    // The FILEs are taken out of the options, which are copied for each
    // document: with them, 10,000 files cost 10,000 copies of 10,000 names.
    std::vector<std::string> files = std::move(opts.files);
    opts.files.clear();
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
        if (!files.empty()) {
            report_usage_error("--lsp takes no FILE: the client opens the documents");
            return status_usage;
        }
        if (server == nullptr) {
            report_usage_error("--lsp: this program has no language server");
            return status_usage;
        }
        return server(std::vector<std::string>(argv + 1, argv + argc));
    }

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

    if (opts.mode == run_mode::in_place || opts.mode == run_mode::check || opts.mode == run_mode::diff) {
        std::vector<const class settings*> in_force;
        in_force.reserve(files.size());
        for (const auto& file : files)
            in_force.push_back(settings.for_document(file == "-" ? opts.stdin_name : file));
        if (const unsigned jobs = jobs_for(opts, in_force, files); jobs > 1) {
            const int status = run_in_parallel(opts, in_force, files, jobs);
            return writes ? close_standard_output(status) : status;
        }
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
