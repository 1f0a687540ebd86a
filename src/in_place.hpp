// Replacing a file with a new version, so that the file is either the old
// version or the whole new one, whatever happens in between.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

class replacement_file {
public:
    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    // Removes the new version unless it was committed.
    ~replacement_file();

    // Creates the file for the new version of `path` (symbolic links
    // already resolved), the target, in the target's directory. It has no name until
    // commit, so that nothing can be left behind, except on a file system
    // without unnamed files, where it is a hidden file next to the target.
    // Returns an empty string or the reason it failed.
    std::string create(const std::string& path);

    int fd() const { return descriptor; }

    // Gives the new version what `original`, the target as it was read,
    // had: owner and group where allowed, permission bits, extended
    // attributes; writes it to disk; makes sure the target is still the
    // file that was read; and renames it over the target, whose directory
    // is then written to disk too. Returns an empty string, or a message
    // saying what failed and what became of the target; what could not be
    // kept of the target's attributes is added to `warnings`, and with
    // `warnings_are_errors` stops the commit before the rename.
    std::string commit(const struct stat& original, std::vector<std::string>& warnings,
                       bool warnings_are_errors = false);

private:
    std::string name_in_directory();
    void discard();

    std::string target;
    std::string directory; // the target's, as it is named in messages
    std::string base;      // the target's name in it
    std::string temporary; // the new version's name; empty while it has none
    int descriptor = -1;
    int directory_fd = -1;
};
