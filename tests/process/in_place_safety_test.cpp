// -i against what goes on around it, each at an exact moment made by the
// preloaded library: another user replacing a directory of the path, other
// writers, signals, a file system that ends a file early, limits and
// failures of the system. Whatever happens, the file is the old version or
// the whole new one, and nothing the program does not promise is left.
#include <sys/xattr.h>

#include "in_place_fixture.hpp"

using namespace process_test;
using namespace in_place_test;

namespace {

class InPlaceSafety : public InPlace {
protected:
    // A shell command run as the unprivileged user from the test directory.
    static std::string as_unprivileged(const std::string& command) {
        return "setpriv --reuid=" + std::to_string(unprivileged) +
               " --regid=" + std::to_string(unprivileged) + " --clear-groups -- sh -c '" + command + "'";
    }
};

} // namespace

// A user who owns a directory on the path swaps it for a link to a
// directory of root's after root's run has read the file, and back before
// its last check: the file that was read is the one replaced, in the
// directory it was read from; root's file of the same name keeps its text
// and its extended attributes stay its own.
TEST_F(InPlaceSafety, DirectorySwappedByAnotherUser) {
    if (const auto why = reach_unprivileged())
        GTEST_SKIP() << *why;
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no setpriv here";
    const std::string alice = dir + "/alice";
    mkdir(alice.c_str(), 0755);
    mkdir((alice + "/evil").c_str(), 0755);
    mkdir((dir + "/rootdir").c_str(), 0755);
    const std::string hers = alice + "/evil/x.sh";
    const std::string roots = dir + "/rootdir/x.sh";
    const std::string root_text = "#!/bin/sh\n# root's own[2][1]\n@footnotes:\n[2] b\n[1] a\n";
    spit(hers, unsorted);
    spit(roots, root_text);
    ASSERT_EQ(chown(alice.c_str(), unprivileged, unprivileged), 0);
    ASSERT_EQ(chown((alice + "/evil").c_str(), unprivileged, unprivileged), 0);
    ASSERT_EQ(chown(hers.c_str(), unprivileged, unprivileged), 0);
    const bool attributes = setxattr(roots.c_str(), "user.origin", "root", 4, 0) == 0 &&
                            setxattr(hers.c_str(), "user.origin", "alice", 5, 0) == 0;
    const std::string swap = as_unprivileged("cd alice && mv evil evil.real && ln -s ../rootdir evil");
    const std::string back = as_unprivileged("cd alice && rm evil && mv evil.real evil");
    // Swapped once the file has been read, or once the new version is
    // being given the file's attributes; back before the new version is
    // written to disk, which comes before the last check.
    for (const char* when : {"read-eof", "fchown"}) {
        SCOPED_TRACE(when);
        spit(hers, unsorted);
        spit(roots, root_text);
        const struct stat before = stat_of(roots);
        setup how;
        how.env = at_moments({moment(when, when == std::string("read-eof") ? "/x.sh" : "").running(swap),
                              moment("fsync").running(back)});
        const result r = run({"-i", "alice/evil/x.sh"}, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(roots), root_text);
        EXPECT_EQ(stat_of(roots).st_ino, before.st_ino);
        EXPECT_EQ(slurp(hers), sorted);
        EXPECT_EQ(listing(dir + "/rootdir"), std::vector<std::string>{"x.sh"});
        if (attributes) {
            char value[16] = {};
            EXPECT_EQ(getxattr(hers.c_str(), "user.origin", value, sizeof value), 5);
            EXPECT_STREQ(value, "alice");
        }
    }
}

