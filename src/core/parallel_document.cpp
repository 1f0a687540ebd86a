#include "parallel_document.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_index.hpp"
#include "fd_buffer.hpp"
#include "file_tokenizer.hpp"
#include "plain_document.hpp"
#include "print_footnote.hpp"

range_plan range_plan::from_environment() {
    if (const char* asked = std::getenv("RENUMBER_FOOTNOTES_RANGE_BYTES")) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(asked, &end, 10);
        if (end != asked && *end == '\0' && n > 0)
            return {static_cast<std::size_t>(std::min<unsigned long long>(n, 1ull << 30)), 0, false};
    }
    // Measured on dense documents of 8 to 100 MB on four cores: below about
    // 32 MB the threads save about what the ranges cost.
    return {std::size_t{4} << 20, std::uint64_t{32} << 20, true};
}

namespace {

constexpr std::size_t limit = file_tokenizer::chunk_limit;

// Jobs run by a few threads; the caller waits for each. One lock and one
// condition serve the jobs and the callers: the jobs are few and large.
class job_pool {
public:
    explicit job_pool(unsigned threads) {
        try {
            for (unsigned t = 0; t < threads; ++t)
                workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads, down to none: submit() then runs each job.
        }
    }
    job_pool(const job_pool&) = delete;
    job_pool& operator=(const job_pool&) = delete;
    ~job_pool() { finish(); }
    // Jobs not started are dropped; those running are waited for, and are
    // told that nobody waits for them any more.
    void finish() {
        {
            const std::lock_guard<std::mutex> held(lock);
            closing = true;
            queue.clear();
        }
        changed.notify_all();
        for (auto& w : workers)
            w.join();
        workers.clear();
    }

    // Whether jobs run beside the caller; without threads submit() runs
    // each itself.
    bool threaded() const { return !workers.empty(); }
    void submit(std::function<void()> job) {
        if (workers.empty()) {
            job();
            return;
        }
        {
            const std::lock_guard<std::mutex> held(lock);
            queue.push_back(std::move(job));
        }
        changed.notify_all();
    }
    // Waits under the pool's lock until `ready` holds, or the pool closes.
    template <class Ready>
    bool wait(Ready ready) {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return closing || ready(); });
        return !closing;
    }
    // Runs `change` under the pool's lock and wakes every waiter.
    template <class Change>
    void publish(Change change) {
        {
            const std::lock_guard<std::mutex> held(lock);
            change();
        }
        changed.notify_all();
    }

private:
    void work() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return closing || !queue.empty(); });
                if (queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool closing = false;
    std::vector<std::thread> workers;
};

// Finishes a pool's jobs where it is declared after what they use, which
// would otherwise go out of scope before the pool.
class pool_finisher {
public:
    explicit pool_finisher(job_pool& pool) : pool(pool) {}
    pool_finisher(const pool_finisher&) = delete;
    pool_finisher& operator=(const pool_finisher&) = delete;
    ~pool_finisher() { pool.finish(); }

private:
    job_pool& pool;
};

// Buffers of one size, taken and given back: a range's bytes are read into
// one that an earlier range used, whose pages are there already.
class buffer_shelf {
public:
    explicit buffer_shelf(std::size_t size) : size(size) {}
    std::size_t capacity() const { return size; }
    std::unique_ptr<char[]> take() {
        {
            const std::lock_guard<std::mutex> held(lock);
            if (!shelved.empty()) {
                auto b = std::move(shelved.back());
                shelved.pop_back();
                return b;
            }
        }
        std::unique_ptr<char[]> b(new char[size + input_buffer::memory_slack]);
        std::memset(b.get() + size, 0, input_buffer::memory_slack);
        return b;
    }
    void give(std::unique_ptr<char[]> b) {
        if (b == nullptr)
            return;
        const std::lock_guard<std::mutex> held(lock);
        shelved.push_back(std::move(b));
    }

private:
    std::size_t size;
    std::mutex lock;
    std::vector<std::unique_ptr<char[]>> shelved;
};

