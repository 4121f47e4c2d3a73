#include "cli/grammar_ocr.h"

#include "cli/extract.h"

namespace tovak::cli {

Command ocr_commands(Command word) { return word; }

OcrCommand ocr_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
