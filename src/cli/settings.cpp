/*
 * Finds the settings file that governs a document, turns its TOML into checked settings, and
 * merges these with the command line into the options the document is processed with.
 * settings_finder looks a document up in its cache, then searches upwards from the document's
 * directory unless --config named a file, and loads each file once, however many documents share
 * it. Loading reads the text under limits on owner, kind and size, and passes each value through
 * the option's own check. options_for() then applies defaults, top settings, matching [[files]]
 * sections and the command line, in that order. A problem with the file is thrown as
 * settings_error.
 */
#include "settings.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The library is compiled into this file alone: no library of its own to
// load at every start.
#define TOML_HEADER_ONLY 1
// Without exceptions toml::parse returns a result to be tested, as load() does. The macro must
// stand before the include.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

settings_error::settings_error(std::string file, std::uint64_t line, std::uint64_t column,
                               const std::string& message)
    : std::runtime_error(message), file(std::move(file)), line(line), column(column) {}

namespace {

// A link counts as the file it names would, whether or not it may be
// followed: what it is is then judged.
bool exists(const std::string& path) {
    // As lstat does not follow the link, a dangling one ends the search too, and opening it then
    // fails with an error instead of being passed over.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Falls back to "/" when getcwd fails, so that callers have an absolute path to build on.
std::string current_directory() {
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string("/");
}

// "a/b" gives "a", "/a" gives "/", and a bare "a" gives ".". Both "/" and "." give themselves, so
// a loop that climbs with this must test for its end.
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// toml++ counts lines from 1, so a position in the file is not mistaken for the 0 of a whole-file
// error.
[[noreturn]] void fail_at(const std::string& file, const toml::source_region& at,
                          const std::string& message) {
    throw settings_error(file, at.begin.line, at.begin.column, message);
}

const char* kind_words(setting_kind kind) {
    switch (kind) {
    case setting_kind::flag:
        return "true or false";
    case setting_kind::number:
        return "a number";
    case setting_kind::text:
        break;
    }
    return "a text in quotes";
}

// The setting `name` = `node` as the command line would give it, checked by
// the option itself.
setting read_setting(const std::string& file, const toml::key& key, const toml::node& node) {
    const std::string name(key.str());
    // Kept in a local because `it` points into it until the function returns.
    const auto known = known_settings();
    const auto it =
        std::find_if(known.begin(), known.end(), [&](const setting_name& s) { return s.name == name; });
    if (it == known.end())
        fail_at(file, key.source(), "unknown setting '" + name + "'");
    std::string value;
    // The node must be of the very kind the option takes: for a number, 3.0 and "3" are both
    // refused. The kind is tested first, so value<>() holds something when it is dereferenced.
    if (it->kind == setting_kind::flag && node.is_boolean())
        value = *node.value<bool>() ? "true" : "false";
    else if (it->kind == setting_kind::number && node.is_integer())
        value = std::to_string(*node.value<std::int64_t>());
    else if (it->kind == setting_kind::text && node.is_string())
        value = *node.value<std::string>();
    else
        fail_at(file, node.source(), "'" + name + "' takes " + kind_words(it->kind));
    // The value is tried on options that are then thrown away, so a bad one is reported with its
    // place in the file. options_for() relies on this when it ignores the result of
    // apply_setting().
    options scratch;
    if (std::string why = apply_setting(scratch, name, value); !why.empty()) {
        // The option's own words, naming the setting as the file writes it.
        if (why.rfind("--" + name, 0) == 0)
            why.replace(0, name.size() + 2, "'" + name + "'");
        fail_at(file, node.source(), why);
    }
    return {name, value, file + ":" + std::to_string(node.source().begin.line)};
}

// What follows "/" in `path` from where `glob` may go on matching.
bool match(std::string_view glob, std::string_view path) {
    while (!glob.empty()) {
        if (glob.substr(0, 2) == "**") {
            std::string_view rest = glob.substr(2);
            // "**/" stands for any number of directories, none included.
            if (!rest.empty() && rest.front() == '/') {
                rest.remove_prefix(1);
                if (match(rest, path))
                    return true;
                for (std::size_t at = path.find('/'); at != std::string_view::npos;
                     at = path.find('/', at + 1))
                    if (match(rest, path.substr(at + 1)))
                        return true;
                return false;
            }
            for (std::size_t at = 0; at <= path.size(); ++at)
                if (match(rest, path.substr(at)))
                    return true;
            return false;
        }
        if (glob.front() == '*') {
            for (std::size_t at = 0; at <= path.size(); ++at) {
                if (match(glob.substr(1), path.substr(at)))
                    return true;
                if (at < path.size() && path[at] == '/')
                    break;
            }
            return false;
        }
        // "?" stands for one byte other than a slash, so a character of two UTF-8 bytes needs two
        // of them.
        if (path.empty() || (glob.front() == '?' ? path.front() == '/' : glob.front() != path.front()))
            return false;
        glob.remove_prefix(1);
        path.remove_prefix(1);
    }
    // The glob must cover the whole path: "a" does not match "ab".
    return path.empty();
}

} // namespace

bool glob_matches(std::string_view glob, std::string_view path) {
    return match(glob, path);
}

// For a path that exists, links are resolved, so different routes to one file give the same
// string. Globs and chapters are compared on that string.
std::string absolute_path(const std::string& path) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) != nullptr)
        return real;
    // realpath fails for a path that does not exist, for instance; the path is then normalised as
    // text alone. From "/w", "a/./b/../c" becomes "/w/a/c", and a ".." at the root is dropped.
    const std::string whole = !path.empty() && path.front() == '/' ? path : current_directory() + "/" + path;
    std::vector<std::string> names;
    std::istringstream parts(whole);
    for (std::string name; std::getline(parts, name, '/');) {
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else {
            names.push_back(name);
        }
    }
    std::string normal;
    for (const auto& n : names)
        normal += "/" + n;
    return normal.empty() ? "/" : normal;
}

