// Replacing a file with a new version, so that the file is either the old
// version or the whole new one, whatever happens in between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "fd_buffer.hpp"

class file_place;

// A checksum of a file's content: given each of its bytes once, in order.
class content_checksum final {
public:
    content_checksum();
    content_checksum(const content_checksum&) = delete;
    content_checksum& operator=(const content_checksum&) = delete;
    ~content_checksum();

    // The next bytes of the content, in order.
    void add(const char* data, std::size_t size);
    std::uint64_t value() const;
    std::uint64_t bytes() const { return count; }

private:
    struct state;
    std::unique_ptr<state> hash;
    std::uint64_t count = 0;
};

// The file as it was read, to be compared with what it holds just before it
// is replaced.
struct file_as_read {
    struct stat original {};                   // fstat of the descriptor read, before reading
    int descriptor = -1;                       // the descriptor read
    const content_checksum* content = nullptr; // of what the indexing pass read, or none
};

class replacement_file {
public:
    // The largest file whose content is read once more just before the
    // rename, to see writes that change no time stamp (through a shared
    // memory map): reading it costs a few milliseconds.
    static constexpr off_t checked_content_limit = off_t{64} << 20;

    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    // Removes the new version unless it was committed.
    ~replacement_file();

    // Creates the file for the new version of the file at `place`, in its
    // directory, which must outlive this. It has no name until commit, so
    // that nothing can be left behind, except on a file system without
    // unnamed files, where it is a hidden file next to the target. Returns
    // an empty string or the reason it failed.
    std::string create(const file_place& place);

    int fd() const { return descriptor; }

    // Gives the new version what the file read (`read`) had: owner and
    // group where allowed, permission bits, extended attributes, and exactly
    // its access ACL (none where it had none, whatever the directory would
    // have the new file inherit). What could not be kept is added to `lost`,
    // in words; the caller decides whether that stops the replacement.
    // Returns an empty string, or the message of a step that failed.
    std::string keep_attributes(const file_as_read& read, std::vector<std::string>& lost);

    // Writes the new version to disk and names it; then makes sure the
    // target is still the file that was read (`read`: the same file, size
    // and times, and up to checked_content_limit the same bytes), and
    // renames the new version over it, so that what another program writes
    // between the check and the rename is all that can be lost; the
    // directory is then written to disk too. Returns an empty string, or a
    // message saying what failed and what became of the target.
    std::string commit(const file_as_read& read);

private:
    std::string name_in_directory();
    std::string give_name();
    std::string still_as_read(const file_as_read& read);
    void discard();

    std::string directory; // the target's, as messages name it
    std::string base;      // the target's name in it
    std::string temporary; // the new version's name; empty while it has none
    int descriptor = -1;
    int directory_fd = -1;
};
