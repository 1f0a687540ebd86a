// What the tests of -i share: documents, looking at files, and a fixture
// that knows when a run is writing the new version.
#pragma once

#include <dirent.h>

#include "process.hpp"

namespace in_place_test {

using namespace process_test;

const std::string unsorted = "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n";
const std::string sorted = "a[1] b[2]\n@footnotes:\n[1] two\n[2] one\n";

struct document {
    std::string text;
    std::string renumbered;
};

// A document of about `bytes` whose two footnotes swap numbers.
inline document large_document(std::size_t bytes) {
    const std::string line = "Some text with a reference[2] and another[1].\n";
    const std::string line_out = "Some text with a reference[1] and another[2].\n";
    document d;
    d.text.reserve(bytes + 64);
    d.renumbered.reserve(bytes + 64);
    while (d.text.size() < bytes) {
        d.text += line;
        d.renumbered += line_out;
    }
    d.text += "@footnotes:\n[2] two\n[1] one\n";
    d.renumbered += "@footnotes:\n[1] two\n[2] one\n";
    return d;
}

inline struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

inline bool same_times(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

const std::string changed_message = "renumber-footnotes: doc.txt: changed while it was being renumbered: "
                                    "left as the other program wrote it\n";

class InPlace : public Process {
protected:
    // The hidden copies `.NAME.XXXXXX` in the test directory.
    std::vector<std::string> hidden_copies(const std::string& name) {
        std::vector<std::string> copies;
        for (const auto& n : listing())
            if (n.size() == name.size() + 8 && n.rfind("." + name + ".", 0) == 0)
                copies.push_back(n);
        return copies;
    }

    // Whether `pid` has the new version of a file in the test directory
    // open: the observable moment when it is writing it.
    bool writing_new_version(pid_t pid, const std::string& doc) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        DIR* d = opendir(fds.c_str());
        if (d == nullptr)
            return false;
        bool found = false;
        while (const dirent* e = readdir(d)) {
            char target[4096];
            const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target);
            const std::string path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            found = found ||
                    (path.rfind(dir + "/", 0) == 0 && path != doc && path.find("/.std") == std::string::npos);
        }
        closedir(d);
        return found;
    }

    // Starts -i on `doc` and returns once it writes the new version (or
    // fails the test if it ended first).
    pid_t start_writing(const std::string& doc, const setup& how = {}) {
        const pid_t pid = start({"-i", doc}, how);
        for (int i = 0; i < 20000; ++i) {
            if (writing_new_version(pid, doc))
                return pid;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "the run ended before it wrote the new version; make the document longer";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ADD_FAILURE() << "the run never wrote the new version";
        return pid;
    }
};

} // namespace in_place_test
