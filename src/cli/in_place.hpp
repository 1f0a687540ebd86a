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
    // attributes. What could not be kept is added to `lost`, in words; the
    // caller decides whether that stops the replacement. Returns an empty
    // string, or the message of a step that failed.
    std::string keep_attributes(const struct stat& original, std::vector<std::string>& lost);

    // Writes the new version to disk, makes sure the target is still the
    // file that was read (`original`), and renames the new version over it;
    // the directory is then written to disk too. Returns an empty string,
    // or a message saying what failed and what became of the target.
    std::string commit(const struct stat& original);

private:
    std::string name_in_directory();
    std::string give_name();
    void discard();

    std::string target;
    std::string directory; // the target's, as it is named in messages
    std::string base;      // the target's name in it
    std::string temporary; // the new version's name; empty while it has none
    int descriptor = -1;
    int directory_fd = -1;
};
