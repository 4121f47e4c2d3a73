#pragma once
// Windows command-line building. A Windows program receives one command-line
// string and splits it itself (CommandLineToArgvW, or the C runtime's equivalent);
// these functions write argument lists so that the split gives them back unchanged.
// Pure text functions, testable on any platform.
#include <string>
#include <vector>

namespace tovak::cmdline {

// One argument for a command line. Returned unchanged when it is not empty and
// holds none of tab, space and double quote; otherwise wrapped in double quotes,
// with each run of n backslashes written as 2n+1 before a double quote (then the
// quote), 2n at the end, n elsewhere. The empty argument becomes "".
std::string quote_windows_arg(const std::string& arg);

// The same rule, but line feed and carriage return force quoting as well. Used
// for the command line of a re-executed copy of this program.
std::string quote_arg_for_reexec(const std::string& arg);

}  // namespace tovak::cmdline
