// One document read by several threads, in ranges: whatever the ranges,
// the same output, messages and exit status as one thread, in every mode
// that reads it so, into a regular file and into a pipe; and a write that
// fails in one range fails the run as one thread's would, leaving the file
// as it was under -i. RENUMBER_FOOTNOTES_RANGE_BYTES makes the ranges tiny,
// so that small documents are cut at every place a cut may fall.
//
//   RENUMBER_PROPERTY_CASES=N    generated documents 1 to N (more than the default)
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "generated_document.hpp"
#include "process.hpp"

using namespace process_test;

namespace {

#ifdef RENUMBER_SANITIZED
// Each run of a sanitized program costs ten times as much.
constexpr std::uint64_t default_cases = 8;
constexpr std::size_t cut_step = 5;
#else
constexpr std::uint64_t default_cases = 60;
constexpr std::size_t cut_step = 1;
#endif

std::string ranges_of(std::size_t bytes) {
    return "RENUMBER_FOOTNOTES_RANGE_BYTES=" + std::to_string(bytes);
}

class Ranges : public Process {
protected:
    // The run of `args` on `text`, written as doc.txt in a directory of
    // its own, with ranges of `bytes`: its result and the file afterwards.
    struct outcome {
        result run;
        std::string text;
        bool operator==(const outcome& o) const {
            return run.status == o.run.status && run.out == o.run.out && run.err == o.run.err &&
                   text == o.text;
        }
    };
    outcome in_own_directory(const std::string& text, std::vector<std::string> args, std::size_t bytes,
                             std::vector<std::string> env = {}) {
        const std::string where = dir + "/run" + std::to_string(runs++);
        mkdir(where.c_str(), 0755);
        spit(where + "/doc.txt", text);
        setup how;
        how.cwd = where;
        how.env = std::move(env);
        how.env.push_back(ranges_of(bytes));
        args.emplace_back("doc.txt");
        outcome o{run(args, how), slurp(where + "/doc.txt")};
        return o;
    }

    // Every mode that reads a document so, on threads and on one.
    void same_as_one_thread(const std::string& text, std::size_t bytes,
                            const std::vector<std::vector<std::string>>& modes) {
        for (const auto& mode : modes) {
            SCOPED_TRACE((mode.empty() ? std::string("standard output") : mode[0]) + ", ranges of " +
                         std::to_string(bytes));
            std::vector<std::string> threads = mode;
            threads.emplace_back("--jobs=4");
            std::vector<std::string> one = mode;
            one.emplace_back("--jobs=1");
            const outcome at_once = in_own_directory(text, threads, bytes);
            const outcome alone = in_own_directory(text, one, bytes);
            EXPECT_TRUE(at_once == alone)
                << "status " << at_once.run.status << " against " << alone.run.status << "\n"
                << at_once.run.err << "against\n"
                << alone.run.err;
            if (testing::Test::HasFailure()) {
                spit(dir + "/../renumber-ranges-failed.txt", text);
                return;
            }
        }
    }

    // The program's output through a pipe, as a shell pipeline makes it.
    std::string through_pipe(const std::string& path, const std::string& options, std::size_t bytes) {
        const std::string command = "{ " + ranges_of(bytes) + " '" RENUMBER_BINARY "' " + options + " '" +
                                    path + "'; echo \"status $?\"; } 2>&1 | cat";
        FILE* p = popen(command.c_str(), "r");
        std::string got;
        char area[4096];
        for (std::size_t n; p != nullptr && (n = fread(area, 1, sizeof area, p)) > 0;)
            got.append(area, n);
        if (p != nullptr)
            pclose(p);
        return got;
    }