// What the indexing pass makes of one range, [start, end) of the document.
struct range_index {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    offset_list offsets;
    std::unique_ptr<footnote_index> index = std::make_unique<footnote_index>();
    std::unique_ptr<index_notes> notes = std::make_unique<index_notes>();
    std::unique_ptr<char[]> bytes;
    std::size_t got = 0;     // bytes read, from start on
    bool ended = false;      // the file ended within the range
    bool has_marker = false; // the footnote section starts after `end`, which is where it is indexed from
    bool done = false;
    std::exception_ptr failed;
};

std::size_t decimal_digits(std::uint32_t n) {
    std::size_t digits = 1;
    for (; n >= 10; n /= 10)
        ++digits;
    return digits;
}

// Hands the printed bytes of a range to a string.
class string_sink final : public output_sink {
public:
    explicit string_sink(std::string& to) : to(to) {}
    void write(const char* s, std::size_t n) override { to.append(s, n); }

private:
    std::string& to;
};

void write_at(int fd, const std::string& bytes, std::uint64_t at) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw write_error(errno);
        if (put == 0)
            throw write_error(EIO);
        done += static_cast<std::size_t>(put);
    }
}

// The records [first, last) of `list` printed from `in` into `out`; as the
// printing pass of one thread does, each record's entry is fetched while
// the records before it are copied.
void print_records(footnote_index& index, const offset_list& list, std::size_t first, std::size_t last,
                   std::istream& in, std::ostream& out) {
    print_footnote printer(index, &in, &out, false);
    constexpr std::size_t lookahead = 64;
    footnote_offset ring[lookahead];
    auto ahead = list.from(first);
    std::size_t next = first;
    std::size_t filled = 0;
    for (; filled < lookahead && next < last; ++filled, ++next, ++ahead) {
        ring[filled] = *ahead;
        printer.expect(ring[filled]);
    }
    for (std::size_t at = 0; filled != 0; at = (at + 1) % lookahead) {
        printer(ring[at]);
        if (next < last) {
            ring[at] = *ahead;
            printer.expect(ring[at]);
            ++ahead;
            ++next;
        } else {
            --filled;
        }
    }
}

// Where a range that should end at `target` (from `from`, which holds
// `size` bytes from a place where a range may start) may end instead: at a
// "[", or where the 512 bytes before hold none, so that the chunk that
// holds the cut's first byte starts there or is text; the pass's state is
// then the same as at a document's start, but for the line and the marker,
// which matter only from the marker on.
std::size_t cut_near(const char* from, std::size_t target, std::size_t size) {
    const char* last = nullptr;
    for (const char* at = from + target; at > from + (target - std::min(target, limit));) {
        --at;
        if (*at == '[') {
            last = at;
            break;
        }
    }
    if (last == nullptr)
        return target;
    const std::size_t text_cut = std::max(target, static_cast<std::size_t>(last - from) + limit);
    const auto* next = static_cast<const char*>(std::memchr(from + target, '[', size - target));
    if (next != nullptr && static_cast<std::size_t>(next - from) < text_cut)
        return static_cast<std::size_t>(next - from);
    return std::min(text_cut, size);
}

// Indexes `size` bytes at `data`, the document's from `start`, into the
// range's containers, made anew.
void index_bytes(range_index& r, const numbering_rules& rules, const char* data, std::size_t size) {
    r.offsets = offset_list();
    r.index = std::make_unique<footnote_index>();
    r.notes = std::make_unique<index_notes>();
    r.notes->in_order.keep_places(false);
    input_buffer range;
    range.attach_memory(data, size);
    build_index builder(rules.marker, &r.offsets, r.index.get(), r.notes.get(), definition_rule::any,
                        rules.first);
    builder.starts_at(r.start);
    builder.index_all(range);
}

class parallel_document : public indexed_document {
public:
    parallel_document(std::istream& input, const numbering_rules& rules, const range_plan& plan,
                      std::uint64_t size);

