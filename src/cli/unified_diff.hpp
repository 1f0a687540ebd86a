// A unified diff (diff -u, 3 lines of context) from a document to its
// renumbered version, made while the renumbered text is printed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <ctime>

#include "fd_buffer.hpp"
#include "renumber.hpp"

// What follows "--- " and "+++ ": the file's name as diff -u quotes it, a
// tab, and the time, as diff -u writes them ("doc.txt\t2024-05-01
// 12:00:00.000000000 +0200"), so that patch finds the name whatever it
// holds. `when` is the file's modification time; none stands for now, as
// diff gives a pipe.
std::string diff_label(const std::string& name, const struct timespec* when);

struct diff_labels {
    std::string from; // the original
    std::string to;   // the renumbered version
};

// Receives the renumbered document, line for line the same lines as the
// original (renumbering adds and removes none), reads the original beside
// it from `original`, and writes the hunks around `changed` to `out`, laid
// out as diff -u lays them out: each run of changed lines as its old lines
// taken out, then its new lines put in. Holds no line of either text: each
// is passed on as it is read or received. Lines that move (under cited
// order, from the first definition on) are one such run that reaches the
// end. `changed` must outlive the diff. The renumbered text comes either
// through the stream buffer or, in large pieces, as the sink of an
// output_buffer.
class unified_diff : public std::streambuf, public output_sink {
public:
    unified_diff(std::istream& original, const renumbering::changed_lines& changed, const diff_labels& labels,
                 std::ostream& out);

    // Receives the next `n` bytes of the renumbered document.
    void write(const char* s, std::size_t n) override;
    // Writes what the last line, if it has no line break, still owes.
    void finish();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    // Lines first..old_last of the original that are first..new_last of
    // the new text: the two differ only in the run of moved lines, which
    // reaches the end of both.
    struct span {
        std::uint64_t first;
        std::uint64_t old_last;
        std::uint64_t new_last;
    };
    // What is done with the bytes of the line being received.
    enum class line_use { none, passed_over, added };
    void start_line();
    void end_line();
    // The next line of the original, with its line break if it has one
    // (`ended`), written after `sign`, or passed over where `sign` is 0;
    // returns its size.
    std::uint64_t take_old_line(char sign, bool& ended);
    // The bytes of a line in [s, end): up to and including its line
    // break (`ended`), or all of them; written to `out` where `copy`.
    std::size_t line_part(const char* s, const char* end, bool copy, bool& ended);
    // The next of the original's bytes, at least one unless it has ended.
    std::string_view old_bytes();
    void consume_old(std::size_t n);
    void put(const char* s, std::size_t n) {
        if (fast_out != nullptr)
            fast_out->put(s, n);
        else
            out.rdbuf()->sputn(s, static_cast<std::streamsize>(n));
    }
    void put(char c) { put(&c, 1); }

    std::istream& original;
    // Its buffer when it is the program's own, read in place; else the
    // original is read into `old_area`.
    positional_buffer* fast_original;
    std::unique_ptr<char[]> old_area;
    std::size_t old_at = 0;
    std::size_t old_end = 0;
    std::ostream& out;
    output_buffer* fast_out; // out's buffer when it is the program's own
    // The runs of changed lines, taken from `changed_runs` as they come
    // (the hunks too), so that the diff holds no copy of them: the last of
    // them, where lines move, is `moved_run`.
    span run_at(std::size_t i) const;
    void find_hunk(std::size_t from);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& changed_runs;
    std::uint64_t lines; // of the original
    std::size_t plain_runs;
    std::size_t run_count = 0;
    span moved_run{};
    std::size_t next_run = 0;
    span run_now{};         // run_at(next_run)
    bool have_hunk = false; // hunk is the next one
    span hunk{};
    std::size_t hunk_end_run = 0; // the first run after it
    std::uint64_t line = 1;       // of the text being received
    bool in_line = false;         // bytes of `line` have come, its line break not yet
    bool in_hunk = false;         // of `line`
    line_use use = line_use::none;
    // Bytes of the line received that are passed over before its line
    // break is looked for.
    std::uint64_t same_bytes_left = 0;
};

// Hands the bytes written to it to `next` on a thread of its own, so that
// the work of `next` overlaps the writer's: in pieces of up to a mebibyte,
// two at most waiting. The renumbered text goes so to the diff, and the
// diff so to its descriptor. To an output_buffer it lends the areas the
// buffer fills, which `next` then reads where they lie. Where not
// `threaded`, or where no thread can be started, `next` takes each piece on
// the caller's thread. An exception of `next` is thrown to the caller by the
// next write() or hand_over(), or by finish().
class sink_on_thread : public output_sink {
public:
    sink_on_thread(output_sink& next, bool threaded);
    // What `next` has not taken yet is dropped.
    ~sink_on_thread();
    sink_on_thread(const sink_on_thread&) = delete;
    sink_on_thread& operator=(const sink_on_thread&) = delete;

    void write(const char* s, std::size_t n) override;
    char* lend() override;
    char* hand_over(char* at, std::size_t n) override;
    // Waits until `next` has taken every piece.
    void finish();

private:
    static constexpr std::size_t piece_size = output_buffer::capacity;
    static constexpr std::size_t pieces = 2;
    struct piece {
        char* at;
        std::size_t size;
    };
    void run();
    void stop(bool drop);
    // An area no piece is in, once there is one; the lock is held.
    char* free_area(std::unique_lock<std::mutex>& lock);
    // Gives `next` the piece; the lock is held and a piece may wait.
    void give(char* at, std::size_t size);

    output_sink& next;
    // The areas: one for the writer to fill beside those waiting.
    std::unique_ptr<char[]> area;
    std::vector<char*> free_areas;
    piece waiting[pieces]{};
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t given = 0; // pieces, from the first
    std::uint64_t taken = 0;
    bool stopping = false;
    bool dropping = false;
    std::exception_ptr failure;
    std::thread worker;
};

// Writes what it is given to a descriptor the caller keeps open; a failed
// write throws write_error.
class descriptor_sink : public output_sink {
public:
    explicit descriptor_sink(int descriptor) : fd(descriptor) {}
    void write(const char* s, std::size_t n) override;

private:
    int fd;
};
