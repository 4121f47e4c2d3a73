#include "cli/dispatch.h"
#include "cli/grammar_knowledge.h"
#include "cli/overloaded.h"
#include "core/knowledge/knowledge.h"

namespace tovak::cli {

Json dispatch_knowledge(KnowledgeCommand& cmd, session::LoadedSession&) {
    return std::visit(Overloaded{
                          [](const KnowledgeCommand::List&) { return knowledge::knowledge_list(); },
                          [](const KnowledgeCommand::Get& c) { return knowledge::knowledge_get(c.app); },
                          [](const KnowledgeCommand::Set& c) {
                              return knowledge::knowledge_set(c.app, c.prefer_dark, c.popup_title, c.popup_key,
                                                              c.shortcut, c.note);
                          },
                          [](const KnowledgeCommand::Clear& c) { return knowledge::knowledge_clear(c.app); },
                      },
                      cmd.value);
}

}  // namespace tovak::cli
