// File names as the program writes them for people and for other programs.
// A name is bytes: it may hold a newline, which would forge a line of
// messages or of a diff, or escape sequences, which a terminal would act on.
#pragma once

#include <string>
#include <string_view>

// Whether `name` can be shown as it is: UTF-8 without control characters
// (C0, DEL, C1). Other names are quoted wherever they are shown.
bool shows_as_is(std::string_view name);

// `name` for messages: as it is when it shows as it is, else quoted for a
// POSIX shell as GNU tools quote such names, its control characters and
// bytes that are not UTF-8 written as $'\n', $'\033': 'a'$'\n''b'.
std::string shown_name(std::string_view name);

// `text` as one word for a POSIX shell, whatever it holds: 'my file.txt',
// 'it'\''s', 'a'$'\n''b'. Safe to copy from a terminal into a command.
std::string shell_word(std::string_view text);

// `name` as diff -u writes it in a header: as it is, or, when it holds a
// space, a double quote, a backslash, a control character or a byte past
// ASCII, in double quotes with C escapes ("my thesis.txt", "a\tb",
// "\303\251t\351"), which patch reads back.
std::string diff_name(std::string_view name);