    bool has_marker() const override { return merged.has_marker(); }
    bool has_references() const override { return merged.has_references(); }
    bool changes() const override { return merged.changes(); }
    std::vector<unnumbered_footnote> unnumbered(std::istream& input) const override {
        return merged.unnumbered(input);
    }
    std::vector<finding> findings(const finding_kinds& wanted, std::istream& input) const override {
        return merged.findings(wanted, input);
    }
    finding_list packed_findings(const finding_kinds& wanted, std::istream& input) const override {
        return merged.packed_findings(wanted, input);
    }
    bool has_ambiguous_definitions() const override { return merged.has_ambiguous_definitions(); }
    std::uint64_t numbers_taken() const override { return merged.numbers_taken(); }
    void print(std::istream& input, std::ostream& output) override;
    // The passes that walk every record in order are one thread's: the
    // document is indexed once more on this one for them.
    renumbering::changed_lines lines_changed(std::istream& input, unsigned threads) override {
        return alone(input).lines_changed(input, threads);
    }
    void for_each_reference(std::istream& input,
                            const std::function<void(const reference&)>& visit) override {
        alone(input).for_each_reference(input, visit);
    }
    std::vector<text_edit> edits(std::istream& input) override { return alone(input).edits(input); }

private:
    plain_document& alone(std::istream& input) {
        if (!one_thread) {
            input.clear();
            input.seekg(0);
            numbering_rules one = rules;
            one.threads = 1;
            one_thread = std::make_unique<plain_document>(input, one, finding_kinds().set());
        }
        return *one_thread;
    }
    void merge(range_index& range, bool in_section);
    void print_in_order(std::istream& input, std::ostream& output);

    numbering_rules rules;
    range_plan plan;
    plain_document merged;
    // The records of the document's ranges, in document order, and the
    // bytes each covers.
    struct piece {
        std::uint64_t start;
        std::uint64_t end;
        offset_list offsets;
    };
    std::deque<piece> pieces;
    std::size_t records = 0;
    std::unique_ptr<plain_document> one_thread;
};

