// The modes against each other, as processes, on generated documents: for
// every document, every numbering rule and every marker, and for generated
// Markdown under its syntax, the properties of
// mode_properties.hpp hold. Documents come from seeds; a failure names its
// seed and writes its document to a file, so that it can be replayed:
//
//   RENUMBER_PROPERTY_SEED=N     only the document of seed N
//   RENUMBER_PROPERTY_CASES=N    seeds 1 to N (more than the default)
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "generated_document.hpp"
#include "generated_markdown.hpp"
#include "mode_properties.hpp"
#include "process.hpp"

using namespace process_test;

namespace {

// Runs spread over several tests, which CTest runs side by side.
constexpr int shards = 8;

#ifdef RENUMBER_SANITIZED
// Each run of a sanitized program costs ten times as much.
constexpr std::uint64_t default_cases = 16;
#else
constexpr std::uint64_t default_cases = 100;
#endif

std::optional<std::uint64_t> from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::strtoull(value, nullptr, 10);
}

std::string patch_program() {
    for (const char* path : {"/usr/bin/patch", "/bin/patch"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

class ModesAgree : public Process,
                   public testing::WithParamInterface<int>,
                   public mode_properties::program_runner {
protected:
    mode_properties::run_result run(const std::vector<std::string>& args,
                                    const std::optional<std::string>& piped) override {
        const result r = Process::run(args, piped ? process_test::piped(*piped) : setup{});
        return {r.status, r.out, r.err};
    }

    void write_file(const std::string& name, const std::string& text) override { file(name, text); }

    std::string read_file(const std::string& name) override { return slurp(dir + "/" + name); }

    std::optional<unified_patch::outcome> real_patch(const std::string& original,
                                                     const std::string& diff) override {
        if (patch.empty())
            return std::nullopt;
        file("patched.txt", original);
        setup how;
        how.input = setup::file;
        how.path = file("patch.diff", diff);
        const std::string program = binary;
        binary = patch;
        const result r =
            Process::run({"-f", "-s", "--fuzz=0", "--no-backup-if-mismatch", "-r", "-", "patched.txt"}, how);
        binary = program;
        if (r.status != 0)
            return unified_patch::outcome{std::nullopt,
                                          "patch exits " + std::to_string(r.status) + ": " + r.out + r.err};
        return unified_patch::outcome{slurp(dir + "/patched.txt"), ""};
    }

    // Checks the document of `seed` under every row; false when something
    // is broken, which has then been reported with the seed.
    bool check_seed(std::uint64_t seed) {
        bool all_hold = true;
        // Checks `doc` under `options`, reporting what is broken as `row`
        // with the document written to `saved`.
        auto check = [&](const std::string& doc, const std::vector<std::string>& options,
                         const std::string& marker, const char* name, const std::string& row,
                         const std::string& saved) {
            const auto broken = mode_properties::check_modes(*this, doc, options, marker, name);
            if (broken.empty())
                return;
            all_hold = false;
            spit(saved, doc);
            std::string said;
            for (const auto& b : broken)
                said += "  - " + b + "\n";
            ADD_FAILURE() << "seed " << seed << ", " << row << " (" << doc.size() << " bytes, written to "
                          << saved << "; replay: RENUMBER_PROPERTY_SEED=" << seed << "):\n"
                          << said;
        };
        const std::string saved = "/tmp/renumber-property-seed-" + std::to_string(seed);
        const auto& markers = mode_properties::marker_rows();
        for (std::size_t m = 0; m < markers.size(); ++m) {
            const std::string doc = generated_document::make(seed, markers[m].marker);
            for (const auto& rules : mode_properties::rules_rows()) {
                std::vector<std::string> options = rules.args;
                options.insert(options.end(), markers[m].args.begin(), markers[m].args.end());
                check(doc, options, markers[m].marker, "doc.txt",
                      std::string(rules.name) + ", " + markers[m].name,
                      saved + "-marker-" + std::to_string(m) + ".txt");
            }
        }
        // Markdown has no marker: every document is one the modes work on.
        const std::string markdown =
            generated_markdown::generator(static_cast<std::uint32_t>(seed)).document();
        for (const auto& rules : markdown_rows())
            check(markdown, rules.args, "", "doc.md", rules.name, saved + ".md");
        return all_hold;
    }

    static const std::vector<mode_properties::rules_row>& markdown_rows() {
        static const std::vector<mode_properties::rules_row> rows = {
            {"Markdown", {"--syntax=markdown"}},
            {"Markdown, cited order", {"--syntax=markdown", "--order=cited"}},
        };
        return rows;
    }

    const std::string patch = patch_program();
};

} // namespace

TEST_P(ModesAgree, OnGeneratedDocuments) {
    const int shard = GetParam();
    if (const auto seed = from_environment("RENUMBER_PROPERTY_SEED")) {
        if (static_cast<int>(*seed % shards) != shard)
            GTEST_SKIP() << "replaying seed " << *seed << ", which shard " << *seed % shards << " runs";
        check_seed(*seed);
        return;
    }
    if (patch.empty() && shard == 0)
        std::cerr << "no patch here: the diffs are applied by the strict patcher alone\n";
    const std::uint64_t cases = from_environment("RENUMBER_PROPERTY_CASES").value_or(default_cases);
    // A handful of broken seeds say enough; the rest would only repeat them.
    int failed = 0;
    for (std::uint64_t seed = 1 + static_cast<std::uint64_t>(shard); seed <= cases && failed < 5;
         seed += shards)
        failed += check_seed(seed) ? 0 : 1;
}

INSTANTIATE_TEST_SUITE_P(Shard, ModesAgree, testing::Range(0, shards));

namespace {

// Where each chunk starts: at every "[", and 512 bytes after a chunk's
// start when no "[" comes before.
std::vector<std::size_t> chunk_starts(const std::string& doc) {
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    while (at < doc.size()) {
        starts.push_back(at);
        std::size_t next = at + 1;
        while (next < doc.size() && next < at + 512 && doc[next] != '[')
            ++next;
        at = next;
    }
    return starts;
}

} // namespace

// The generator reaches the shapes where renumbering goes wrong, so that
// the property test keeps trying them.
TEST(GeneratedDocuments, ReachTheHardShapes) {
    struct shape {
        const char* name;
        bool (*in)(const std::string& doc, const std::string& marker);
        int seen = 0;
    };
    shape shapes[] = {
        {"no final line break",
         [](const std::string& d, const std::string&) { return !d.empty() && d.back() != '\n'; }},
        {"CRLF",
         [](const std::string& d, const std::string&) { return d.find("\r\n") != std::string::npos; }},
        {"no marker",
         [](const std::string& d, const std::string& m) { return d.find(m) == std::string::npos; }},
        {"two markers",
         [](const std::string& d, const std::string& m) {
             const std::size_t first = d.find(m);
             return first != std::string::npos && d.find(m, first + 1) != std::string::npos;
         }},
        {"a blank line ending a definition block",
         [](const std::string& d, const std::string& m) {
             const std::size_t at = d.find(m);
             return at != std::string::npos &&
                    (d.find("\n\n[", at) != std::string::npos || d.find("\n\r\n[", at) != std::string::npos);
         }},
        {"over 64 KiB", [](const std::string& d, const std::string&) { return d.size() > 65536; }},
        {"the marker across 64 KiB",
         [](const std::string& d, const std::string& m) {
             const std::size_t at = d.find(m);
             return at < 65536 && at + m.size() > 65536;
         }},
        {"a reference across 64 KiB",
         [](const std::string& d, const std::string&) {
             const std::size_t at = d.size() > 65536 ? d.rfind('[', 65535) : std::string::npos;
             return at != std::string::npos && at + 1 < d.size() && at > 65530 && d[at + 1] >= '0' &&
                    d[at + 1] <= '9';
         }},
        {"a reference right at the chunk limit",
         [](const std::string& d, const std::string&) {
             const auto starts = chunk_starts(d);
             for (std::size_t i = 1; i < starts.size(); ++i)
                 if (starts[i] - starts[i - 1] == 512 && d[starts[i]] == '[' && d[starts[i - 1]] == '[')
                     return true;
             return false;
         }},
        {"the marker cut by the chunk limit",
         [](const std::string& d, const std::string& m) {
             const std::size_t at = d.find(m);
             if (at == std::string::npos)
                 return false;
             for (const std::size_t s : chunk_starts(d))
                 if (s > at && s < at + m.size() && d[s] != '[')
                     return true;
             return false;
         }},
        {"leading zeros",
         [](const std::string& d, const std::string&) {
             for (std::size_t at = d.find("[0"); at != std::string::npos; at = d.find("[0", at + 1))
                 if (at + 2 < d.size() && d[at + 2] >= '0' && d[at + 2] <= '9')
                     return true;
             return false;
         }},
        {"a NUL byte",
         [](const std::string& d, const std::string&) { return d.find('\0') != std::string::npos; }},
        {"a number too large",
         [](const std::string& d, const std::string&) {
             return d.find("[4294967296]") != std::string::npos ||
                    d.find("[099999999999]") != std::string::npos;
         }},
    };
    // Generating costs little: as many seeds as the property test runs
    // unsanitized, at least.
    const std::uint64_t cases =
        std::max<std::uint64_t>(from_environment("RENUMBER_PROPERTY_CASES").value_or(default_cases), 120);
    for (std::uint64_t seed = 1; seed <= cases; ++seed)
        for (const auto& m : mode_properties::marker_rows()) {
            const std::string doc = generated_document::make(seed, m.marker);
            for (auto& s : shapes)
                s.seen += s.in(doc, m.marker) ? 1 : 0;
        }
    for (const auto& s : shapes) {
        EXPECT_GT(s.seen, 0) << s.name;
        std::cout << s.seen << " of " << cases * mode_properties::marker_rows().size() << ": " << s.name
                  << "\n";
    }
}

// -c and -i judge an already numbered document in one read where they can,
// else by the indexing pass; RENUMBER_FOOTNOTES_TWO_PASS makes them always
// take the second way. Over the generated documents and what renumbering
// makes of them, both ways say the same words, exit with the same status
// and leave the same file.
TEST_F(Process, OneReadSaysWhatTheIndexingPassSays) {
    const std::uint64_t cases = from_environment("RENUMBER_PROPERTY_CASES").value_or(default_cases);
    const std::vector<std::vector<std::string>> runs = {{"-c"}, {"-c", "--strict"}, {"-c", "-q"}, {"-i"}};
    setup indexing_pass;
    indexing_pass.env = {"RENUMBER_FOOTNOTES_TWO_PASS=1"};
    int failed = 0;
    for (std::uint64_t seed = 1; seed <= cases && failed < 5; ++seed) {
        const std::string doc = generated_document::make(seed, "@footnotes:");
        file("doc.txt", doc);
        const result printed = run({"-q", "doc.txt"});
        for (const std::string& text : {doc, printed.out}) {
            for (const auto& args : runs) {
                SCOPED_TRACE("seed " + std::to_string(seed) + (&text == &doc ? "" : ", renumbered") + ", " +
                             testing::PrintToString(args));
                std::vector<std::string> with_file = args;
                with_file.emplace_back("doc.txt");
                file("doc.txt", text);
                const result one = run(with_file);
                const std::string after_one = slurp(dir + "/doc.txt");
                file("doc.txt", text);
                const result two = run(with_file, indexing_pass);
                const std::string after_two = slurp(dir + "/doc.txt");
                EXPECT_EQ(one.status, two.status);
                EXPECT_EQ(one.err, two.err);
                EXPECT_TRUE(after_one == after_two) << "the file differs afterwards";
                if (one.status != two.status || one.err != two.err || after_one != after_two)
                    ++failed;
            }
        }
    }
}
