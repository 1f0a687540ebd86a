// -i and -c as processes: the file is either renumbered whole or left
// exactly as it was (bytes, inode, owner, mode, time stamps), nothing is left
// in its directory, and -c passes exactly what -i would leave as it is.
#include <sys/mount.h>
#include <sys/xattr.h>

#include <regex>

#include "in_place_fixture.hpp"

using namespace process_test;
using namespace in_place_test;

// -i rewrites the file, keeps its permission bits and leaves nothing else in
// the directory; a symbolic link stays a link to the rewritten file; -i may
// be given twice.
TEST_F(InPlace, Rewrites) {
    const std::string doc = file("doc.txt", unsorted);
    chmod(doc.c_str(), 0640);
    ASSERT_EQ(symlink("doc.txt", (dir + "/link.txt").c_str()), 0);
    const result r = run({"-i", "-i", "link.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(doc), sorted);
    EXPECT_TRUE(S_ISLNK(stat_of(dir + "/link.txt").st_mode));
    EXPECT_EQ(stat_of(doc).st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"doc.txt", "link.txt"}));
}

// A file name may take all 255 bytes a name can have; the temporary name
// must not be longer.
TEST_F(InPlace, LongestFileName) {
    const std::string name = std::string(251, 'n') + ".txt";
    file(name, unsorted);
    const result r = run({"-i", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/" + name), sorted);
    EXPECT_EQ(listing(), std::vector<std::string>{name});
}

// Set-user-ID, set-group-ID and sticky bits are kept with the owner and group
// they were set for (here root's, who may keep them); owner and group are
// distinct numbers, so that one taken for the other shows.
TEST_F(InPlace, SpecialModeBitsKeptWithTheOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root keeps the owner of a file it rewrites";
    const std::string doc = file("doc.txt", unsorted);
    ASSERT_EQ(chown(doc.c_str(), 1, 2), 0);
    ASSERT_EQ(chmod(doc.c_str(), 07751), 0);
    const result r = run({"-i", "doc.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const struct stat st = stat_of(doc);
    EXPECT_EQ(st.st_mode & 07777, 07751u);
    EXPECT_EQ(st.st_uid, 1u);
    EXPECT_EQ(st.st_gid, 2u);
    EXPECT_EQ(slurp(doc), sorted);
}

// Root may write any file that has a write bit, whoever's it is: its mode
// stays as it was.
TEST_F(InPlace, RootWritesWhatHasAWriteBit) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the rule is root's";
    for (const mode_t mode : {mode_t{0464}, mode_t{0446}, mode_t{0200}}) {
        SCOPED_TRACE(mode);
        const std::string doc = file("doc.txt", unsorted);
        ASSERT_EQ(chmod(doc.c_str(), mode), 0);
        const result r = run({"-i", "doc.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(doc), sorted);
        EXPECT_EQ(stat_of(doc).st_mode & 07777, mode);
    }
}

// Extended attributes, an access control list among them, move to the new
// version.
TEST_F(InPlace, ExtendedAttributesAreKept) {
    const std::string doc = file("doc.txt", unsorted);
    if (setxattr(doc.c_str(), "user.origin", "thesis", 6, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << dir << ": " << std::strerror(errno);
    // An access ACL: owner rw, user 1234 r, group r, mask r, other none.
    const unsigned char acl[] = {2,    0, 0, 0,                          // version
                                 1,    0, 6, 0, 0xff, 0xff, 0xff, 0xff,  // user::rw-
                                 2,    0, 4, 0, 0xd2, 0x04, 0,    0,     // user:1234:r--
                                 4,    0, 4, 0, 0xff, 0xff, 0xff, 0xff,  // group::r--
                                 0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  // mask::r--
                                 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}; // other::---
    const bool with_acl = setxattr(doc.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    const result r = run({"-i", "doc.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(doc), sorted);
    char value[64] = {};
    EXPECT_EQ(getxattr(doc.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "thesis");
    if (with_acl) {
        unsigned char got[sizeof acl] = {};
        EXPECT_EQ(getxattr(doc.c_str(), "system.posix_acl_access", got, sizeof got),
                  static_cast<ssize_t>(sizeof acl));
        EXPECT_EQ(std::memcmp(got, acl, sizeof acl), 0);
    }

    // An attribute the new version cannot take is named; with --strict the
    // file is left as it is.
    spit(doc, unsorted);
    setup failing;
    failing.env = at_moments({moment("fsetxattr", "user.origin").failing(EPERM)});
    const result lost = run({"-i", "doc.txt"}, failing);
    EXPECT_EQ(lost.status, 0);
    EXPECT_EQ(lost.err,
              "renumber-footnotes: doc.txt: warning: extended attribute user.origin could not be kept: "
              "Operation not permitted\n");
    EXPECT_EQ(slurp(doc), sorted);
    spit(doc, unsorted);
    ASSERT_EQ(setxattr(doc.c_str(), "user.origin", "thesis", 6, 0), 0);
    const result strict = run({"-i", "--strict", "doc.txt"}, failing);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err,
              "renumber-footnotes: doc.txt: --strict: extended attribute user.origin could not be "
              "kept: Operation not permitted: left unchanged\n");
    EXPECT_EQ(slurp(doc), unsorted);
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
}

// The other names of a hard-linked file keep the old text, and the writer is
// told; a closed standard error must not make the message land in the file.
TEST_F(InPlace, HardLinksAreNamed) {
    const std::string doc = file("doc.txt", unsorted);
    ASSERT_EQ(link(doc.c_str(), (dir + "/other.txt").c_str()), 0);
    const result r = run({"-i", "doc.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: warning: its other hard link keeps the old text\n");
    EXPECT_EQ(slurp(doc), sorted);
    EXPECT_EQ(slurp(dir + "/other.txt"), unsorted);

    // After the replacement the two names are two files; link them again.
    spit(doc, unsorted);
    ASSERT_EQ(unlink((dir + "/other.txt").c_str()), 0);
    ASSERT_EQ(link(doc.c_str(), (dir + "/other.txt").c_str()), 0);
    const result strict = run({"-i", "--strict", "doc.txt"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err,
              "renumber-footnotes: doc.txt: --strict: its other hard links would keep the old text: left "
              "unchanged\n");
    EXPECT_EQ(slurp(doc), unsorted);

    spit(doc, unsorted);
    setup closed;
    closed.close_out = true;
    closed.close_err = true;
    EXPECT_EQ(run({"-i", "doc.txt"}, closed).status, 0);
    EXPECT_EQ(slurp(doc), sorted);
}

// Errors found before writing leave the file exactly as it was, say so, and
// leave nothing behind: a number too large, footnotes that would become [0],
// a read-only file, what is not a regular file.
TEST_F(InPlace, RefusalsLeaveTheFileAlone) {
    const std::string undefined = "Intro[4].\nSee[9] and\nagain[9][4].\n@footnotes:\n[4] four\n";
    const std::string no_def = " has no definition after the \"@footnotes:\" marker \\(cited 2 times\\)\n";
    file("big.txt", "a[1] b[99999999999]\n@footnotes:\n[1] one\n");
    file("undefined.txt", undefined);
    chmod(file("readonly.txt", unsorted).c_str(), 0444);
    mkdir((dir + "/sub").c_str(), 0755);
    mkfifo((dir + "/fifo").c_str(), 0600);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err; // a regular expression for the whole of standard error
    } cases[] = {
        {{"-i", "big.txt"},
         1,
         "big.txt:1:7: error: footnote number \\[99999999999\\] is too large .*: left unchanged; .*\n"},
        {{"-i", "undefined.txt"},
         1,
         "undefined.txt:2:4: error: footnote \\[9\\]" + no_def +
             "renumber-footnotes: undefined.txt: a footnote has no definition: left unchanged \\(to write it "
             "anyway, with \\[0\\] for each: renumber-footnotes 'undefined.txt' > NEW-FILE; to leave such "
             "references as written: --keep-undefined\\)\n"},
        {{"-q", "-c", "undefined.txt"},
         1,
         "undefined.txt:2:4: error: footnote \\[9\\]" + no_def +
             "renumber-footnotes: undefined.txt: a footnote has no definition\n"},
        {{"-i", "readonly.txt"},
         1,
         "renumber-footnotes: readonly.txt: the file is read-only: left unchanged\n"},
        {{"-c", "readonly.txt"}, 1, "renumber-footnotes: readonly.txt: would be renumbered\n"},
        {{"-i", "fifo"}, 1, "renumber-footnotes: fifo: not a regular file: left unchanged\n"},
        {{"-i", "sub"}, 1, "renumber-footnotes: sub: Is a directory: left unchanged\n"},
        {{"-i", "/dev/null"}, 1, "renumber-footnotes: /dev/null: not a regular file: left unchanged\n"},
    };
    std::vector<std::pair<std::string, struct stat>> before;
    for (const char* name : {"big.txt", "undefined.txt", "readonly.txt", "fifo"})
        before.emplace_back(dir + "/" + name, stat_of(dir + "/" + name));
    const std::vector<std::string> names = listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    }
    for (const auto& [path, st] : before) {
        SCOPED_TRACE(path);
        const struct stat now = stat_of(path);
        EXPECT_EQ(now.st_ino, st.st_ino);
        EXPECT_EQ(now.st_mode, st.st_mode);
        EXPECT_TRUE(same_times(now, st));
    }
    EXPECT_EQ(slurp(dir + "/undefined.txt"), undefined);
    EXPECT_EQ(listing(), names);
}

// A document without the marker is no footnoted document: -i leaves it byte
// for byte and -c passes it, with a warning when it has references.
TEST_F(InPlace, NoMarkerLeavesTheFileAlone) {
    const std::string text = "See [1] and [2].\n\n[1]: https://example.org\n";
    const std::string doc = file("readme.txt", text);
    file("plain.txt", "no brackets at all\n");
    const struct stat before = stat_of(doc);
    const std::string warning =
        "renumber-footnotes: readme.txt: warning: no \"@footnotes:\" marker: left unchanged\n";
    for (const char* mode : {"-i", "-c"}) {
        SCOPED_TRACE(mode);
        const result r = run({mode, "readme.txt", "plain.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, warning);
        EXPECT_EQ(run({mode, "-q", "readme.txt"}).err, "");
    }
    EXPECT_EQ(slurp(doc), text);
    EXPECT_TRUE(same_times(stat_of(doc), before));
}

// A file that is already numbered is not rewritten: its time stamps stay, so
// build tools see no change, and nothing is created, so a directory the user
// cannot write is no obstacle.
TEST_F(InPlace, NumberedFileIsNotTouched) {
    setup how;
    if (geteuid() == 0) {
        if (const auto why = reach_unprivileged())
            GTEST_SKIP() << *why;
        how.user = unprivileged;
    }
    mkdir((dir + "/sub").c_str(), 0755);
    spit(dir + "/sub/doc.txt", sorted);
    chmod((dir + "/sub/doc.txt").c_str(), 0666);
    chmod((dir + "/sub").c_str(), 0555);
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/sub/doc.txt").c_str(), old_times, 0), 0);
    const result r = run({"-i", "sub/doc.txt"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stat_of(dir + "/sub/doc.txt").st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(listing(dir + "/sub"), std::vector<std::string>{"doc.txt"});
}

// Several files: each is numbered from 1 whatever came before it, and the
// exit status is the worst of them.
TEST_F(InPlace, SeveralFiles) {
    file("a.txt", unsorted);
    file("b.txt", unsorted);
    file("done.txt", sorted);
    const result in_place = run({"-i", "a.txt", "b.txt", "done.txt"});
    EXPECT_EQ(in_place.status, 0);
    EXPECT_EQ(slurp(dir + "/a.txt"), sorted);
    EXPECT_EQ(slurp(dir + "/b.txt"), sorted);

    file("a.txt", unsorted);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--check", "done.txt", "b.txt"}, 0, ""},
        {{"-c", "a.txt", "done.txt"}, 1, "renumber-footnotes: a.txt: would be renumbered\n"},
        {{"-c", "done.txt", "missing.txt", "a.txt"},
         2,
         "renumber-footnotes: missing.txt: No such file or directory\n"
         "renumber-footnotes: a.txt: would be renumbered\n"},
        {{"-i", "missing.txt", "a.txt"}, 1, "renumber-footnotes: missing.txt: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(slurp(dir + "/a.txt"), sorted) << "-i went on after the missing file";
}

// Each signal -i handles, with the new version unnamed and, as on file
// systems without unnamed files, named: the process dies of the signal, the
// file is as it was and nothing is left.
TEST_F(InPlace, Interrupted) {
    const document d = large_document(24u << 20);
    const std::string doc = file("doc.txt", d.text);
    for (const bool named : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(named ? "named, " : "unnamed, ") + strsignal(sig));
            setup how;
            if (named)
                how.env = with_faults({"FAULT_NO_TMPFILE=1"});
            const pid_t pid = start_writing(doc, how);
            ASSERT_GT(pid, 0);
            kill(pid, sig);
            const result r = finish(pid);
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_TRUE(slurp(doc) == d.text);
            EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
        }
    }
}

// A file that happens to have the name the new version was to take is
// someone else's: a signal at the moment the name is found taken must not
// remove it, whether the new version is named at creation or at commit.
TEST_F(InPlace, SignalNeverRemovesAnotherFile) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named at creation" : "named at commit");
        const std::string doc = file("doc.txt", unsorted);
        // The first name -i tries when getrandom gives zeros.
        const std::string theirs = file(".doc.txt.aaaaaa", "someone else's file\n");
        setup how;
        how.env = with_faults({"FAULT_FIXED_NAMES=1", "FAULT_SIGNAL_ON_EEXIST=1"});
        if (named)
            how.env.emplace_back("FAULT_NO_TMPFILE=1");
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(slurp(theirs), "someone else's file\n");
        EXPECT_EQ(slurp(doc), unsorted);
        EXPECT_EQ(listing(), (std::vector<std::string>{".doc.txt.aaaaaa", "doc.txt"}));
        unlink(theirs.c_str());
    }
}

// A signal ignored when -i starts (nohup) stays ignored.
TEST_F(InPlace, IgnoredSignalStaysIgnored) {
    const document d = large_document(24u << 20);
    const std::string doc = file("doc.txt", d.text);
    setup how;
    how.ignored = {SIGHUP};
    const pid_t pid = start_writing(doc, how);
    ASSERT_GT(pid, 0);
    kill(pid, SIGHUP);
    const result r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(doc) == d.renumbered);
}

// SIGKILL at each step of -i, the new version unnamed: the file is the old
// version until the rename and the new one after it; nothing else is left,
// except a complete hidden copy when the kill lands between the naming of
// the new version and the rename, which no program can help.
TEST_F(InPlace, KilledAnywhere) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    const struct {
        const char* name;
        moment when;
        bool renumbered;
        bool copy_may_remain;
    } cases[] = {
        {"as it is opened", moment("open", "doc.txt"), false, false},
        {"while it is indexed", moment("read", "/doc.txt").nth(2), false, false},
        {"between the passes", moment("read-eof", "/doc.txt"), false, false},
        {"as the new version is made", moment("open", ".").since_call("read-eof").once_returned(), false,
         false},
        {"while the new version is written", moment("write", " (deleted)"), false, false},
        {"as the new version goes to disk", moment("fsync"), false, false},
        {"as the new version is named", moment("linkat"), false, false},
        {"once it is named", moment("linkat").once_returned(), false, true},
        {"just before the rename", moment("renameat"), false, true},
        {"just after the rename", moment("renameat").once_returned(), true, false},
        {"as the directory goes to disk", moment("fsync").since_call("renameat"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(doc, d.text);
        moment when = c.when;
        setup how;
        how.env = at_moments({when.raising(SIGKILL)});
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, 128 + SIGKILL);
        EXPECT_TRUE(slurp(doc) == (c.renumbered ? d.renumbered : d.text));
        const auto copies = hidden_copies("doc.txt");
        EXPECT_EQ(listing().size(), 1 + copies.size());
        EXPECT_LE(copies.size(), c.copy_may_remain ? 1u : 0u);
        for (const auto& copy : copies) {
            EXPECT_TRUE(slurp(dir + "/" + copy) == d.renumbered) << copy << " is not a complete copy";
            unlink((dir + "/" + copy).c_str());
        }
    }
}

// Another program appends to the file at each step of -i. Up to the last
// check the run fails and leaves the file as the other program wrote it;
// what is written between the last check and the rename is lost, as the
// README says; after the rename it goes to the renumbered file.
TEST_F(InPlace, ConcurrentAppendsSurvive) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    const std::string append = R"(printf "appended\n" >> doc.txt)";
    const struct {
        const char* name;
        moment when;
        int status;
        std::string left;
    } cases[] = {
        {"while it is indexed", moment("read", "/doc.txt").nth(2), 1, d.text + "appended\n"},
        {"between the passes", moment("read-eof", "/doc.txt"), 1, d.text + "appended\n"},
        {"while the new version is written", moment("write", " (deleted)"), 1, d.text + "appended\n"},
        {"as the new version goes to disk", moment("fsync"), 1, d.text + "appended\n"},
        {"once the new version has a name", moment("linkat").once_returned(), 1, d.text + "appended\n"},
        {"between the last check and the rename", moment("renameat"), 0, d.renumbered},
        {"after the rename", moment("renameat").once_returned(), 0, d.renumbered + "appended\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(doc, d.text);
        setup how;
        moment when = c.when;
        how.env = at_moments({when.running(append)});
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.status == 0 ? "" : changed_message);
        EXPECT_TRUE(slurp(doc) == c.left);
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
    }
}

// The same at exactly chosen moments: text appended during the indexing
// pass and during the printing pass is found, and the run fails.
TEST_F(InPlace, ChangedWhileReadIsAnError) {
    const document d = large_document(1u << 20);
    const std::string doc = file("doc.txt", d.text);
    for (const std::size_t at : {d.text.size() / 2, d.text.size() + d.text.size() / 2}) {
        SCOPED_TRACE(at);
        spit(doc, d.text);
        setup how;
        how.env = with_faults({"FAULT_READ_PATH=/doc.txt", "FAULT_APPEND_AFTER=" + std::to_string(at),
                               "FAULT_APPEND_TEXT=more text\n"});
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "renumber-footnotes: doc.txt: changed while it was being renumbered: left as the other "
                  "program wrote it\n");
        EXPECT_TRUE(slurp(doc) == d.text + "more text\n");
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
    }
}

// A read error while -i reads the file, in either pass, and a failed flush
// of the new version to disk leave the file as it was; a failed flush of the
// directory after the rename is reported too.
TEST_F(InPlace, FailuresOfTheSystem) {
    const document d = large_document(300000);
    const std::string doc = file("doc.txt", d.text);
    const struct {
        std::vector<std::string> faults;
        std::string err;
        bool renumbered;
    } cases[] = {
        {{"FAULT_READ_PATH=/doc.txt", "FAULT_READ_AFTER=100000"},
         "Input/output error: left unchanged",
         false},
        {{"FAULT_READ_PATH=/doc.txt", "FAULT_READ_AFTER=" + std::to_string(d.text.size() + 100000)},
         "Input/output error: left unchanged",
         false},
        {{"FAULT_FSYNC=file"},
         "cannot write the new version to disk: Input/output error: left unchanged",
         false},
        {{"FAULT_FSYNC=dir"},
         "renumbered, but its directory " + dir + " could not be written to disk: Input/output error",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        spit(doc, d.text);
        setup how;
        how.env = with_faults(c.faults);
        const result r = run({"-i", "doc.txt"}, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: " + c.err + "\n");
        EXPECT_TRUE(slurp(doc) == (c.renumbered ? d.renumbered : d.text));
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
    }
}

// A full disk, on a real small file system: the new version cannot be
// written, and the file stays as it was.
TEST_F(InPlace, FullDisk) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string disk = dir + "/disk";
    mkdir(disk.c_str(), 0777);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const document d = large_document(700000);
    const std::string doc = disk + "/doc.txt";
    spit(doc, d.text);
    const result r = run({"-i", doc});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "renumber-footnotes: " + doc +
                         ": cannot write the new version: No space left on device: left unchanged\n");
    EXPECT_TRUE(slurp(doc) == d.text);
    EXPECT_EQ(listing(disk), std::vector<std::string>{"doc.txt"});
    umount(disk.c_str());
}

// The rename itself refused (the file is a mount point): the message says
// which step failed.
TEST_F(InPlace, RenameRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a bind mount needs root";
    const std::string doc = file("doc.txt", unsorted);
    const std::string other = file("other.txt", unsorted);
    if (mount(other.c_str(), doc.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    const result r = run({"-i", "doc.txt"});
    umount(doc.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: cannot rename the new version over the file: Device or "
                     "resource busy: left unchanged\n");
    EXPECT_EQ(slurp(doc), unsorted);
    EXPECT_EQ(listing(), (std::vector<std::string>{"doc.txt", "other.txt"}));
}

// Running out of memory (the records grow with every reference, by three
// bytes for "[1]") is an error like any other, not an abort.
TEST_F(InPlace, OutOfMemory) {
#ifdef RENUMBER_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    std::string many;
    for (std::size_t i = 0; i < (64u << 20) / 3; ++i)
        many += "[1]";
    const std::string doc = file("doc.txt", many + "\n@footnotes:\n");
    setup how;
    how.address_space = 48u << 20;
    const result r = run({"-i", "doc.txt"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "renumber-footnotes: doc.txt: out of memory: left unchanged\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.txt"});
}

// Markdown references left open on one long line keep a few bytes each, not
// the rest of the line: two megabytes of "[^" are read well within a limit
// that holding the line's pieces for each would pass a hundred times over.
TEST_F(InPlace, OpenMarkdownReferencesOnOneLongLine) {
#ifdef RENUMBER_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    std::string open;
    for (std::size_t i = 0; i < (2u << 20) / 2; ++i)
        open += "[^";
    const std::string text = open + "\n\n[^1]: x\n";
    file("doc.md", text);
    setup how;
    how.address_space = 256u << 20;
    const result r = run({"--syntax=markdown", "-q", "doc.md"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == text);
}

// -i as a writer runs it, not as root: the new version is made in the file's
// own directory ($TMPDIR plays no part), another user's file is rewritten
// only where the mode lets the user write it, the owner is then lost and
// said so, the group is kept where the user belongs to it, and a directory
// the user cannot write is reported.
TEST_F(InPlace, AsAnUnprivilegedUser) {
    if (const auto why = reach_unprivileged())
        GTEST_SKIP() << *why;
    // Not sticky: the user may replace root's files here.
    chmod(dir.c_str(), 0777);
    const gid_t shared = 100;
    const std::string own = dir + "/own";
    mkdir(own.c_str(), 0755);
    chown(own.c_str(), unprivileged, unprivileged);
    const std::string locked = dir + "/locked";
    mkdir(locked.c_str(), 0755);
    const struct {
        std::string path;
        uid_t owner;
        gid_t group;
        mode_t mode;
        int status;
        std::string err;
        uid_t new_owner;
        gid_t new_group;
        mode_t new_mode;
    } cases[] = {
        {own + "/mine.txt", unprivileged, unprivileged, 0640, 0, "", unprivileged, unprivileged, 0640},
        {dir + "/theirs.txt", 0, 0, 0666, 0,
         "renumber-footnotes: " + dir +
             "/theirs.txt: warning: its owner and group could not be kept: the new "
             "version belongs to you\n",
         unprivileged, unprivileged, 0666},
        // Set-user-ID was set for root, not for the new owner.
        {dir + "/setuid.txt", 0, 0, 04666, 0,
         "renumber-footnotes: " + dir +
             "/setuid.txt: warning: its owner and group could not be kept: the new "
             "version belongs to you\n",
         unprivileged, unprivileged, 0666},
        {dir + "/shared.txt", 0, shared, 0664, 0, "", unprivileged, shared, 0664},
        // Set-group-ID was set for a group the user is not in.
        {dir + "/setgid.txt", unprivileged, 0, 02664, 0,
         "renumber-footnotes: " + dir +
             "/setgid.txt: warning: its group could not be kept: the new version has "
             "your group\n",
         unprivileged, unprivileged, 0664},
        {dir + "/protected.txt", 0, 0, 0644, 1,
         "renumber-footnotes: " + dir + "/protected.txt: the file is read-only: left unchanged\n", 0, 0,
         0644},
        {dir + "/secret.txt", 0, 0, 0, 1,
         "renumber-footnotes: " + dir + "/secret.txt: Permission denied: left unchanged\n", 0, 0, 0},
        {locked + "/doc.txt", 0, 0, 0666, 1,
         "renumber-footnotes: " + locked + "/doc.txt: cannot create a temporary file in " + locked +
             ": Permission denied: left unchanged\n",
         0, 0, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        spit(c.path, unsorted);
        ASSERT_EQ(chown(c.path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        setup how;
        how.user = unprivileged;
        how.groups = {shared};
        how.env = {"TMPDIR=/nonexistent"};
        const result r = run({"-i", c.path}, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(slurp(c.path), c.status == 0 ? sorted : unsorted);
        const struct stat st = stat_of(c.path);
        EXPECT_EQ(st.st_uid, c.new_owner);
        EXPECT_EQ(st.st_gid, c.new_group);
        EXPECT_EQ(st.st_mode & 07777, c.new_mode);
    }
    EXPECT_EQ(listing(own), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(listing(locked), std::vector<std::string>{"doc.txt"});

    // With --strict, losing the owner is an error too.
    const std::string theirs = dir + "/theirs.txt";
    spit(theirs, unsorted);
    chown(theirs.c_str(), 0, 0);
    setup how;
    how.user = unprivileged;
    const result strict = run({"-i", "--strict", theirs}, how);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err,
              "renumber-footnotes: " + theirs +
                  ": --strict: its owner and group could not be kept: the new version belongs to you: "
                  "left unchanged\n");
    EXPECT_EQ(slurp(theirs), unsorted);
    EXPECT_EQ(stat_of(theirs).st_uid, 0u);
}