parallel_document::parallel_document(std::istream& input, const numbering_rules& rules,
                                     const range_plan& plan, std::uint64_t size)
    : rules(rules), plan(plan), merged(rules) {
    auto& buffer = dynamic_cast<input_buffer&>(*input.rdbuf());
    const int fd = buffer.descriptor();
    // What the indexing pass reads is shown, in order, to whoever watches
    // the document's buffer.
    read_observer* const observer = buffer.observing();
    const std::size_t in_flight = 2 * std::size_t{rules.threads};
    buffer_shelf shelf(plan.range_bytes + limit + rules.marker.size());
    std::deque<range_index> ranges;
    job_pool pool(rules.threads);

    const std::size_t marker_size = rules.marker.size();
    // The start of the first range known to hold a marker: those after it
    // are not indexed.
    std::atomic<std::uint64_t> marker_range{UINT64_MAX};
    const auto index_range = [&rules, &shelf, &marker_range, fd, marker_size](range_index& r) {
        if (r.start > marker_range.load())
            return;
        r.bytes = shelf.take();
        const auto want = static_cast<std::size_t>(r.end - r.start);
        // A range may end within a marker, which is then the range's: the
        // bytes after it that the marker's end needs are read too.
        const std::size_t read = read_at(fd, r.bytes.get(), want + marker_size - 1, r.start);
        r.got = std::min(read, want);
        r.ended = read < want;
        index_bytes(r, rules, r.bytes.get(), r.got);
        std::size_t marker = SIZE_MAX;
        if (!r.notes->markers.empty()) {
            marker = static_cast<std::size_t>(r.notes->markers.front() - r.start);
        } else if (read >= marker_size) {
            const std::size_t from = r.got >= marker_size ? r.got - marker_size + 1 : 0;
            if (const void* found =
                    memmem(r.bytes.get() + from, read - from, rules.marker.data(), marker_size);
                found != nullptr && static_cast<const char*>(found) < r.bytes.get() + r.got)
                marker = static_cast<std::size_t>(static_cast<const char*>(found) - r.bytes.get());
        }
        if (marker == SIZE_MAX)
            return;
        // The section is indexed by one thread from the last "[" before
        // its marker, or the range's start; the text before, here again.
        std::size_t from = 0;
        for (std::size_t i = marker; i > 0; --i)
            if (r.bytes[i - 1] == '[') {
                from = i - 1;
                break;
            }
        r.has_marker = true;
        for (std::uint64_t known = marker_range.load(); r.start < known;)
            if (marker_range.compare_exchange_weak(known, r.start))
                break;
        r.ended = false;
        r.end = r.start + from;
        r.got = from;
        index_bytes(r, rules, r.bytes.get(), from);
    };
    std::uint64_t next_start = 0;
    bool stop = false;
    // Declared after what the jobs use: ends them before it goes.
    const pool_finisher finished(pool);
    // The next range, cut near its size by a look at the bytes there.
    const auto submit_next = [&] {
        range_index& r = ranges.emplace_back();
        r.start = next_start;
        try {
            r.end = size;
            if (const std::uint64_t target = r.start + plan.range_bytes; target < size) {
                const std::uint64_t from = target - std::min<std::uint64_t>(plan.range_bytes, limit);
                char window[2 * limit];
                const std::size_t got = read_at(fd, window, 2 * limit, from);
                const auto at = static_cast<std::size_t>(target - from);
                r.end = got <= at ? from + got : from + cut_near(window, at, got);
            }
        } catch (...) {
            r.failed = std::current_exception();
            r.done = true;
            stop = true;
            return;
        }
        next_start = r.end;
        stop = r.end >= size;
        pool.submit([&r, &index_range, &pool] {
            try {
                index_range(r);
            } catch (...) {
                r.failed = std::current_exception();
            }
            pool.publish([&r] { r.done = true; });
        });
    };
    std::uint64_t section_start = UINT64_MAX;
    bool ended = false;
    for (std::size_t merged_ranges = 0;; ++merged_ranges) {
        while (!stop && ranges.size() - merged_ranges < in_flight && next_start <= marker_range.load())
            submit_next();
        if (merged_ranges == ranges.size())
            break;
        range_index& r = ranges[merged_ranges];
        pool.wait([&r] { return r.done; });
        if (r.failed)
            std::rethrow_exception(r.failed);
        if (observer != nullptr && r.got != 0)
            observer->bytes_read(r.start, r.bytes.get(), r.got);
        shelf.give(std::move(r.bytes));
        merge(r, false);
        if (r.has_marker || r.ended) {
            section_start = r.has_marker ? r.end : UINT64_MAX;
            ended = r.ended;
            break;
        }
    }
    bool marker_seen = false;
    std::uint32_t counted = 0;
    input.clear();
    if (section_start != UINT64_MAX) {
        range_index section;
        section.notes->in_order.keep_places(false);
        section.start = section_start;
        input.seekg(static_cast<std::streamoff>(section_start));
        footnote_counter() = 0;
        build_index builder(rules.marker, &section.offsets, section.index.get(), section.notes.get(),
                            definition_rule::any, rules.first);
        builder.starts_at(section_start);
        builder.index_all(buffer);
        marker_seen = builder.found_marker();
        counted = footnote_counter();
        section.end = section.notes->document_size;
        merge(section, true);
    } else if (!ended) {
        // Bytes past the size the file had are read as one thread would
        // read them, and tell the caller that it grew.
        input.seekg(static_cast<std::streamoff>(size));
        buffer.look_ahead(1);
    }
    input.setstate(std::ios::eofbit);
    merged.marker_seen = marker_seen;
    merged.taken = marker_seen ? counted - 1 : 0;
    merged.after_indexing(input);
}

void parallel_document::merge(range_index& range, bool in_section) {
    footnote_index& index = merged.index;
    index_notes& notes = merged.notes;
    const index_notes& seen = *range.notes;
    // A number's first citation is that of the first range that carries it.
    for (const auto& c : seen.first_citations)
        if (index.find(c.number) == nullptr)
            notes.first_citations.push_back(c);
    // Only the footnote section gives numbers.
    range.index->any_of([&](std::uint32_t number, const footnote& entry) {
        footnote& into = index[number];
        into.occurrences += entry.occurrences;
        if (in_section)
            into.new_number = entry.new_number;
        return false;
    });
    notes.markers.insert(notes.markers.end(), seen.markers.begin(), seen.markers.end());
    notes.loose_references.insert(notes.loose_references.end(), seen.loose_references.begin(),
                                  seen.loose_references.end());
    for (const auto& d : seen.in_order)
        notes.in_order.push_back(d);
    notes.defined_again = notes.defined_again || seen.defined_again;
    if (range.end > range.start) {
        notes.document_size = seen.document_size;
        notes.ends_in_line_break = seen.ends_in_line_break;
    }
    for (const auto& g : seen.grouped)
        notes.grouped.push_back({g.offset, g.record + records, g.text});
    notes.padded_numbers.insert_all(seen.padded_numbers);
    notes.cut_references.insert(notes.cut_references.end(), seen.cut_references.begin(),
                                seen.cut_references.end());
    if (seen.overflowed && !notes.overflowed) {
        notes.overflowed = true;
        notes.overflow_offset = seen.overflow_offset;
    }
    records += range.offsets.size();
    if (range.end > range.start)
        pieces.push_back({range.start, range.end, std::move(range.offsets)});
    range.index.reset();
    range.notes.reset();
}

