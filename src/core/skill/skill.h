#pragma once
// The agent instructions file SKILL.md: where each local coding agent keeps its
// copy, where the text to install comes from, and installing and comparing copies.
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"

namespace tovak::skill {

// The skill's folder name in every agent's skill folder.
extern const char* const kSkillId;
// The source label of the built-in text.
extern const char* const kEmbeddedLabel;

// (target id, path of that agent's copy) for agy, claude and codex, in this order.
std::vector<std::pair<std::string, std::string>> skill_targets();

// The text to install and its label: the first skills/quillon/SKILL.md readable as
// UTF-8 in the executable's folder or above it, else in the current folder or
// above it, else the built-in text.
std::pair<std::string, std::string> skill_source();

// The built-in instructions text (UTF-8, CRLF line endings).
const std::string& embedded_skill_text();

// {skill_id, source_path, source_exists, targets: {id: {path, installed, in_sync}}}. Never fails.
Json skill_status();

// Writes the source text to the copy of `target` ("all", "agy", "claude" or
// "codex", blanks and letter case ignored): {skill_id, source, installed: [{agent, path}]}.
// Throws "Unknown target '<target>' (use all, agy, claude, or codex)" before
// writing anything, or the system's error of a folder or file that cannot be written.
Json install_skill(const std::string& target);

}  // namespace tovak::skill
