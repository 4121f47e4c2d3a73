#pragma once
// Windows command-line building. A Windows program receives one command-line
// string and splits it itself (CommandLineToArgvW, or the C runtime's equivalent);
// these functions write argument lists so that the split gives them back unchanged.
// Pure text functions, testable on any platform.
#include <optional>
#include <string>
#include <vector>

namespace tovak::cmdline {

// One argument for a command line. Returned unchanged when it is not empty and
// holds none of tab, space and double quote; otherwise wrapped in double quotes,
// with each run of n backslashes written as 2n+1 before a double quote (then the
// quote), 2n at the end, n elsewhere. The empty argument becomes "".
std::string quote_windows_arg(const std::string& arg);

// The program and the arguments, each quoted by quote_windows_arg, joined by
// single spaces.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

// `text` as a PowerShell single-quoted string, quotes included. PowerShell ends
// such a string at the ASCII quote and at the typographic ones (U+2018, U+2019,
// U+201A, U+201B) alike, and reads any of them doubled as that one character.
std::string powershell_quoted(const std::string& text);

// The same rule, but line feed and carriage return force quoting as well. Used
// for the command line of a re-executed copy of this program.
std::string quote_arg_for_reexec(const std::string& arg);

// The C runtime convention: the program name always in double quotes, then each
// argument after one space, quoted when it holds a space or a tab or is empty;
// backslashes before a double quote are doubled and the quote escaped; a quoted
// argument's trailing backslashes are doubled. `raw` (when set) replaces the
// arguments and is appended after one space exactly as given.
// Throws tovak::Error when the program name holds a double quote (it cannot be
// quoted as a first token).
std::string runtime_command_line(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& raw);
// The arguments alone by the same convention, joined by single spaces (no
// leading space; empty for no arguments).
std::string runtime_arguments(const std::vector<std::string>& args);

// True when the file name ends in ".bat" or ".cmd" (any letter case).
bool is_batch_file(const std::string& path);

// The text after `cmd.exe /e:ON /v:OFF /d /c ` that runs the batch file with the
// arguments: the whole command in double quotes. Returns nothing when the script
// path or an argument could change what the command interpreter runs (holds one
// of % ! ^ & | < > ( ) " ` or a line break, or a control character), so that the
// caller refuses the start rather than let an argument break out.
std::optional<std::string> batch_command_tail(const std::string& script, const std::vector<std::string>& args,
                                              const std::optional<std::string>& raw);
// The arguments part of that tail (`raw` when set), joined by single spaces; none
// under the same refusal rule.
std::optional<std::string> batch_arguments(const std::vector<std::string>& args, const std::optional<std::string>& raw);

// The same text for arguments that may hold any printable character but '%':
// each is written so that cmd.exe reads it as one quoted word (also where the
// batch file passes its arguments on with %*) and the C runtime's split gives
// it back exactly. A batch file that strips the quotes (%~1) and uses the text
// unquoted still sees its specials; that is the script's own doing. Returns
// nothing for a script path as above, an argument holding '%'
// (batch_expansion_in) or one holding a line break or another control
// character (tab excepted).
std::optional<std::string> batch_command_tail_escaped(const std::string& script, const std::vector<std::string>& args);

// '%' when one of `args` holds it. The command interpreter expands %...% in a
// batch file's arguments inside quotes too, and Wine's expands again inside the
// text that the batch file's %* brought in, where no escape holds (a %* there
// repeats the whole line): no form of such an argument is safe through a batch
// file, and both kinds of batch start refuse it.
std::optional<char> batch_expansion_in(const std::vector<std::string>& args);

}  // namespace tovak::cmdline