std::string settings::find_from(const std::string& directory) {
    // `directory` must be absolute: a relative one would climb to "." and stay there for ever. The
    // root is searched too, before the loop gives up.
    for (std::string at = directory;; at = directory_of(at)) {
        std::string candidate = (at == "/" ? std::string() : at) + "/" + file_name;
        if (exists(candidate))
            return candidate;
        if (at == "/" || at.empty())
            return {};
    }
}

namespace {

// The effective user is compared, the one whose rights decide what open() may read.
bool trusted(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

// Why the settings file found at `path` cannot be trusted, or nothing: it,
// the link that names it, and the directory it is found in must belong to
// the caller or to root, and that directory must be one that not every user
// may write, unless it is sticky (/tmp). Otherwise another user could put a
// settings file, or a link to any file, where the search finds it.
std::string untrusted(const std::string& path) {
    // lstat judges the link itself; the owner of the file it leads to is checked in
    // settings_text(), once that file is open.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!trusted(st.st_uid))
        return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    const std::string dir = directory_of(path);
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!trusted(st.st_uid))
        return "in a directory of another user (uid " + std::to_string(st.st_uid) + ")";
    // In a sticky directory users cannot replace each other's files, so mode 1777 passes where
    // 0777 is refused.
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "in a directory every user may write";
    return {};
}

// The text of the settings file at `path`. One that was found rather than
// named must be trusted (see untrusted()) and belong to the caller or to
// root itself: a file that another user could put in a directory above (a
// shared /tmp, a colleague's checkout) would otherwise number the caller's
// documents. It must be a regular file (a FIFO would wait for ever, a device
// never end) of at most 1 MiB.
std::string settings_text(const std::string& path, bool found) {
    const std::string way_out =
        ": not read; to read it, name it with --config, or read none with --no-config";
    // A file named with --config skips the checks of ownership, but not those of kind and size
    // below.
    if (found)
        if (const std::string why = untrusted(path); !why.empty())
            throw settings_error(path, 0, 0, why + way_out);
    // O_NONBLOCK lets the open of a FIFO return at once, so that the check for a regular file is
    // reached. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw settings_error(path, 0, 0, std::strerror(errno));
    // Closes the descriptor on every way out, the throws below included.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } closing{fd};
    // The open descriptor is examined, not the path, so what is judged is what will be read, even
    // if the path is renamed meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw settings_error(path, 0, 0, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw settings_error(path, 0, 0, "not a regular file: not read");
    if (found && !trusted(st.st_uid))
        throw settings_error(path, 0, 0,
                             "owned by another user (uid " + std::to_string(st.st_uid) + ")" + way_out);
    constexpr off_t largest = off_t{1} << 20;
    if (st.st_size > largest)
        throw settings_error(path, 0, 0, "larger than 1 MiB: not read");
    std::string text;
    char area[8192];
    for (;;) {
        const ssize_t n = ::read(fd, area, sizeof area);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw settings_error(path, 0, 0, std::strerror(errno));
        if (n == 0)
            break;
        text.append(area, static_cast<std::size_t>(n));
        // Checked again while reading, because the file may grow after fstat, or report a size
        // smaller than what it yields.
        if (text.size() > static_cast<std::size_t>(largest))
            throw settings_error(path, 0, 0, "larger than 1 MiB: not read");
    }
    return text;
}

} // namespace