// A file system that reports the end of a file early (a FUSE file system
// did, after 100 KB of 1.6 MB) would have -i write back what was read: in
// every mode, reading less than the file held when it was opened is an
// error, and -i leaves the file as it is; so is a second reading that gives
// less than the first.
TEST_F(InPlaceSafety, ShortReadIsAnError) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    const std::string read = "read 100000 bytes of " + std::to_string(d.text.size());
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-i", "doc.txt"}, 1, read + ": left unchanged"},
        {{"doc.txt"}, 1, read},
        {{"-c", "doc.txt"}, 2, read},
        {{"-d", "doc.txt"}, 2, read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        setup how;
        how.env = with_faults({"FAULT_READ_PATH=/doc.txt", "FAULT_READ_END_AFTER=100000"});
        const result r = run(c.args, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: " + c.err + "\n");
        EXPECT_TRUE(slurp(doc) == d.text);
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
    }

    // The same in the printing pass, of a file that did not change.
    setup how;
    how.env = with_faults(
        {"FAULT_READ_PATH=/doc.txt", "FAULT_READ_END_AFTER=" + std::to_string(d.text.size() + 100000)});
    const result r = run({"-i", "doc.txt"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: the second reading gave other bytes than the first: left "
                     "unchanged\n");
    EXPECT_TRUE(slurp(doc) == d.text);
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
}

// A file that is cut by a byte or grows by one between the passes (more
// than one buffer long, ending in a reference, with a warning waiting to
// be said): the run ends with an error, and -i leaves the file as the other
// program made it.
TEST_F(InPlaceSafety, ChangedBetweenThePasses) {
    std::string text;
    while (text.size() < 100000)
        text += "Some text with a reference[2] and another[1].\n";
    text += "See [1,2] and [3].\n@footnotes:\n[2] two\n[1] one\n[3]";
    const struct {
        const char* name;
        std::string command;
        std::string after;
    } changes[] = {
        {"cut by a byte", "truncate -s -1 doc.txt", text.substr(0, text.size() - 1)},
        {"grown by a byte", "printf x >> doc.txt", text + "x"},
    };
    for (const auto& c : changes) {
        for (const bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_place ? ", -i" : ", standard output"));
            const std::string doc = file("doc.txt", text);
            setup how;
            how.env = at_moments({moment("read-eof", "/doc.txt").running(c.command)});
            const pid_t pid = start(in_place ? std::vector<std::string>{"-i", "doc.txt"}
                                             : std::vector<std::string>{"doc.txt"},
                                    how);
            const result r = finish(pid, 20);
            EXPECT_EQ(r.status, 1);
            // -i has said its warnings before it writes.
            const std::string grouped =
                "doc.txt:2175:5: warning: \"[1,2]\" holds several numbers and is not "
                "renumbered; give each note brackets of its own, or renumber such groups "
                "with --renumber-groups\n";
            EXPECT_EQ(r.err, in_place
                                 ? grouped + changed_message
                                 : "renumber-footnotes: doc.txt: the file changed while it was being read\n");
            EXPECT_TRUE(slurp(doc) == c.after);
            EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
        }
    }
}

// Writes through a shared memory map change no time stamp once the map has
// been written: one made after the file was read, as late as just before
// the last check, is found by the content, and -i leaves the file as the
// other program wrote it.
TEST_F(InPlaceSafety, WriteThroughASharedMapIsSeen) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    const std::size_t two = d.text.rfind("two");
    const std::string poked = d.text.substr(0, two) + "TWO" + d.text.substr(two + 3);
    for (const char* last : {"fsync", "close"}) {
        SCOPED_TRACE(last);
        spit(doc, d.text);
        setup how;
        // The map is first written before -i looks at the file; the second
        // write, which changes no time stamp, comes once the new version is
        // written (fsync) or named and closed (the last close).
        how.env = at_moments({moment("open", "doc.txt").poking(std::to_string(two) + ":two"),
                              moment(last, " (deleted)")
                                  .since_call(last == std::string("close") ? "linkat" : "")
                                  .poking(std::to_string(two) + ":TWO")});
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, changed_message);
        EXPECT_TRUE(slurp(doc) == poked);
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
    }
}

// The signals -i handles, at the steps that make or remove a name, with the
// new version unnamed and, as on file systems without unnamed files, named
// from the start: the process dies of the signal and nothing is left, not
// even a name made a moment before the signal. A signal that comes while
// the new version is renamed over the file waits until it is.
TEST_F(InPlaceSafety, SignalsAtTheStepsThatMakeNames) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    const struct {
        const char* name;
        moment when;
        bool named; // only where the new version is named from the start
        bool renumbered;
    } cases[] = {
        {"as the new version goes to disk", moment("fsync"), false, false},
        {"once the name is made", moment("linkat").once_returned(), false, false},
        {"once the new version is named", moment("close", " (deleted)").since_call("linkat").once_returned(),
         false, false},
        {"at the last check", moment("stat", "doc.txt").since_call("linkat"), false, false},
        {"as the rename is made", moment("renameat"), false, true},
        {"once the hidden file is made", moment("open", ".doc.txt.aaaaaa").once_returned(), true, false},
        {"while the hidden file is written", moment("write", ".doc.txt.aaaaaa"), true, false},
        {"at the last check of the hidden file", moment("stat", "doc.txt").since_call("fsync"), true, false},
        {"as the hidden file is renamed", moment("renameat"), true, true},
    };
    for (const auto& c : cases) {
        for (const int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.name) + ", " + strsignal(sig));
            spit(doc, d.text);
            moment when = c.when;
            setup how;
            how.env = at_moments({when.raising(sig)}, {"FAULT_FIXED_NAMES=1"});
            if (c.named)
                how.env.emplace_back("FAULT_NO_TMPFILE=1");
            const result r = run({"-i", "doc.txt"}, how);
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_TRUE(slurp(doc) == (c.renumbered ? d.renumbered : d.text));
            EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
            for (const auto& copy : hidden_copies("doc.txt"))
                unlink((dir + "/" + copy).c_str());
        }
    }
}

