#include "core/apps/commands.h"

#include <regex>

#include "support/cmdline.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::apps {

namespace {

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool any_starts_with(const std::vector<std::string>& args, std::initializer_list<std::string_view> prefixes) {
    for (const auto& a : args) {
        std::string up = ascii_upper(a);
        for (auto p : prefixes)
            if (up.starts_with(p)) return true;
    }
    return false;
}

std::string trim_chars(std::string s, std::string_view front_back, std::string_view back_only = {}) {
    size_t b = s.find_first_not_of(front_back);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(front_back);
    s = s.substr(b, e - b + 1);
    if (!back_only.empty()) {
        size_t last = s.find_last_not_of(back_only);
        s.erase(last == std::string::npos ? 0 : last + 1);
    }
    return s;
}

}  // namespace

std::string ProgramCommand::args_text() const { return raw ? *raw : join(args); }

std::string ProgramCommand::display() const { return program + " " + args_text(); }

std::vector<std::string> split_command_args(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char32_t cp : code_points(text)) {
        if (cp == U'"') {
            quoted = !quoted;
        } else if (!quoted && is_white_space(cp)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            append_utf8(word, cp);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

ProgramCommand parse_uninstall_string(std::string_view text) {
    std::string t(trim_unicode(text));
    if (t.empty()) throw Error("Empty uninstall string");
    if (t[0] == '"') {
        size_t close = t.find('"', 1);
        if (close != std::string::npos) {
            ProgramCommand cmd{t.substr(1, close - 1), {}, std::nullopt};
            std::string rest(trim_unicode(std::string_view(t).substr(close + 1)));
            if (!rest.empty()) cmd.args = split_command_args(rest);
            return cmd;
        }
    }
    // A drive path with blanks and without quotes is taken whole up to its first ".exe".
    static const std::regex unquoted(R"(^([A-Za-z]:\\[^"]*?\.exe)\b(.*)$)", std::regex::icase);
    std::smatch m;
    if (std::regex_match(t, m, unquoted)) {
        ProgramCommand cmd{std::string(trim_unicode(m[1].str())), {}, std::nullopt};
        std::string rest(trim_unicode(m[2].str()));
        if (!rest.empty()) cmd.args = split_command_args(rest);
        return cmd;
    }
    std::vector<std::string> words = split_command_args(t);
    if (words.empty()) throw Error("Failed to parse uninstall string '" + t + "'");
    return {words[0], std::vector<std::string>(words.begin() + 1, words.end()), std::nullopt};
}

std::optional<std::string> msi_product_code(std::string_view text) {
    static const std::regex product(R"(msiexec(?:\.exe)?.*?(/|-)([ix])(\{[0-9A-Fa-f\-]{36}\}))", std::regex::icase);
    std::string t(text);
    std::smatch m;
    if (!std::regex_search(t, m, product)) return std::nullopt;
    return m[3].str();
}

std::optional<ProgramCommand> uninstall_command(const std::string& uninstall_string,
                                                const std::string& quiet_uninstall_string, bool silent) {
    auto parsed = [](const std::string& text) -> std::optional<ProgramCommand> {
        if (text.empty()) return std::nullopt;
        try {
            return parse_uninstall_string(text);
        } catch (const Error&) {
            return std::nullopt;  // this source gives no command
        }
    };
    if (silent) {
        if (!quiet_uninstall_string.empty()) {
            if (auto cmd = parsed(quiet_uninstall_string)) return cmd;
        } else {
            std::string_view trimmed = trim_unicode(uninstall_string);
            if (!trimmed.empty())
                if (auto code = msi_product_code(trimmed))
                    return ProgramCommand{"msiexec.exe", {"/x" + *code, "/qn", "/norestart"}, std::nullopt};
        }
    }
    return parsed(uninstall_string);
}

bool has_silent_switch(const std::vector<std::string>& args) {
    static const char* const switches[] = {"/s",      "-s",      "/q",       "-q",           "/qn",
                                           "/qb",     "/quiet",  "-quiet",   "--quiet",      "/silent",
                                           "-silent", "--silent", "/verysilent", "-verysilent"};
    for (const auto& a : args) {
        std::string lower = to_lower_unicode(trim_unicode(a));
        for (const char* s : switches)
            if (lower == s) return true;
    }
    return false;
}