settings settings::load(const std::string& path, bool found) {
    const std::string text = settings_text(path, found);
    const toml::parse_result parsed = toml::parse(text, std::string_view(path));
    if (!parsed)
        fail_at(path, parsed.error().source(), std::string(parsed.error().description()));
    settings loaded;
    loaded.named = path;
    // absolute_path() follows links, so for a settings file reached through a link, globs and
    // relative chapters count from the directory of the link's target.
    loaded.directory = directory_of(absolute_path(path));
    auto chapter_path = [&](const std::string& chapter) {
        return absolute_path(!chapter.empty() && chapter.front() == '/' ? chapter
                                                                        : loaded.directory + "/" + chapter);
    };
    // toml++ keeps the keys of a table sorted, so settings are not visited in the order the file
    // writes them.
    for (auto&& [key, node] : parsed.table()) {
        const std::string name(key.str());
        if (name != "files" && name != "book") {
            loaded.top.push_back(read_setting(path, key, node));
            continue;
        }
        // This check is what allows as_table() to be dereferenced for each section below.
        const toml::array* sections = node.as_array();
        if (sections == nullptr || !sections->is_array_of_tables()) {
            std::string why = "'" + name + "' is a list of tables: [[";
            why += name;
            why += "]]";
            fail_at(path, node.source(), why);
        }
        for (auto&& section : *sections) {
            const toml::table& table = *section.as_table();
            if (name == "files") {
                files_section files;
                for (auto&& [k, v] : table) {
                    if (k.str() == "glob") {
                        if (!v.is_string())
                            fail_at(path, v.source(), "'glob' takes a text in quotes");
                        files.glob = *v.value<std::string>();
                    } else {
                        files.values.push_back(read_setting(path, k, v));
                    }
                }
                // Tested after the loop because the keys may come in any order. A glob written as
                // "" is refused like a missing one.
                if (files.glob.empty())
                    fail_at(path, table.source(), "[[files]] needs a glob");
                loaded.files.push_back(std::move(files));
                continue;
            }
            book b;
            b.where = path + ":" + std::to_string(table.source().begin.line);
            for (auto&& [k, v] : table) {
                if (k.str() == "chapters") {
                    const toml::array* chapters = v.as_array();
                    if (chapters == nullptr || chapters->empty())
                        fail_at(path, v.source(), "'chapters' takes a list of files");
                    for (auto&& c : *chapters) {
                        if (!c.is_string())
                            fail_at(path, c.source(), "a chapter is a file name in quotes");
                        const std::string chapter = chapter_path(*c.value<std::string>());
                        // A chapter belongs to one book at most, so book_of() can return its first
                        // hit. Paths are compared in absolute form: "a.md" and "./a.md" are the
                        // same chapter.
                        for (const auto& other : loaded.books)
                            if (std::find(other.chapters.begin(), other.chapters.end(), chapter) !=
                                other.chapters.end())
                                fail_at(path, c.source(),
                                        "'" + *c.value<std::string>() + "' is a chapter of another book");
                        // The book being read is not in loaded.books yet, so its own list needs a
                        // separate look.
                        if (std::find(b.chapters.begin(), b.chapters.end(), chapter) != b.chapters.end())
                            fail_at(path, c.source(), "'" + *c.value<std::string>() + "' is listed twice");
                        b.chapters.push_back(chapter);
                    }
                } else if (k.str() == "first") {
                    const auto first = v.value<std::int64_t>();
                    // is_integer() is tested before `first` is dereferenced, as it is empty for a
                    // text, say. The range makes the cast to 32 bits exact.
                    if (!v.is_integer() || *first < 1 || *first > UINT32_MAX)
                        fail_at(path, v.source(), "'first' takes a number from 1 to 4294967295");
                    b.first = static_cast<std::uint32_t>(*first);
                } else {
                    fail_at(path, v.source(),
                            "a book has 'chapters' and 'first', not '" + std::string(k.str()) + "'");
                }
            }
            if (b.chapters.empty())
                fail_at(path, table.source(), "[[book]] needs its chapters");
            loaded.books.push_back(std::move(b));
        }
    }
    return loaded;
}

