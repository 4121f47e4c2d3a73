#include "cli/grammar_knowledge.h"

#include "cli/extract.h"

namespace tovak::cli {

Command knowledge_commands(Command word) { return word; }

KnowledgeCommand knowledge_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