// On a file system without unnamed files the new version has a hidden name
// while it is written, readable by its owner alone (the file itself is
// readable by all), and a kill leaves at most that file.
TEST_F(InPlaceSafety, HiddenFileIsPrivateWhileItIsWritten) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    chmod(doc.c_str(), 0644);
    setup how;
    how.env =
        at_moments({moment("write", ".doc.txt.aaaaaa").running("stat -c %a .doc.txt.aaaaaa > .std-mode")},
                   {"FAULT_FIXED_NAMES=1", "FAULT_NO_TMPFILE=1"});
    const result r = run({"-i", "doc.txt"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/.std-mode"), "600\n");
    EXPECT_TRUE(slurp(doc) == d.renumbered);
    EXPECT_EQ(stat_of(doc).st_mode & 07777, 0644u);

    spit(doc, d.text);
    how.env = at_moments({moment("write", ".doc.txt.aaaaaa").raising(SIGKILL)},
                         {"FAULT_FIXED_NAMES=1", "FAULT_NO_TMPFILE=1"});
    EXPECT_EQ(run({"-i", "doc.txt"}, how).status, 128 + SIGKILL);
    EXPECT_TRUE(slurp(doc) == d.text);
    EXPECT_EQ(listing(), (std::vector<std::string>{".doc.txt.aaaaaa", "doc.txt"}));
}

// Under a file size limit (ulimit -f) the new version cannot be written
// whole: an error like any failed write, not death by SIGXFSZ, and no part
// of it is left, named or not.
TEST_F(InPlaceSafety, FileSizeLimit) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        setup how;
        how.file_size = 100000;
        if (named)
            how.env = with_faults({"FAULT_NO_TMPFILE=1"});
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: cannot write the new version: File too large: left "
                         "unchanged\n");
        EXPECT_TRUE(slurp(doc) == d.text);
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
    }
}

// A step that fails for a reason of the system says that reason: the last
// look at the file, a seek, a failed removal of an inherited ACL are no
// change by another program.
TEST_F(InPlaceSafety, FailuresSayTheirReason) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    const struct {
        const char* name;
        moment when;
        std::string err;
    } cases[] = {
        {"the last look at the file", moment("stat", "doc.txt").since_call("fsync").failing(EIO),
         "cannot check the file before replacing it: Input/output error: left unchanged"},
        {"the rewind before the printing pass",
         moment("lseek", "/doc.txt").since_call("read-eof").failing(EIO),
         "Input/output error: left unchanged"},
        {"reading it again before the rename", moment("pread", "/doc.txt").since_call("linkat").failing(EIO),
         "cannot read the file again before replacing it: Input/output error: left unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(doc, d.text);
        setup how;
        how.env = at_moments({c.when});
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: " + c.err + "\n");
        EXPECT_TRUE(slurp(doc) == d.text);
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
    }
}

// Standard error a pipe nobody reads: what became of the file and the exit
// status that says it are what they would have been.
TEST_F(InPlaceSafety, BrokenStandardError) {
    const std::string doc = file("doc.txt", unsorted);
    ASSERT_EQ(link(doc.c_str(), (dir + "/other.txt").c_str()), 0);
    chmod(file("readonly.txt", unsorted).c_str(), 0444);
    setup how;
    how.broken_err = true;
    EXPECT_EQ(run({"-i", "doc.txt"}, how).status, 0) << "the warning about the other hard link";
    EXPECT_EQ(slurp(doc), sorted);
    EXPECT_EQ(run({"-i", "readonly.txt"}, how).status, 1);
    EXPECT_EQ(slurp(dir + "/readonly.txt"), unsorted);
    EXPECT_EQ(run({"-c", "doc.txt", "readonly.txt"}, how).status, 1);
}

