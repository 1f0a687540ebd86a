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

// The settings file in force: given, found, or none. Errors in it are
// usage errors, located in it.
int load_settings(const options& opts, std::optional<settings>& config) {
    if (opts.no_config)
        return status_ok;
    const std::string path = opts.config.empty() ? settings::find() : opts.config;
    if (path.empty())
        return status_ok;
    try {
        config = settings::load(path);
    } catch (const settings_error& e) {
        if (e.line == 0)
            report_error(e.file, e.what());
        else
            report_at(e.file, {e.line, e.column}, severity::error, e.what());
        return status_usage;
    }
    return status_ok;
}

// A value as the settings file would write it.
std::string written(setting_kind kind, const std::string& value) {
    if (kind != setting_kind::text)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Numbers each FILE: from its own first number, on from the FILE before it
// (--continue), or on from the chapters before it in its book, which are
// read for their count alone. A chapter that cannot be counted leaves the
// ones after it unnumbered: their numbers would be guessed.
class book_numbering {
public:
    book_numbering(const options& opts, const settings* config) : opts(opts), config(config) {}

    int run(const std::string& file) {
        const std::string document = file == "-" ? opts.stdin_name : file;
        const auto o = prepared(file, nullptr);
        if (!o)
            return not_numbered(file);
        const document_result result = run_document(*o, file);
        counted_now(document, *o, result.numbers_taken);
        return result.status;
    }

    // --show-config: the settings in force for `file` and where each comes
    // from, as a settings file would write them.
    void show(const std::string& file) {
        const std::string document = file == "-" ? opts.stdin_name : file;
        std::vector<std::pair<std::string, std::string>> origins;
        std::cout << "\n# " << document << "\n";
        const auto o = prepared(file, &origins);
        if (!o) {
            std::cout << "# not renumbered: " << why << "\n";
            return;
        }
        for (const auto& s : known_settings()) {
            std::string where;
            for (const auto& [name, from] : origins)
                if (name == s.name)
                    where = from;
            std::cout << s.name << " = " << written(s.kind, setting_value(*o, s.name)) << "  # " << where
                      << "\n";
        }
        std::string unread;
        counted_now(document, *o, count_numbers(*o, file, unread));
    }

private:
    static std::uint32_t clamped(std::uint64_t n) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
    }

    // The options for `file`, its first number included; nothing, and the
    // reason in `why`, where that number cannot be known.
    std::optional<options> prepared(const std::string& file,
                                    std::vector<std::pair<std::string, std::string>>* origins) {
        const std::string document = file == "-" ? opts.stdin_name : file;
        options o = options_for(opts, config, document, origins);
        auto set_by = [&](const char* setting, const std::string& where) {
            if (origins != nullptr)
                for (auto& [name, from] : *origins)
                    if (name == setting)
                        from = where;
        };
        if (const auto place = config != nullptr ? config->book_of(document) : std::nullopt) {
            std::uint64_t first = place->in->first;
            for (std::size_t c = 0; c < place->chapter; ++c) {
                const std::string& chapter = place->in->chapters[c];
                const auto taken = counted(chapter);
                if (!taken) {
                    why = "chapter " + chapter + " of its book, before it, cannot be read: " + why;
                    return std::nullopt;
                }
                first += *taken;
            }
            o.rules.first = clamped(first);
            o.rules.continue_numbering = true;
            const std::string book =
                "chapter " + std::to_string(place->chapter + 1) + " of the book at " + place->in->where;
            set_by("first", book);
            set_by("continue", book);
            return o;
        }
        if (opts.continue_files) {
            if (started && !next) {
                why = "the notes of " + previous + ", before it, could not be counted";
                return std::nullopt;
            }
            if (started) {
                o.rules.first = clamped(*next);
                set_by("first", "on from " + previous + " (--continue)");
            }
        }
        return o;
    }

    void counted_now(const std::string& document, const options& o, std::optional<std::uint64_t> taken) {
        counts[absolute_path(document)] = taken;
        started = true;
        previous = document;
        next = taken ? std::optional(std::uint64_t{o.rules.first} + *taken) : std::nullopt;
    }

    int not_numbered(const std::string& file) {
        report_error(file,
                     "not renumbered: " + why + (opts.mode == run_mode::in_place ? ": left unchanged" : ""));
        return opts.mode == run_mode::check || opts.mode == run_mode::diff ? status_usage : status_failed;
    }

    std::optional<std::uint64_t> counted(const std::string& chapter) {
        const auto it = counts.find(chapter);
        if (it != counts.end())
            return it->second;
        const options o = options_for(opts, config, chapter);
        const auto taken = count_numbers(o, chapter, why);
        counts[chapter] = taken;
        return taken;
    }

    const options& opts;
    const settings* config;
    std::map<std::string, std::optional<std::uint64_t>> counts; // by absolute path
    std::string why;
    bool started = false;
    std::optional<std::uint64_t> next;
    std::string previous;
};

