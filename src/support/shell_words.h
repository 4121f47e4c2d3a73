#pragma once
// Splitting a line into words by POSIX shell quoting rules, without any expansion.
#include <string>
#include <vector>

namespace tovak {

// Space, tab and line feed separate words; single quotes keep their contents
// literally; inside double quotes a backslash before $ ` " \ stands for that
// character, before a line feed it is dropped with the line feed, before anything
// else it stays; outside quotes a backslash takes the next character literally
// (a backslash-line feed pair is dropped); a word that begins with # starts a
// comment running to the end of the line.
// Throws tovak::Error("unmatched quotes in command") on an unterminated quote or
// a trailing backslash.
std::vector<std::string> split_shell_words(const std::string& line);

// `text` as one word for a POSIX shell (the phone's `sh`, a remote login shell):
// bare when it is not empty and holds only letters, digits and . _ - + : / = ,
// otherwise in single quotes, each single quote written as '\''.
std::string quote_shell_word(const std::string& text);

}  // namespace tovak