void parallel_document::print_in_order(std::istream& input, std::ostream& output) {
    using traits = std::char_traits<char>;
    print_footnote printer(merged.index, &input, &output, false);
    printer.rewind();
    for (const piece& p : pieces)
        for (const footnote_offset& r : p.offsets)
            printer(r);
    if (!input || !traits::eq_int_type(input.rdbuf()->sgetc(), traits::eof()))
        throw input_changed_error();
}

void parallel_document::print(std::istream& input, std::ostream& output) {
    // What each thread prints: a range of a piece's records, the bytes it
    // covers, and what it printed.
    struct print_range {
        const offset_list* list;
        std::size_t first;
        std::size_t last;
        std::uint64_t start;
        std::uint64_t end;
        std::string out{};
        std::uint64_t at = 0;
        bool printed = false;
        bool placed = false;
        bool written = false;
        std::uint64_t bytes = 0; // printed, once placed
        std::exception_ptr failed{};
    };
    std::deque<print_range> todo;
    // A prefix takes its number's digits and its brackets, but where some
    // have leading zeros: where the records do not tell their bytes, the
    // document is printed on this thread.
    if (!merged.notes.padded_numbers.empty() || pieces.empty()) {
        print_in_order(input, output);
        return;
    }
    std::size_t longest = 0;
    for (piece& p : pieces) {
        // The ranges of the text are small already; the footnote section,
        // indexed as one, is cut by its records' bytes.
        if (p.end - p.start <= 2 * plan.range_bytes + limit) {
            todo.push_back({&p.offsets, 0, p.offsets.size(), p.start, p.end});
            longest = std::max<std::size_t>(longest, p.end - p.start);
            continue;
        }
        std::size_t first = 0;
        std::size_t i = 0;
        std::uint64_t from = p.start;
        std::uint64_t here = p.start;
        for (auto it = p.offsets.begin(); it != p.offsets.end(); ++it, ++i) {
            if (here - from >= plan.range_bytes) {
                todo.push_back({&p.offsets, first, i, from, here});
                longest = std::max<std::size_t>(longest, here - from);
                first = i;
                from = here;
            }
            const footnote_offset r = *it;
            here += r.length + (r.number != 0 ? decimal_digits(r.number) + 2 : 0);
        }
        if (here != p.end)
            throw input_changed_error();
        todo.push_back({&p.offsets, first, i, from, here});
        longest = std::max<std::size_t>(longest, here - from);
    }
    if (todo.size() < 2) {
        print_in_order(input, output);
        return;
    }
    auto* in = dynamic_cast<input_buffer*>(input.rdbuf());
    const int from_fd = in->descriptor();
    // Into a regular file each range is written at its place by its thread;
    // elsewhere (a pipe, a terminal, a file open to append, a stream of
    // another kind) here, in order.
    int fd = -1;
    std::uint64_t cursor = 0;
    std::uint64_t size_before = 0;
    if (auto* to = dynamic_cast<output_buffer*>(output.rdbuf()); to != nullptr && to->descriptor() >= 0) {
        struct stat st {};
        const int flags = ::fcntl(to->descriptor(), F_GETFL);
        if (::fstat(to->descriptor(), &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
            (flags & O_APPEND) == 0) {
            output.flush();
            const off_t position = ::lseek(to->descriptor(), 0, SEEK_CUR);
            if (position >= 0) {
                fd = to->descriptor();
                cursor = static_cast<std::uint64_t>(position);
                size_before = static_cast<std::uint64_t>(st.st_size);
            }
        }
    }
    const std::size_t in_flight = 2 * std::size_t{rules.threads};
    buffer_shelf shelf(longest);
    // Writes into one file wait for each other in the kernel anyway, on
    // the file's lock: waiting here spares the spinning there.
    std::mutex writing;
    job_pool pool(rules.threads);
    if (!pool.threaded()) {
        print_in_order(input, output);
        return;
    }
    footnote_index& index = merged.index;
    // What the ranges printed, kept for the ranges after them: their pages
    // are there already.
    std::vector<std::string> outputs;
    const auto give_back = [&pool, &outputs](std::string& out) {
        out.clear();
        pool.publish([&] { outputs.push_back(std::move(out)); });
    };
    const auto job = [&pool, &index, &shelf, &writing, &outputs, &give_back, fd, from_fd](print_range& r) {
        std::unique_ptr<char[]> data;
        pool.publish([&] {
            if (!outputs.empty()) {
                r.out = std::move(outputs.back());
                outputs.pop_back();
            }
        });
        try {
            data = shelf.take();
            const auto size = static_cast<std::size_t>(r.end - r.start);
            if (read_at(from_fd, data.get(), size, r.start) != size)
                throw input_changed_error();
            input_buffer bytes;
            bytes.attach_memory(data.get(), size);
            std::istream from(&bytes);
            from.exceptions(std::ios::badbit);
            r.out.reserve(size + size / 8);
            string_sink sink(r.out);
            output_buffer to(sink);
            std::ostream out(&to);
            out.exceptions(std::ios::badbit);
            print_records(index, *r.list, r.first, r.last, from, out);
            out.flush();
            if (!from || !bytes.look_ahead(1).empty())
                throw input_changed_error();
        } catch (...) {
            r.failed = std::current_exception();
        }
        shelf.give(std::move(data));
        pool.publish([&r] { r.printed = true; });
        if (fd < 0 || r.failed || !pool.wait([&r] { return r.placed; }))
            return;
        try {
            const std::lock_guard<std::mutex> held(writing);
            write_at(fd, r.out, r.at);
        } catch (...) {
            r.failed = std::current_exception();
        }
        give_back(r.out);
        pool.publish([&r] { r.written = true; });
    };
    std::size_t submitted = 0;
    const pool_finisher finished(pool);
    const auto written = [&](print_range& r) {
        pool.wait([&r] { return r.written; });
        if (r.failed)
            std::rethrow_exception(r.failed);
    };
    const std::uint64_t first_place = cursor;
    try {
        for (std::size_t k = 0; k < todo.size(); ++k) {
            for (; submitted < todo.size() && submitted < k + in_flight; ++submitted) {
                print_range& r = todo[submitted];
                pool.submit([&job, &r] { job(r); });
            }
            print_range& r = todo[k];
            pool.wait([&r] { return r.printed; });
            if (r.failed)
                std::rethrow_exception(r.failed);
            if (fd >= 0) {
                // Once placed, the range is its thread's again.
                const std::uint64_t place = cursor;
                cursor += r.out.size();
                pool.publish([&] {
                    r.at = place;
                    r.bytes = r.out.size();
                    r.placed = true;
                });
                if (k >= in_flight)
                    written(todo[k - in_flight]);
            } else {
                output.rdbuf()->sputn(r.out.data(), static_cast<std::streamsize>(r.out.size()));
                give_back(r.out);
            }
        }
        if (fd >= 0) {
            for (std::size_t k = todo.size() > in_flight ? todo.size() - in_flight : 0; k < todo.size(); ++k)
                written(todo[k]);
            if (::lseek(fd, static_cast<off_t>(cursor), SEEK_SET) < 0)
                throw write_error(errno);
        }
    } catch (...) {
        if (fd >= 0) {
            // Ranges after one that failed may have been written already:
            // the file keeps what one thread would have written before
            // the failure, not those ranges beyond a hole.
            pool.finish();
            std::uint64_t end = first_place;
            for (const print_range& r : todo) {
                if (!r.placed || !r.written || r.failed)
                    break;
                end = r.at + r.bytes;
            }
            struct stat now {};
            const std::uint64_t keep = std::max(end, size_before);
            if (::fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) > keep)
                static_cast<void>(::ftruncate(fd, static_cast<off_t>(keep)));
            static_cast<void>(::lseek(fd, static_cast<off_t>(end), SEEK_SET));
        }
        throw;
    }
    // Bytes after the last record, which the indexing pass never saw (text
    // appended meanwhile).
    char past;
    if (read_at(from_fd, &past, 1, todo.back().end) != 0)
        throw input_changed_error();
    input.clear();
    input.seekg(static_cast<std::streamoff>(todo.back().end));
    input.setstate(std::ios::eofbit);
}

} // namespace