// A link whose target's real path is longer than PATH_MAX stays a link, and
// its target is renumbered.
TEST_F(InPlaceSafety, LinkPastPathMax) {
    // Two links of 3000 bytes each: their targets, joined, are past 4096.
    int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    std::string deep;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(mkdirat(at, "d", 0755), 0);
        const int next = openat(at, "d", O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
        deep += "d/";
    }
    ASSERT_EQ(symlinkat((deep + "doc.txt").c_str(), at, "inner"), 0);
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(mkdirat(at, "d", 0755), 0);
        const int next = openat(at, "d", O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
    }
    const int text = openat(at, "doc.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(text, unsorted.data(), unsorted.size()), static_cast<ssize_t>(unsorted.size()));
    close(text);
    ASSERT_EQ(symlink((deep + "inner").c_str(), (dir + "/link.txt").c_str()), 0);
    const result r = run({"-i", "link.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(stat_of(dir + "/link.txt").st_mode));
    char got[64] = {};
    const int renumbered = openat(at, "doc.txt", O_RDONLY);
    EXPECT_EQ(read(renumbered, got, sizeof got), static_cast<ssize_t>(sorted.size()));
    EXPECT_EQ(std::string(got), sorted);
    EXPECT_EQ(listing(), (std::vector<std::string>{"d", "link.txt"}));
    close(renumbered);
    close(at);
}

// A default ACL of the directory that lets another user read new files must
// not open the new version of a private file to that user: it carries
// exactly the original's access ACL, none.
TEST_F(InPlaceSafety, InheritedAclIsNotKept) {
    if (std::system("setfacl --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no setfacl here (scripts/install-deps dev installs acl)";
    const std::string shared = dir + "/shared";
    mkdir(shared.c_str(), 0755);
    if (std::system(("setfacl -d -m u:" + std::to_string(unprivileged) + ":rw '" + shared + "'").c_str()) !=
        0)
        GTEST_SKIP() << "no ACLs on " << dir;
    const std::string doc = shared + "/doc.txt";
    spit(doc, "");
    chmod(doc.c_str(), 0640);
    ASSERT_EQ(removexattr(doc.c_str(), "system.posix_acl_access"), 0) << "the file takes the ACL too";
    spit(doc, unsorted);
    const result r = run({"-i", doc});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(doc), sorted);
    EXPECT_EQ(stat_of(doc).st_mode & 07777, 0640u);
    EXPECT_LT(getxattr(doc.c_str(), "system.posix_acl_access", nullptr, 0), 0) << "an access ACL was added";
    EXPECT_EQ(errno, ENODATA);
}

// A link another user put in a sticky directory that everyone may write
// (/tmp) is not followed by root where the kernel's fs.protected_symlinks
// would not follow it: -i, which follows links itself, refuses it as -c
// does, and root's file keeps its text. The setting is switched on for the
// test where it is off, and put back.
TEST_F(InPlaceSafety, LinkPlantedInAStickyDirectory) {
    if (const auto why = reach_unprivileged())
        GTEST_SKIP() << *why;
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no setpriv here";
    const char* const setting = "/proc/sys/fs/protected_symlinks";
    const std::string was = slurp(setting);
    if (was.empty())
        GTEST_SKIP() << "no " << setting << " here";
    std::ofstream(setting) << "1\n";
    if (slurp(setting) != "1\n")
        GTEST_SKIP() << "fs.protected_symlinks is off and cannot be switched on here";
    struct restore {
        const char* setting;
        std::string was;
        ~restore() { std::ofstream(setting) << was; }
    } restoring{setting, was};
    const std::string shared = dir + "/shared";
    mkdir(shared.c_str(), 0777);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    mkdir((dir + "/victim").c_str(), 0700);
    const std::string roots = dir + "/victim/thesis.txt";
    spit(roots, unsorted);
    ASSERT_EQ(std::system(as_unprivileged("ln -s ../victim/thesis.txt " + shared + "/report.txt").c_str()),
              0);
    for (const char* mode : {"-i", "-c"}) {
        SCOPED_TRACE(mode);
        const result r = run({mode, "shared/report.txt"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("shared/report.txt: Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(roots), unsorted);
    }
    // A link of root's own there is followed.
    ASSERT_EQ(symlink("../victim/thesis.txt", (shared + "/own.txt").c_str()), 0);
    EXPECT_EQ(run({"-i", "shared/own.txt"}).status, 0);
    EXPECT_EQ(slurp(roots), sorted);
}
