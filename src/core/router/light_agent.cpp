// The light planning agent: a coding-agent command-line tool asked, within four
// seconds, which read-only prefetches would help the goal.
#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "backend/child_output.h"
#include "backend/files.h"
#include "backend/interrupt.h"
#include "backend/resume_host.h"
#include "backend/search_path.h"
#include "backend/tools.h"
#include "backend/user_env.h"
#include "core/router/router.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/unicode.h"
#include "support/time.h"

namespace tovak::router {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAgentTimeLimitMs = 4000;

constexpr std::array<std::string_view, 9> kServiceWords{"gmail",  "naver",  "daum", "kakao", "outlook",
                                                        "proton", "github", "npm",  "aws"};

// The built-in commands of the tools looked for on the search path, in order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kKnownAgents{{
    {"claude", "claude -p --model haiku"},
    {"gemini", "gemini -p"},
    {"codex", "codex exec"},
}};

constexpr std::string_view kPromptHead =
    "You are a fast read-only prefetch planner for a PC automation CLI. Do NOT use any tools.\n"
    "Decide 0 to 3 strictly read-only, focus-isolated prefetch actions that can run in parallel while the main task "
    "executes to save wait time:\n"
    "- \"cdp_background_tab\": pre-open a likely helper web page in a background tab (e.g., if the task involves "
    "login/2FA/publish and LocalMemoServices lists a webmail provider, pre-open that provider's inbox URL so OTP codes "
    "are ready immediately).\n"
    "- \"knowledge_lookup\": look up cached local UI/shortcut/OCR hints for a desktop app named in the goal.\n"
    "- \"http_context_fetch\": fetch a brief read-only official doc URL if the goal mentions an unfamiliar tool or "
    "CLI.\n"
    "Return ONLY a valid JSON array of objects: [{\"kind\":\"...\",\"target\":\"...\",\"reason\":\"...\"}]. Return [] "
    "only if none of the 3 apply.\n"
    "Plan: ";

// The words of a command line, split at runs of Unicode white space (no quoting).
std::vector<std::string> command_words(std::string_view line) {
    std::vector<std::string> out;
    for (;;) {
        std::string_view word = first_word(line);
        if (word.empty()) return out;
        out.emplace_back(word);
        line = line.substr(static_cast<size_t>(word.data() - line.data()) + word.size());
    }
}

std::optional<std::string> read_utf8_file(const std::string& path) {
    std::optional<std::string> text;
    try {
        text = win32::read_file_if_exists(path);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> choose_light_agent_command(const std::optional<std::string>& light_cmd) {
    if (light_cmd && !is_blank(*light_cmd)) return std::string(trim_unicode(*light_cmd));
    if (auto env = win32::env_var("TOVAK_LIGHT_AGENT_CMD"); env && !is_blank(*env))
        return std::string(trim_unicode(*env));
    for (const auto& [tool, command] : kKnownAgents) {
        if (win32::find_on_path(std::string(tool))) return std::string(command);
    }
    return std::nullopt;
}

void collect_memo_services(const std::string& text, std::vector<std::string>& found) {
    const std::string lower = to_lower_unicode(text);
    for (std::string_view word : kServiceWords) {
        if (lower.find(word) == std::string::npos) continue;
        if (std::find(found.begin(), found.end(), word) == found.end()) found.emplace_back(word);
    }
}

std::vector<std::string> memo_services() {
    std::vector<std::string> paths{"memo.md"};
    std::optional<std::string> home = win32::env_var("HOME");
    if (!home) home = win32::env_var("USERPROFILE");
    if (home) paths.push_back(path_text(to_path(*home) / ".quillon" / "memo.md"));
    std::vector<std::string> found;
    for (const std::string& p : paths) {
        if (auto text = read_utf8_file(p)) collect_memo_services(*text, found);
    }
    return found;
}

std::string light_agent_prompt(const RoutePlan& plan, const std::vector<std::string>& services) {
    std::string prompt(kPromptHead);
    prompt += to_compact(route_plan_to_ordered_json(plan));
    prompt += "\nLocalMemoServices: [";
    for (size_t i = 0; i < services.size(); ++i) {
        if (i) prompt += ", ";
        prompt += "\"" + services[i] + "\"";
    }
    prompt += "]";
    return prompt;
}

std::pair<std::vector<PrefetchAction>, Json> invoke_light_agent(const RoutePlan& plan,
                                                                const std::optional<std::string>& light_cmd) {
    const auto start = Clock::now();
    const std::optional<std::string> command = choose_light_agent_command(light_cmd);
    if (!command) {
        return {{},
                Json{{"invoked", false},
                     {"reason", "no_light_agent_cli_configured"},
                     {"hint",
                      "Pass --light-cmd, set TOVAK_LIGHT_AGENT_CMD, or pass --prefetch-plan / --prefetch-url from your "
                      "orchestrator's light subagent"}}};
    }
    const std::string prompt = light_agent_prompt(plan, memo_services());
    std::vector<std::string> argv = command_words(*command);
    const std::string first = argv.front();
    // The program comes from the search path, never from the current folder
    // (where Windows would look first for a bare name).
    if (auto found = win32::find_on_path(first)) argv.front() = *found;

    win32::TaskProcessOptions options;
    options.input = prompt;
    options.time_limit_ms = kAgentTimeLimitMs;
    // Its answer is for this run only: interrupted, the run takes the agent with it.
    options.end_with_caller = true;
    const win32::TaskProcessResult run = win32::run_task_process(argv, options);
    // Stopped, with the agent and all it started already ended: the run ends here too.
    if (run.interrupted) throw win32::Interrupted();
    if (!run.started) return {{}, Json{{"invoked", false}, {"cmd", *command}, {"error", run.start_error}}};
    if (run.timed_out) {
        return {{}, Json{{"invoked", true}, {"cmd", *command}, {"timed_out", true}, {"elapsed_ms", round_ms(ms_since(start))}}};
    }
    if (run.overflowed) {
        return {{},
                Json{{"invoked", true},
                     {"cmd", *command},
                     {"timed_out", false},
                     {"error", win32::output_bound_error(argv.front(), *run.overflowed).message()},
                     {"elapsed_ms", round_ms(ms_since(start))}}};
    }
    std::vector<PrefetchAction> actions = parse_prefetch_actions(utf8_lossy(run.out), "light_agent:" + first);
    Json report{{"invoked", true},
                {"cmd", *command},
                {"timed_out", false},
                {"actions_decided", actions.size()},
                {"elapsed_ms", round_ms(ms_since(start))}};
    return {std::move(actions), std::move(report)};
}

}  // namespace tovak::router