// Whether the document is dense with references that repeat their
// numbers, judged by samples spread through it: where the threads save
// more than the ranges cost. Copying text costs little beside reading and
// writing it, which ranges add to; and where nearly every reference has a
// number of its own (a million notes), each range's table holds a few
// numbers of every part of the range of numbers, which costs more per
// number than one table that holds them all. Samples rather than the
// first megabyte alone, so that a dense opening does not send a document
// of another shape to the threads.
bool ranges_pay(int fd, std::uint64_t size) {
    constexpr std::size_t samples = 8;
    constexpr std::size_t window = std::size_t{128} << 10;
    std::unique_ptr<char[]> bytes(new char[window]);
    constexpr std::uint32_t low = std::uint32_t{1} << 22;
    std::vector<bool> seen(low);
    std::size_t references = 0;
    std::size_t distinct = 0;
    std::size_t sparse = 0;
    for (std::size_t k = 0; k < samples; ++k) {
        const std::uint64_t from = size <= window ? 0 : (size - window) / (samples - 1) * k;
        std::size_t got = 0;
        try {
            got = read_at(fd, bytes.get(), window, from);
        } catch (const read_error&) {
            return false; // one thread reads it, and says so
        }
        std::size_t here = 0;
        for (const char* at = bytes.get(); at < bytes.get() + got;) {
            const auto* open = static_cast<const char*>(
                std::memchr(at, '[', got - static_cast<std::size_t>(at - bytes.get())));
            if (open == nullptr)
                break;
            std::uint64_t n = 0;
            const char* d = open + 1;
            for (; d < bytes.get() + got && d < open + 11 && *d >= '0' && *d <= '9'; ++d)
                n = n * 10 + static_cast<std::uint64_t>(*d - '0');
            at = open + 1;
            if (d == open + 1 || d == bytes.get() + got || *d != ']')
                continue;
            ++here;
            // Numbers told apart by their low bits: a few that share them
            // count as one.
            if (!seen[n & (low - 1)]) {
                ++distinct;
                seen[n & (low - 1)] = true;
            }
        }
        references += here;
        // One reference per 64 bytes or more; one sample may be sparser
        // (the footnote section at the end).
        if (here < window / 64)
            ++sparse;
    }
    // Each number twice on average.
    return sparse <= 1 && references >= 2 * distinct;
}

std::unique_ptr<indexed_document> index_plain_in_ranges(std::istream& input, const numbering_rules& rules) {
    const std::string& marker = rules.marker;
    if (rules.threads < 2 || rules.syntax != numbering_rules::syntax_type::plain || !rules.chapter.empty() ||
        rules.line_start_definitions || rules.cited_order || rules.keep_undefined || rules.renumber_groups ||
        marker.empty() || marker.find('[') != std::string::npos || marker.back() == ' ' ||
        marker.back() == '\t')
        return nullptr;
    auto* buffer = dynamic_cast<input_buffer*>(input.rdbuf());
    if (buffer == nullptr || buffer->descriptor() < 0)
        return nullptr;
    struct stat st {};
    const range_plan plan = range_plan::from_environment();
    if (::fstat(buffer->descriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) < plan.least_document || input.tellg() != 0)
        return nullptr;
    if (plan.by_shape && !ranges_pay(buffer->descriptor(), static_cast<std::uint64_t>(st.st_size)))
        return nullptr;
    return std::make_unique<parallel_document>(input, rules, plan, static_cast<std::uint64_t>(st.st_size));
}
