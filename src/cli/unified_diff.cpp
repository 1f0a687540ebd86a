#include "unified_diff.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <unistd.h>

#include "names.hpp"

namespace {

constexpr std::uint64_t context = 3;
constexpr std::size_t old_capacity = std::size_t{64} * 1024;
// What follows a last line that has no line break.
constexpr std::string_view no_line_break = "\n\\ No newline at end of file\n";

// "START,COUNT", or "START" alone for one line, as diff writes them.
std::string range(const std::uint64_t first, const std::uint64_t last) {
    return last == first ? std::to_string(first)
                         : std::to_string(first) + "," + std::to_string(last - first + 1);
}

// The first "\n" in [at, end), or null. Inlined 16 bytes at a time: the
// lines of a document are short, and a library call for each cost more
// than its scan.
inline const char* line_break(const char* at, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - at >= 16; at += 16) {
        const auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lf)));
        if (hits != 0)
            return at + __builtin_ctz(hits);
    }
#endif
    return static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
}

#if defined(__SSE2__)
// The bytes of [at, at + span), span a multiple of 16, copied to `to` up to
// and including the first line break (`found`), or all of them; returns
// how many. The copy moves whole blocks: what follows the line break in
// `to` is overwritten by what comes next.
std::size_t copy_to_break_sse2(const char* at, std::size_t span, char* to, bool& found) {
    const __m128i lf = _mm_set1_epi8('\n');
    for (std::size_t i = 0; i < span; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
        if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))); hits != 0) {
            found = true;
            return i + static_cast<std::size_t>(__builtin_ctz(hits)) + 1;
        }
    }
    return span;
}

#if defined(__x86_64__)
// The same by 32 bytes, where the processor has AVX2.
[[gnu::target("avx2")]] std::size_t copy_to_break_avx2(const char* at, std::size_t span, char* to,
                                                       bool& found) {
    const __m256i lf = _mm256_set1_epi8('\n');
    std::size_t i = 0;
    for (; i + 32 <= span; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), v);
        if (const auto hits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
            hits != 0) {
            found = true;
            return i + static_cast<std::size_t>(__builtin_ctz(hits)) + 1;
        }
    }
    return i == span ? span : i + copy_to_break_sse2(at + i, span - i, to + i, found);
}
#endif

std::size_t copy_to_break(const char* at, std::size_t span, char* to, bool& found) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (avx2)
        return copy_to_break_avx2(at, span, to, found);
#endif
    return copy_to_break_sse2(at, span, to, found);
}
#endif

} // namespace

std::string diff_label(const std::string& name, const struct timespec* when) {
    struct timespec at {};
    if (when != nullptr)
        at = *when;
    else
        ::clock_gettime(CLOCK_REALTIME, &at);
    struct tm local {};
    char text[64] = "";
    if (::localtime_r(&at.tv_sec, &local) != nullptr) {
        char date[32];
        char zone[8];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
        std::strftime(zone, sizeof zone, "%z", &local);
        std::snprintf(text, sizeof text, "%s.%09ld %s", date, static_cast<long>(at.tv_nsec), zone);
    }
    return diff_name(name) + "\t" + text;
}

unified_diff::unified_diff(std::istream& original, const renumbering::changed_lines& changed,
                           const diff_labels& labels, std::ostream& out)
    : original(original), fast_original(dynamic_cast<positional_buffer*>(original.rdbuf())), out(out),
      fast_out(dynamic_cast<output_buffer*>(out.rdbuf())), changed_runs(changed.runs), lines(changed.lines),
      plain_runs(changed.runs.size()) {
    // A changed line right before the moved ones is one change with them:
    // diff -u writes all their old lines, then all their new ones.
    if (changed.moved_from != 0) {
        moved_run = {changed.moved_from, changed.lines, changed.new_lines};
        if (plain_runs != 0 && changed.runs.back().second + 1 == changed.moved_from)
            moved_run.first = changed.runs[--plain_runs].first;
    }
    run_count = plain_runs + (changed.moved_from != 0 ? 1 : 0);
    if (run_count != 0)
        run_now = run_at(0);
    find_hunk(0);
    if (fast_original == nullptr)
        old_area.reset(new char[old_capacity]);
    if (have_hunk) {
        const std::string head = "--- " + labels.from + "\n+++ " + labels.to + "\n";
        put(head.data(), head.size());
    }
}

unified_diff::span unified_diff::run_at(std::size_t i) const {
    return i < plain_runs ? span{changed_runs[i].first, changed_runs[i].second, changed_runs[i].second}
                          : moved_run;
}

