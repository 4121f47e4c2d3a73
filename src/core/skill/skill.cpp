#include "core/skill/skill.h"

#include <system_error>

#include "backend/executable.h"
#include "backend/files.h"
#include "backend/user_env.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tovak::skill {

const char* const kSkillId = "quillon";
const char* const kEmbeddedLabel = "<embedded:SKILL.md>";

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The file's bytes when it is a regular file holding valid UTF-8.
std::optional<std::string> read_text(const fs::path& p) {
    std::optional<std::string> text;
    try {
        text = win32::read_file_if_exists(path_text(p));
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// The first readable skills/quillon/SKILL.md in `folder` or above it.
std::optional<std::pair<std::string, std::string>> search_upwards(fs::path folder) {
    for (;;) {
        fs::path candidate = folder / "skills" / kSkillId / "SKILL.md";
        if (auto text = read_text(candidate)) return std::make_pair(*text, path_text(candidate));
        fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return std::nullopt;
        folder = parent;
    }
}

[[noreturn]] void throw_fs(const std::error_code& ec) {
    throw Error(error_code_text(ec));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> skill_targets() {
    fs::path profile = to_path(win32::profile_folder().value_or("."));
    static const std::pair<const char*, const char*> agents[] = {
        {"agy", ".agents/skills"}, {"claude", ".claude/skills"}, {"codex", ".codex/skills"}};
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [id, folder] : agents) {
        fs::path p = profile;
        p += fs::path::preferred_separator;
        p += folder;  // appended as written, forward slash included
        p = p / kSkillId / "SKILL.md";
        out.emplace_back(id, path_text(p));
    }
    return out;
}

std::pair<std::string, std::string> skill_source() {
    if (auto exe = win32::executable_path())
        if (auto found = search_upwards(to_path(*exe).parent_path())) return *found;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec)
        if (auto found = search_upwards(cwd)) return *found;
    return {embedded_skill_text(), kEmbeddedLabel};
}

Json skill_status() {
    auto [text, label] = skill_source();
    Json targets = Json::object();
    for (const auto& [id, path] : skill_targets()) {
        fs::path p = to_path(path);
        bool installed = is_file(p);
        std::optional<std::string> copy = installed ? read_text(p) : std::nullopt;
        targets[id] = Json{{"path", path}, {"installed", installed}, {"in_sync", copy && *copy == text}};
    }
    return Json{{"skill_id", kSkillId}, {"source_path", label}, {"source_exists", true}, {"targets", targets}};
}

Json install_skill(const std::string& target) {
    auto [text, label] = skill_source();
    auto targets = skill_targets();
    std::string wanted = to_lower_unicode(trim_unicode(target));
    std::vector<std::pair<std::string, std::string>> selected;
    for (const auto& t : targets)
        if (wanted == "all" || wanted == t.first) selected.push_back(t);
    if (selected.empty()) throw Error("Unknown target '" + target + "' (use all, agy, claude, or codex)");

    Json installed = Json::array();
    for (const auto& [id, path] : selected) {
        fs::path p = to_path(path);
        std::error_code ec;
        if (p.has_parent_path()) {
            fs::create_directories(p.parent_path(), ec);
            if (ec) throw_fs(ec);
        }
        // A link at the copy's path is replaced, never written through: the
        // file it points to may be anything of the user's.
        if (fs::is_symlink(fs::symlink_status(p, ec))) {
            fs::remove(p, ec);
            if (ec) throw Error::wrap(Error(error_code_text(ec)), "Cannot replace the link '" + path + "'");
        }
        win32::write_file_atomic(path, text);
        installed.push_back(Json{{"agent", id}, {"path", path}});
    }
    return Json{{"skill_id", kSkillId}, {"source", label}, {"installed", installed}};
}

}  // namespace tovak::skill