    int runs = 0;
};

const std::vector<std::vector<std::string>> all_modes = {{},     {"-q"},       {"-c"},
                                                         {"-i"}, {"--filter"}, {"--strict"}};

// Small documents, each cut at every place a range may end: inside a
// number, right before and after "[" and "]", inside the marker and right
// after it, inside the definitions, between "\r" and "\n", at the end.
TEST_F(Ranges, CutAnywhere) {
    const std::string documents[] = {
        "Graphite[4] is not lead.[9] See [4].\r\n@footnotes:\r\n[9] The name.\r\n[4] The mine.\r\n",
        "a[12] b[3] c[12]\n@footnotes:\n[3] three\n[12] twelve",
        "[2][1][[1]] x [0] [007] [12a] [1,2]\n@footnotes: [1] one [2] two\n",
        "a[1] b[2] c[5]\n@footnotes:\n[2] two\n[1] one [3] loose\n[2] again\n@footnotes:\n[4] uncited\n",
        "no marker here[1], [2] and @footnotes without its colon\n",
        "a[99999999999] b[1]\n@footnotes:\n[1] one\n",
        "@footnotes:\n[1] first at the very start\n",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        for (std::size_t bytes = 1; bytes <= text.size() + 1; bytes += cut_step) {
            same_as_one_thread(text, bytes, {{}, {"-c"}});
            if (HasFailure())
                return;
        }
        same_as_one_thread(text, 3, all_modes);
    }
}

// Generated documents with every ingredient the property test uses: long
// chunks, a marker cut by the chunk limit, NUL bytes, leading zeros,
// numbers too large, groups, no marker, a second one.
TEST_F(Ranges, GeneratedDocuments) {
    const char* asked = std::getenv("RENUMBER_PROPERTY_CASES");
    const std::uint64_t cases = asked != nullptr ? std::strtoull(asked, nullptr, 10) : default_cases;
    // Tiny ranges for small documents; for large ones, a few hundred
    // ranges at most.
    const std::size_t sizes[] = {1, 2, 7, 64, 513, 4096, 70000};
    for (std::uint64_t seed = 1; seed <= cases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string text = generated_document::builder(seed, "@footnotes:").build();
        const std::size_t bytes = std::max(sizes[seed % std::size(sizes)], text.size() / 300);
        same_as_one_thread(text, bytes,
                           seed % 4 == 0 ? all_modes : std::vector<std::vector<std::string>>{{}, {"-c"}});
        if (HasFailure())
            return;
    }
}

// Into a pipe the ranges are written in order, as into a file at their
// places.
TEST_F(Ranges, PipeAndFile) {
    std::string text;
    for (int n = 3000; n >= 1; --n)
        text += "text [" + std::to_string(n) + "] and [" + std::to_string(n % 7 + 1) + "]\n";
    text += "@footnotes:\n";
    for (int n = 3000; n >= 1; --n)
        text += "[" + std::to_string(n) + "] note\n";
    const std::string path = file("doc.txt", text);
    const std::string alone = through_pipe(path, "--jobs=1", 100);
    ASSERT_GT(alone.size(), 9u);
    EXPECT_EQ(alone.substr(alone.size() - 9), "status 0\n");
    EXPECT_TRUE(through_pipe(path, "--jobs=4", 100) == alone);
    EXPECT_TRUE(through_pipe(path, "--jobs=4", 1000) == alone);
    for (const std::size_t bytes : {std::size_t{100}, std::size_t{4096}}) {
        setup to_file = output_to(dir + "/out.txt");
        to_file.env.push_back(ranges_of(bytes));
        const result r = run({"--jobs=4", path}, to_file);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(slurp(dir + "/out.txt") + "status 0\n" == alone);
    }
    // A file open to append takes the ranges in order after what it held.
    setup appended = output_to(dir + "/appended.txt");
    appended.out_flags = O_WRONLY | O_CREAT | O_APPEND;
    appended.env.push_back(ranges_of(100));
    spit(dir + "/appended.txt", "before\n");
    EXPECT_EQ(run({"--jobs=4", path}, appended).status, 0);
    EXPECT_TRUE(slurp(dir + "/appended.txt") + "status 0\n" == "before\n" + alone);
}

// A reader that goes away early (SIGPIPE ignored, as under nohup or a
// shell's trap): the writes into the pipe fail while later ranges are
// still being printed; the run then ends as one thread's, and no thread
// outlives what it prints into.
TEST_F(Ranges, PipeClosedEarly) {
    std::string text;
    for (int n = 40000; n >= 1; --n)
        text += "text [" + std::to_string(n % 9 + 1) + "] and more\n";
    text += "@footnotes:\n";
    for (int n = 9; n >= 1; --n)
        text += "[" + std::to_string(n) + "] note\n";
    const std::string path = file("doc.txt", text);
    const auto closed_early = [&](const std::string& jobs) {
        const std::string err = dir + "/err" + jobs + ".txt";
        const std::string status = dir + "/status" + jobs + ".txt";
        const std::string command = "trap '' PIPE; { " + ranges_of(4096) +
                                    " '" RENUMBER_BINARY "' --jobs=" + jobs + " '" + path + "' 2>'" + err +
                                    "'; echo $? >'" + status + "'; } | head -c 100 >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return slurp(status) + slurp(err);
    };
    const std::string alone = closed_early("1");
    EXPECT_NE(alone.find(std::strerror(EPIPE)), std::string::npos) << alone;
    for (const char* jobs : {"2", "4", "8"})
        EXPECT_EQ(closed_early(jobs), alone) << jobs << " threads";
}

// The second write of the renumbered text fails: by one thread a write,
// by several a positioned write of one range. The same error, the same
// status, under -i the file as it was, with nothing left beside it, and in
// a file on standard output no hole.
TEST_F(Ranges, WriteFailsInOneRange) {
    std::string text;
    for (int n = 150000; n >= 1; --n)
        text += "a[" + std::to_string(n) + "]\n";
    text += "@footnotes:\n";
    for (int n = 150000; n >= 1; --n)
        text += "[" + std::to_string(n) + "] n\n";
    const auto failing = [](const char* call) {
        return with_faults({std::string("FAULT_AT_1=") + call, "FAULT_AT_1_COUNT=2",
                            "FAULT_AT_1_ERRNO=" + std::to_string(ENOSPC)});
    };
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-i"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(mode.empty() ? "standard output" : mode[0]);
        std::vector<std::string> threads = mode;
        threads.emplace_back("--jobs=4");
        std::vector<std::string> one = mode;
        one.emplace_back("--jobs=1");
        const outcome at_once = in_own_directory(text, threads, std::size_t{64} * 1024, failing("pwrite"));
        const outcome alone = in_own_directory(text, one, std::size_t{64} * 1024, failing("write"));
        EXPECT_NE(alone.run.status, 0);
        EXPECT_EQ(at_once.run.status, alone.run.status);
        EXPECT_EQ(at_once.run.err, alone.run.err);
        EXPECT_NE(at_once.run.err.find(std::strerror(ENOSPC)), std::string::npos) << at_once.run.err;
        if (!mode.empty()) {
            EXPECT_TRUE(at_once.text == text);
            EXPECT_EQ(listing(dir + "/run" + std::to_string(runs - 2)), std::vector<std::string>{"doc.txt"});
        } else {
            // Ranges after the one that failed may have been written at
            // their places: what is left is still the renumbered text's
            // start, without a hole before them.
            const outcome whole = in_own_directory(text, one, std::size_t{64} * 1024);
            ASSERT_EQ(whole.run.status, 0);
            EXPECT_LE(at_once.run.out.size(), whole.run.out.size());
            EXPECT_TRUE(whole.run.out.compare(0, at_once.run.out.size(), at_once.run.out) == 0)
                << at_once.run.out.size() << " bytes written, "
                << std::count(at_once.run.out.begin(), at_once.run.out.end(), '\0') << " of them NUL";
        }
    }
}

} // namespace
