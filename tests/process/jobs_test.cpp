// Several FILEs worked on at once: whatever the number of jobs, the same
// files afterwards, the same messages in the order of the FILEs and the
// same exit status as one at a time.
#include <sys/stat.h>

#include "process.hpp"

using namespace process_test;

namespace {

class Jobs : public Process {
protected:
    // Documents of each kind a run meets, in an order that mixes them:
    // renumbered, already numbered, refused, warned about, unreadable,
    // read-only, missing, with a number too large.
    std::vector<std::string> lay_out() {
        const std::string kinds[] = {
            "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n",
            "a[1] b[2]\n@footnotes:\n[1] one\n[2] two\n",
            "a[1] b[3]\n@footnotes:\n[1] one\n",
            "a[1]\n@footnotes:\n[1] one\n[2] never cited\n",
            "no notes at all\n",
            "a[99999999999]\n@footnotes:\n[1] one\n",
            "a[2] [1,2]\n@footnotes:\n[2] two\n[1] one\n",
        };
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 40; ++i) {
            const std::string name = "doc" + std::to_string(i) + ".txt";
            file(name, kinds[i % std::size(kinds)]);
            names.push_back(name);
        }
        // One whose diff is more than a pipe holds.
        std::string big;
        for (int n = 20000; n >= 1; --n)
            big += "text [" + std::to_string(n) + "]\n";
        big += "@footnotes:\n";
        for (int n = 20000; n >= 1; --n)
            big += "[" + std::to_string(n) + "] note\n";
        file("big.txt", big);
        names.insert(names.begin() + 3, "big.txt");
        chmod((dir + "/doc8.txt").c_str(), 0444);
        chmod((dir + "/doc9.txt").c_str(), 0);
        names.insert(names.begin() + 20, "missing.txt");
        return names;
    }

    struct outcome {
        result run;
        std::vector<std::string> texts;
    };

    outcome run_with(const std::vector<std::string>& options) {
        const std::vector<std::string> names = lay_out();
        std::vector<std::string> args = options;
        args.insert(args.end(), names.begin(), names.end());
        outcome o{run(args), {}};
        for (const auto& name : names)
            o.texts.push_back(name == "missing.txt" || name == "doc9.txt" ? "" : slurp(dir + "/" + name));
        return o;
    }
};

TEST_F(Jobs, SameAsOneAtATime) {
    const std::vector<std::string> modes[] = {{"-i"}, {"-c"}, {"-i", "-q"}, {"-c", "--strict"}, {"-d"}};
    for (const auto& mode : modes) {
        std::vector<std::string> one = mode;
        one.emplace_back("--jobs=1");
        const outcome alone = run_with(one);
        for (const std::string jobs : {"--jobs=4", "--jobs=64", ""}) {
            SCOPED_TRACE(mode[0] + (mode.size() > 1 ? " " + mode[1] : "") + " " + jobs);
            std::vector<std::string> args = mode;
            if (!jobs.empty())
                args.push_back(jobs);
            const outcome at_once = run_with(args);
            EXPECT_EQ(at_once.run.status, alone.run.status);
            EXPECT_EQ(at_once.run.err, alone.run.err);
            // The diffs (their header times aside), compared whole: a
            // listing of how two of a megabyte differ would take long.
            EXPECT_TRUE(without_header_times(at_once.run.out) == without_header_times(alone.run.out));
            EXPECT_EQ(at_once.texts, alone.texts);
        }
    }
}

// One file named twice is rewritten once and then found numbered, as one
// at a time would.
TEST_F(Jobs, OneFileNamedTwice) {
    file("doc.txt", "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n");
    ASSERT_EQ(link((dir + "/doc.txt").c_str(), (dir + "/same.txt").c_str()), 0);
    const result r = run({"-i", "--jobs=4", "doc.txt", "same.txt", "doc.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(dir + "/doc.txt"), "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n");
}

TEST_F(Jobs, CountOutOfRangeIsAUsageError) {
    for (const std::string bad : {"--jobs=0", "--jobs=65", "--jobs=x", "-j"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run({bad, "-c", "a.txt"}).status, 2);
    }
}

} // namespace