// How many FILEs are worked on at once: with -i or -c, several FILEs, none
// of them standard input, no two of them one file under -i, and no book
// (whose chapters are counted in order), as many as asked, else as many as
// the cores the process may run on, at most 8; otherwise one.
unsigned jobs_for(const options& opts, const settings* config, const std::vector<std::string>& files) {
    if ((opts.mode != run_mode::in_place && opts.mode != run_mode::check) || files.size() < 2 ||
        opts.continue_files || (config != nullptr && config->has_books()) ||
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

// The FILEs worked on by `jobs` threads, each file's messages written when
// those of the files before it have been, so that they come as one thread
// would have written them; the worst status.
int run_in_parallel(const options& opts, const settings* config, const std::vector<std::string>& files,
                    unsigned jobs) {
    struct outcome {
        int status = status_ok;
        std::string messages;
        bool done = false;
    };
    std::vector<outcome> outcomes(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable finished;
    const auto work = [&](unsigned slot) {
        replace_in_slot(slot);
        for (std::size_t i = next++; i < files.size(); i = next++) {
            std::string messages;
            capture_messages(&messages);
            const document_result result = run_document(options_for(opts, config, files[i]), files[i]);
            capture_messages(nullptr);
            const std::lock_guard<std::mutex> held(lock);
            outcomes[i] = {result.status, std::move(messages), true};
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t <= jobs; ++t)
            threads.emplace_back(work, t);
    } catch (const std::system_error&) {
        // Fewer threads, down to none: the FILEs are then worked on here.
    }
    int status = status_ok;
    if (threads.empty()) {
        work(0);
    } else {
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::unique_lock<std::mutex> held(lock);
            finished.wait(held, [&] { return outcomes[i].done; });
            outcome said = std::move(outcomes[i]);
            held.unlock();
            write_captured(said.messages, said.status != status_ok);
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

int run(int argc, char** argv) {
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
    if (output_closed &&
        (opts.help || opts.version || opts.mode == run_mode::print || opts.mode == run_mode::diff)) {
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
    std::optional<settings> config;
    if (const int status = load_settings(opts, config); status != status_ok)
        return status;
    if (opts.show_config) {
        book_numbering books(opts, config ? &*config : nullptr);
        std::cout << "# settings file: " << (config ? config->path() : std::string("none")) << "\n";
        for (const auto& file : files)
            books.show(file);
        return close_standard_output(status_ok);
    }
    // One book: every FILE is written to standard output, in order.
    if (opts.mode == run_mode::print && files.size() > 1 && !opts.continue_files) {
        const std::string ignored = "ignored: only the first FILE is written to standard output";
        if (opts.strict) {
            report_error(files[1], ignored + " (an error with --strict)");
            return status_failed;
        }
        if (!opts.quiet)
            report_warning(files[1], ignored);
        files.resize(1);
    }

    const settings* in_force = config ? &*config : nullptr;
    if (const unsigned jobs = jobs_for(opts, in_force, files); jobs > 1)
        return run_in_parallel(opts, in_force, files, jobs);
    book_numbering books(opts, in_force);
    int status = status_ok;
    for (const auto& file : files)
        status = std::max(status, books.run(file));
    const bool writes = opts.mode == run_mode::print || opts.mode == run_mode::diff;
    return writes ? close_standard_output(status) : status;
}

} // namespace

int run_program(int argc, char** argv) {
    const int status = run(argc, argv);
    flush_messages();
    return status;
}
