// Process entry: arguments as UTF-8, then one command line.
#include "backend/entry.h"
#include "cli/runner.h"

int main(int argc, char** argv) {
    tovak::win32::init_stdio();
    return tovak::cli::run(tovak::win32::program_args(argc, argv), false);
}
