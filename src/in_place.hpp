// Replacing a file with a new version, so that the file is either the old
// version or the whole new one, whatever happens in between.
#pragma once

#include <string>

#include <sys/types.h>

class replacement_file {
public:
    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    // Removes the temporary file unless it was committed.
    ~replacement_file();

    // Creates an empty temporary file in the directory of `path_to_replace`,
    // the file that will be replaced (symbolic links already resolved).
    // Returns an empty string or the reason it failed.
    std::string create(const std::string& path_to_replace);

    int fd() const { return descriptor; }

    // Writes the temporary file to disk, gives it `mode` (and the owner of
    // the target, where allowed) and renames it over the target. Returns an
    // empty string or the reason it failed; the temporary file is removed
    // either way.
    std::string commit(mode_t mode, uid_t owner, gid_t group);

private:
    void discard();

    std::string target;
    std::string temporary;
    int descriptor = -1;
};