// Null means that no settings file applies, and that answer is cached too. After run() has asked
// for each FILE once, asking again under the same name is a plain lookup that reads nothing.
const settings* settings_finder::for_document(const std::string& document) {
    if (opts.no_config)
        return nullptr;
    if (const auto known = found_for.find(document); known != found_for.end())
        return known->second;
    const settings* const found = search_for(document);
    found_for.emplace(document, found);
    return found;
}

const settings* settings_finder::search_for(const std::string& document) {
    std::string path = opts.config;
    if (path.empty()) {
        // Standard input has no directory of its own, so the search starts in the current one; for
        // a file it starts in the directory that holds it.
        const std::string where = absolute_path(document == "-" ? "." : document);
        path = settings::find_from(document == "-" ? where : directory_of(where));
        if (path.empty())
            return nullptr;
    }
    // A file found is known by the name the search found it under, which
    // may be a link, so that the link is what is judged.
    const std::string key = opts.config.empty() ? path : absolute_path(path);
    for (const auto& [at, loaded_settings] : loaded)
        if (at == key)
            return loaded_settings.get();
    // A file found above is named from the current directory in messages,
    // as the command line would name it.
    std::string named = path;
    // From /w/a/b, a file /w/x is named "../../x": the first step tries the prefix "/w/a/", the
    // second "/w/". The slash at the end of a prefix keeps /w from matching /work. From "/"
    // neither branch finds a shorter name and the path stays absolute.
    if (opts.config.empty()) {
        const std::string here = current_directory() + "/";
        if (key.compare(0, here.size(), here) == 0) {
            named = key.substr(here.size());
        } else {
            std::string up;
            for (std::string dir = current_directory(); dir != "/"; dir = directory_of(dir)) {
                up += "../";
                const std::string parent = directory_of(dir);
                const std::string prefix = parent == "/" ? "/" : parent + "/";
                if (key.compare(0, prefix.size(), prefix) == 0) {
                    named = up + key.substr(prefix.size());
                    break;
                }
            }
        }
    }
    // The file is loaded before the entry is added, so a throw leaves the cache as it was. The
    // entries are held by pointer, so addresses already handed out stay valid as the list grows.
    loaded.emplace_back(key, std::make_unique<settings>(settings::load(named, opts.config.empty())));
    return loaded.back().second.get();
}

// Later entries override earlier ones when they are applied in order, so a matching section beats
// the top settings, and a later section beats an earlier one. A document outside the settings
// file's directory gets the top settings alone.
std::vector<setting> settings::for_document(const std::string& document) const {
    std::vector<setting> found = top;
    const std::string where = absolute_path(document);
    const std::string prefix = directory == "/" ? "/" : directory + "/";
    if (where.compare(0, prefix.size(), prefix) != 0)
        return found;
    const std::string relative = where.substr(prefix.size());
    for (const auto& f : files)
        if (glob_matches(f.glob, relative))
            found.insert(found.end(), f.values.begin(), f.values.end());
    return found;
}

// The place holds a pointer into this object and must not outlive it; its index counts chapters
// from 0.
std::optional<settings::place> settings::book_of(const std::string& document) const {
    const std::string where = absolute_path(document);
    for (const auto& b : books)
        if (const auto it = std::find(b.chapters.begin(), b.chapters.end(), where); it != b.chapters.end())
            return place{&b, static_cast<std::size_t>(it - b.chapters.begin())};
    return std::nullopt;
}

options options_for(const options& command_line, const settings* file, const std::string& document,
                    std::vector<std::pair<std::string, std::string>>* origins) {
    options o = command_line;
    // Cleared so that the file's settings start from the defaults; what the command line set here
    // comes back from `given` below.
    o.rules = numbering_rules{};
    o.quiet = false;
    o.strict = false;
    // True whenever a settings file is in force, even if it gives this document nothing.
    o.from_settings = file != nullptr;
    auto from = [&](const std::string& name, const std::string& where) {
        if (origins == nullptr)
            return;
        for (auto& [n, w] : *origins)
            if (n == name)
                w = where;
    };
    // Each known setting gets an entry first, because from() only updates entries that exist.
    if (origins != nullptr) {
        origins->clear();
        for (const auto& s : known_settings())
            origins->emplace_back(s.name, "default");
    }
    if (file != nullptr)
        for (const auto& s : file->for_document(document)) {
            apply_setting(o, s.name, s.value);
            from(s.name, s.where);
        }
    // Applied last, so the command line wins over the file, in the value and in the recorded
    // origin.
    for (const auto& g : command_line.given) {
        apply_setting(o, g.option, g.value);
        from(g.option, "command line");
    }
    return o;
}