// The hunk that starts with run `from` and takes in each run after it whose
// context touches or overlaps its own.
void unified_diff::find_hunk(std::size_t from) {
    const auto around = [this](const span& r) {
        const std::uint64_t after = std::min(lines, r.old_last + context) - r.old_last;
        return span{r.first > context ? r.first - context : 1, r.old_last + after, r.new_last + after};
    };
    have_hunk = from < run_count;
    if (!have_hunk)
        return;
    hunk = around(run_at(from));
    for (hunk_end_run = from + 1; hunk_end_run < run_count; ++hunk_end_run) {
        const span h = around(run_at(hunk_end_run));
        if (h.first > hunk.old_last + 1)
            break;
        hunk.old_last = h.old_last;
        hunk.new_last = h.new_last;
    }
}

unified_diff::int_type unified_diff::overflow(int_type ch) {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        const char c = traits_type::to_char_type(ch);
        write(&c, 1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize unified_diff::xsputn(const char* s, std::streamsize n) {
    write(s, static_cast<std::size_t>(n));
    return n;
}

void unified_diff::write(const char* s, std::size_t n) {
    const char* end = s + n;
    while (s < end) {
        if (!in_line)
            start_line();
        if (same_bytes_left != 0) {
            const auto skip = std::min(same_bytes_left, static_cast<std::uint64_t>(end - s));
            s += skip;
            same_bytes_left -= skip;
            continue;
        }
        bool ended = false;
        s += line_part(s, end, use == line_use::added, ended);
        if (ended)
            end_line();
    }
}

// Where the line received starts: the original's line beside it skipped
// outside the hunks, else written as context; or, where a run of changed
// lines starts, the run's old lines written as taken out, and each line of
// the run put in as it comes.
void unified_diff::start_line() {
    in_line = true;
    in_hunk = have_hunk && line >= hunk.first;
    if (in_hunk && line == hunk.first) {
        const span& h = hunk;
        const std::string head =
            "@@ -" + range(h.first, h.old_last) + " +" + range(h.first, h.new_last) + " @@\n";
        put(head.data(), head.size());
    }
    if (next_run < run_count && line >= run_now.first) {
        if (line == run_now.first) {
            bool ended = true;
            for (std::uint64_t old = run_now.first; old <= run_now.old_last; ++old)
                take_old_line('-', ended);
        }
        put('+');
        use = line_use::added;
    } else {
        // Lines outside the runs are the same in both texts: those up to
        // the next run or the hunk's end (outside the hunks, the next hunk)
        // are taken from the original at once, and the new ones passed over
        // without a search up to where the old ones had their last line
        // break, which is then looked for there. After the last hunk
        // nothing is read.
        use = line_use::passed_over;
        const std::uint64_t stretch =
            in_hunk ? std::min(next_run < run_count ? run_now.first : UINT64_MAX, hunk.new_last + 1) - line
            : have_hunk ? hunk.first - line
                        : 0;
        if (stretch == 0) {
            same_bytes_left = UINT64_MAX;
            return;
        }
        std::uint64_t size = 0;
        bool ended = true;
        std::uint64_t taken = 0;
        while (taken < stretch && ended) {
            size += take_old_line(in_hunk ? ' ' : '\0', ended);
            ++taken;
        }
        line += taken - 1;
        same_bytes_left = size != 0 ? size - 1 : 0;
    }
}

void unified_diff::end_line() {
    if (use == line_use::added && line == run_now.new_last && ++next_run < run_count)
        run_now = run_at(next_run);
    if (in_hunk && line == hunk.new_last)
        find_hunk(hunk_end_run);
    in_line = false;
    use = line_use::none;
    ++line;
}

std::size_t unified_diff::line_part(const char* s, const char* end, bool copy, bool& ended) {
    const char* at = s;
#if defined(__SSE2__)
    // Into the program's own buffer each 16 bytes are copied as they are
    // searched; what follows the line break is overwritten by what comes
    // next.
    // Room is made for a stretch at a time and filled through a pointer
    // of the loop's own: through the buffer's, which a store of bytes may
    // alias, each 16 bytes cost a reload of it.
    if (copy && fast_out != nullptr) {
        constexpr std::size_t stretch = std::size_t{64} * 1024;
        while (end - at >= 16) {
            const std::size_t span = std::min(static_cast<std::size_t>(end - at) & ~std::size_t{15}, stretch);
            bool found = false;
            const std::size_t n = copy_to_break(at, span, fast_out->room_for(span), found);
            fast_out->advance(n);
            at += n;
            if (found) {
                ended = true;
                return static_cast<std::size_t>(at - s);
            }
        }
    }
#endif
    const char* lf = line_break(at, end);
    const char* stop = lf != nullptr ? lf + 1 : end;
    if (copy)
        put(at, static_cast<std::size_t>(stop - at));
    ended = lf != nullptr;
    return static_cast<std::size_t>(stop - s);
}

std::string_view unified_diff::old_bytes() {
    if (fast_original != nullptr)
        return fast_original->available();
    if (old_at == old_end) {
        old_at = 0;
        old_end = static_cast<std::size_t>(
            original.rdbuf()->sgetn(old_area.get(), static_cast<std::streamsize>(old_capacity)));
    }
    return {old_area.get() + old_at, old_end - old_at};
}

void unified_diff::consume_old(std::size_t n) {
    if (fast_original != nullptr)
        fast_original->consume(n);
    else
        old_at += n;
}

std::uint64_t unified_diff::take_old_line(char sign, bool& ended) {
    if (sign != '\0')
        put(sign);
    std::uint64_t size = 0;
    ended = false;
    for (std::string_view bytes = old_bytes(); !bytes.empty(); bytes = old_bytes()) {
        const std::size_t part = line_part(bytes.data(), bytes.data() + bytes.size(), sign != '\0', ended);
        consume_old(part);
        size += part;
        if (ended)
            return size;
    }
    if (sign != '\0')
        put(no_line_break.data(), no_line_break.size());
    return size;
}

void unified_diff::finish() {
    if (!in_line)
        return;
    if (use == line_use::added)
        put(no_line_break.data(), no_line_break.size());
    end_line();
}

sink_on_thread::sink_on_thread(output_sink& next, bool threaded) : next(next) {
    if (!threaded)
        return;
    area.reset(new char[piece_size * (pieces + 1)]);
    for (std::size_t i = 0; i <= pieces; ++i)
        free_areas.push_back(area.get() + i * piece_size);
    try {
        worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a thread `next` takes each piece as it comes.
    }
}

sink_on_thread::~sink_on_thread() {
    stop(true);
}

void sink_on_thread::stop(bool drop) {
    if (!worker.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        dropping = drop;
    }
    changed.notify_all();
    worker.join();
}

void sink_on_thread::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return given > taken || stopping; });
        if (stopping && (given == taken || dropping))
            return;
        const piece p = waiting[taken % pieces];
        lock.unlock();
        try {
            next.write(p.at, p.size);
        } catch (...) {
            lock.lock();
            failure = std::current_exception();
            changed.notify_all();
            return;
        }
        lock.lock();
        free_areas.push_back(p.at);
        ++taken;
        changed.notify_all();
    }
}

