// The command line of one run of a queued task, and where the agent tools are.
#include <system_error>

#include "backend/resume_host.h"
#include "backend/search_path.h"
#include "backend/user_env.h"
#include "core/resume/resume.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tovak::resume {

namespace {

std::string agent_name(const std::string& agent) { return to_lower_unicode(trim_unicode(agent)); }

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

bool ends_with_ci(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::optional<fs::path> lookup(const std::string& name, const std::optional<std::string>& search_path) {
    if (auto found = win32::find_on_path(name, search_path)) return to_path(*found);
    return std::nullopt;
}

}  // namespace

std::vector<std::string> default_claude_launcher() { return {"claude"}; }

std::vector<std::string> resolve_agent_launcher(const std::string& agent, const std::optional<std::string>& search_path) {
    const std::string name = agent_name(agent);
    if (name == "agy") {
        auto found = lookup("agy.exe", search_path);
        if (!found) found = lookup("agy", search_path);
        return {found ? path_text(*found) : std::string("agy")};
    }
    if (name == "claude") {
        if (auto found = lookup("claude", search_path)) {
            const fs::path canon = canonical_or_same(*found);
            if (canon.has_parent_path()) {
                fs::path exe = canon.parent_path() / "node_modules" / "@anthropic-ai" / "claude-code" / "bin" / "claude.exe";
                if (is_file(exe)) return {path_text(exe)};
            }
            if (iequals_ascii(path_text(canon.extension()), ".exe")) return {path_text(canon)};
            return {path_text(*found)};
        }
        if (auto exe = lookup("claude.exe", search_path)) return {path_text(*exe)};
        return default_claude_launcher();
    }
    if (name == "codex") {
        auto codex = lookup("codex", search_path);
        auto node = lookup("node.exe", search_path);
        if (!node) node = lookup("node", search_path);
        if (codex && node) {
            const fs::path canon = canonical_or_same(*codex);
            if (canon.has_parent_path()) {
                fs::path script = canon.parent_path() / "node_modules" / "@openai" / "codex" / "bin" / "codex.js";
                if (is_file(script)) return {path_text(canonical_or_same(*node)), path_text(script)};
            }
        }
        return {codex ? path_text(*codex) : std::string("codex")};
    }
    throw Error("Unsupported agent '" + name + "'");
}

std::vector<std::string> build_agent_command(const ResumeTask& task, const std::string& header) {
    const std::string name = agent_name(task.agent);
    std::string prompt(trim_unicode(task.prompt));
    if (!header.empty()) prompt = header + "\n\n" + prompt;
    if (name == "command") {
        std::string command(trim_unicode(task.command));
        if (command.empty()) throw Error("`command` is required when agent='command'");
        // The task's own command text is the job here: PowerShell runs it as written.
        return {"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", command};
    }
    std::optional<std::string> search_path;
    if (auto it = task.owner_env.find("PATH"); it != task.owner_env.end()) search_path = it->second;
    std::vector<std::string> line = task.resolved_bin && !task.resolved_bin->empty()
                                        ? *task.resolved_bin
                                        : resolve_agent_launcher(name, search_path);
    if (line.size() == 1 && (ends_with_ci(line[0], ".cmd") || ends_with_ci(line[0], ".bat"))) {
        // A batch file cannot take a line break in an argument.
        prompt = replace_all(replace_all(prompt, "\r\n", " | "), "\n", " | ");
    }
    auto add = [&](std::initializer_list<std::string> args) { line.insert(line.end(), args); };
    if (name == "claude" || name == "agy") {
        if (name == "claude") add({"--dangerously-skip-permissions"});
        else add({"--mode=accept-edits", "--dangerously-skip-permissions", "--settings", R"({"enableTerminalSandbox":false})"});
        if (task.conversation_id) add({name == "claude" ? "--resume" : "--conversation", *task.conversation_id});
        else if (task.continue_last) add({"-c"});
        if (task.model) add({"--model", *task.model});
        if (task.effort) add({"--effort", *task.effort});
        add({"-p", prompt});
        return line;
    }
    if (name == "codex") {
        add({"exec", "--dangerously-bypass-approvals-and-sandbox"});
        if (task.model) add({"-m", *task.model});
        add({prompt});
        return line;
    }
    throw Error("Unsupported resume agent '" + name + "' (use agy, claude, codex, or command)");
}

}  // namespace tovak::resume