std::string file_name_of(std::string_view path) {
    size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extension_of(std::string_view file_name) {
    size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(file_name.substr(dot + 1));
}

InstallerKind installer_kind(std::string_view run_path) {
    std::string ext = to_lower_unicode(extension_of(file_name_of(run_path)));
    if (ext == "msi") return InstallerKind::WindowsInstaller;
    if (ext == "deb") return InstallerKind::Debian;
    return InstallerKind::Program;
}

ProgramCommand installer_command(const std::string& run_path, bool quiet, const std::vector<std::string>& args,
                                 const std::optional<std::string>& location) {
    switch (installer_kind(run_path)) {
        case InstallerKind::WindowsInstaller: {
            ProgramCommand cmd{"msiexec.exe", {"/i", run_path}, std::nullopt};
            if (quiet && !has_silent_switch(args)) cmd.args.insert(cmd.args.end(), {"/qn", "/norestart"});
            cmd.args.insert(cmd.args.end(), args.begin(), args.end());
            if (location) {
                std::string loc = trim_chars(std::string(trim_unicode(*location)), "\"");
                if (!loc.empty() && !any_starts_with(cmd.args, {"INSTALLDIR=", "TARGETDIR="}))
                    cmd.args.push_back("INSTALLDIR=" + loc);
            }
            return cmd;
        }
        case InstallerKind::Debian: {
            ProgramCommand cmd{"apt-get", {"install", "-y", run_path}, std::nullopt};
            cmd.args.insert(cmd.args.end(), args.begin(), args.end());
            return cmd;
        }
        case InstallerKind::Program:
            break;
    }
    ProgramCommand cmd{run_path, {}, std::nullopt};
    if (quiet && !has_silent_switch(args)) cmd.args.push_back("/S");
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    if (location) {
        std::string loc = trim_chars(std::string(trim_unicode(*location)), "\"", "\\/");
        if (!loc.empty() && !any_starts_with(cmd.args, {"/D=", "/DIR="})) {
            // "/D=" must come last and unquoted: setup programs read the rest of the line as the folder.
            std::string raw;
            for (const auto& a : cmd.args) raw += cmdline::quote_windows_arg(a) + " ";
            raw += "/D=" + loc;
            cmd.raw = raw;
        }
    }
    return cmd;
}

bool is_app_exe_name(std::string_view file_name) {
    if (to_lower_unicode(extension_of(file_name)) != "exe") return false;
    return to_lower_unicode(file_name).find("unins") == std::string::npos;
}

std::string shortcut_name(std::string_view installer_path) {
    std::string name = file_name_of(installer_path);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    if (name.empty() || !is_valid_utf8(name)) return "App";
    for (char& c : name)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    return name;
}

std::string shortcut_script(const std::string& link, const std::string& target) {
    return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + cmdline::powershell_quoted(link) +
           ");$s.TargetPath=" + cmdline::powershell_quoted(target) + ";$s.Save()";
}

std::vector<std::string> winget_search_args(const std::string& query, uint64_t limit) {
    return {"search", query, "-n", std::to_string(limit), "--accept-source-agreements"};
}

std::vector<std::string> winget_upgrades_args() { return {"upgrade", "--accept-source-agreements"}; }

std::vector<std::string> winget_upgrade_args(const std::optional<std::string>& target, bool all, bool silent,
                                             bool interactive) {
    std::vector<std::string> args{"upgrade", "--accept-package-agreements", "--accept-source-agreements"};
    if (all) {
        args.push_back("--all");
    } else if (target) {
        // Without --exact winget takes the id as a substring and acts on
        // whichever single package contains it.
        args.insert(args.end(), {"--exact", "--id", *target});
    }
    if (silent && !interactive) args.push_back("--silent");
    return args;
}

std::vector<std::string> winget_uninstall_args(const std::string& target, bool silent) {
    std::vector<std::string> args{"uninstall", "--exact", "--id", target, "--accept-source-agreements"};
    if (silent) args.push_back("--silent");
    return args;
}

std::vector<std::string> winget_install_args(const std::string& target, bool quiet,
                                             const std::optional<std::string>& location,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> out{"install", "--exact", "--id", target, "--accept-package-agreements",
                                 "--accept-source-agreements", quiet ? "--silent" : "--interactive"};
    if (location) {
        out.push_back("--location");
        out.push_back(*location);
    }
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// --- judging a finished run ---

namespace {

// winget's own exit codes (HRESULTs), as a signed 32-bit process exit code.
constexpr int32_t hresult(uint32_t code) { return static_cast<int32_t>(code); }
constexpr int32_t kWingetNoPackagesFound = hresult(0x8A150014);
constexpr int32_t kWingetNoApplicableUpdate = hresult(0x8A15002B);
constexpr int32_t kWingetPackageAlreadyInstalled = hresult(0x8A150061);
constexpr int32_t kWingetRestartToFinish = hresult(0x8A150109);
constexpr int32_t kWingetRestartInitiated = hresult(0x8A15010B);
constexpr int32_t kWingetAnotherVersionInstalled = hresult(0x8A15010D);
// Windows Installer: done, and a restart is required / was started to finish.
constexpr int32_t kRestartRequired = 3010;
constexpr int32_t kRestartInitiated = 1641;

bool restart_to_finish(int32_t code) {
    return code == kRestartRequired || code == kRestartInitiated || code == kWingetRestartToFinish ||
           code == kWingetRestartInitiated;
}

// A line a progress spinner leaves: nothing but its turning characters.
bool spinner_only(std::string_view line) { return line.find_first_not_of("-\\|/ ") == std::string_view::npos; }

std::vector<std::string> shown_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(trim_unicode(text.substr(start, end - start)));
        if (!line.empty() && !spinner_only(line)) out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

}  // namespace

bool installed_code(int32_t code) {
    return code == 0 || restart_to_finish(code) || code == kWingetPackageAlreadyInstalled ||
           code == kWingetAnotherVersionInstalled || code == kWingetNoApplicableUpdate;
}

bool removed_code(int32_t code) { return code == 0 || restart_to_finish(code); }

bool winget_found_nothing(int32_t code, std::string_view output) {
    if (code == kWingetNoPackagesFound) return true;
    return to_lower_unicode(output).find("no package found") != std::string::npos;
}

std::string exit_code_text(int32_t code) {
    std::string out = std::to_string(code);
    if (code >= 0) return out;
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (uint32_t v = static_cast<uint32_t>(code); hex.size() < 8; v >>= 4) hex.insert(hex.begin(), digits[v & 0xf]);
    return out + " (0x" + hex + ")";
}

std::string last_output_line(std::string_view text) {
    std::vector<std::string> lines = shown_lines(text);
    return lines.empty() ? std::string() : std::move(lines.back());
}

std::string output_lines(std::string_view text) {
    std::string out;
    for (const std::string& line : shown_lines(text)) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace tovak::apps
