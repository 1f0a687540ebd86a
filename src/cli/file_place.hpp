// Where a file is: its directory, open, and its name in it, found by
// following the links of a path once. Everything done to the file after
// that is done relative to the directory, so that renaming or replacing a
// directory of the path, or a link on it, cannot point the program at
// another file halfway.
#pragma once

#include <string>

class file_place {
public:
    file_place() = default;
    file_place(const file_place&) = delete;
    file_place& operator=(const file_place&) = delete;
    ~file_place();

    // Finds the file `path` names, following every symbolic link on it as
    // the system would, however long the path they make. The file itself
    // need not exist, its directory must. Returns 0 or the system's reason
    // (an errno value).
    int locate(const std::string& path);

    // The directory, open for looking up names (O_PATH).
    int directory() const { return directory_fd; }
    // The file's name in it; "." or ".." where the path names a directory.
    const std::string& name() const { return base; }
    // The path with the links of its last component followed, spelled from
    // where the caller stands (relative to the working directory where the
    // file is below it and `path` was relative): the file a diff names, as
    // -i would change it.
    const std::string& path() const { return target_path; }
    // The directory's path, absolute where the working directory is known:
    // the directory messages name.
    const std::string& directory_path() const { return real_directory; }

private:
    void enter(int fd);

    int directory_fd = -1;
    std::string base;
    std::string target_path;
    std::string real_directory;
};
