#include "cli/dispatch.h"
#include "cli/grammar_skill.h"
#include "core/skill/skill.h"

namespace tovak::cli {

Json dispatch_skill(SkillCommand& cmd, session::LoadedSession&) {
    if (std::holds_alternative<SkillCommand::Status>(cmd.value)) return skill::skill_status();
    return skill::install_skill(std::get<SkillCommand::Install>(cmd.value).target);
}

}  // namespace tovak::cli