char* sink_on_thread::free_area(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return !free_areas.empty() || failure != nullptr; });
    if (failure != nullptr)
        std::rethrow_exception(failure);
    char* const at = free_areas.back();
    free_areas.pop_back();
    return at;
}

void sink_on_thread::give(char* at, std::size_t size) {
    waiting[given % pieces] = {at, size};
    ++given;
}

char* sink_on_thread::lend() {
    if (!worker.joinable())
        return nullptr;
    std::unique_lock<std::mutex> lock(mutex);
    return free_area(lock);
}

char* sink_on_thread::hand_over(char* at, std::size_t n) {
    if (!worker.joinable()) {
        next.write(at, n);
        return at;
    }
    if (n == 0)
        return at;
    char* fresh = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return given - taken < pieces || failure != nullptr; });
        if (failure != nullptr)
            std::rethrow_exception(failure);
        give(at, n);
        fresh = free_area(lock);
    }
    changed.notify_all();
    return fresh;
}

void sink_on_thread::write(const char* s, std::size_t n) {
    if (!worker.joinable()) {
        next.write(s, n);
        return;
    }
    while (n > 0) {
        const std::size_t size = std::min(n, piece_size);
        char* to = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return given - taken < pieces || failure != nullptr; });
            if (failure != nullptr)
                std::rethrow_exception(failure);
            to = free_area(lock);
        }
        // A place `next` takes only once it is given.
        std::memcpy(to, s, size);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            give(to, size);
        }
        changed.notify_all();
        s += size;
        n -= size;
    }
}

void sink_on_thread::finish() {
    if (worker.joinable()) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return taken == given || failure != nullptr; });
        }
        stop(false);
        if (failure != nullptr)
            std::rethrow_exception(failure);
    }
}

void descriptor_sink::write(const char* s, std::size_t n) {
    write_all(fd, s, n);
}
