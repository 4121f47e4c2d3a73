#pragma once
// Process start-up facilities of the operating system layer.
#include <string>
#include <vector>

namespace tovak::win32 {

// The program's arguments as UTF-8, program path first. On Windows they come
// from the wide command line, since `main` sees them in the ANSI code page.
std::vector<std::string> program_args(int argc, char** argv);

// Standard output and error in binary mode: "\n" stays "\n" and UTF-8 passes
// unchanged. A closed standard output makes writes fail rather than end the process.
void init_stdio();

// Descriptors our caller passed beyond the standard three never reach the
// programs this one starts. (Under Wine they would: see win32/wine_descriptors.h.
// Elsewhere each start closes them in the child.)
void keep_caller_descriptors_from_children();

}  // namespace tovak::win32
