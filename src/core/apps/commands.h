#pragma once
// Command lines built for winget, msiexec.exe, apt-get and installer programs,
// and the reading of the uninstall commands that programs register. Pure text
// functions; the runs themselves are in the backend.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::apps {

// A program and its arguments, passed to the process runner as a list, or a
// ready-made raw argument text when `raw` is set.
struct ProgramCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> raw;

    // The arguments joined by single blanks, unquoted; the raw text when set.
    std::string args_text() const;
    // The program, one blank, and args_text() (a trailing blank when there are no arguments).
    std::string display() const;
};

// --- registered uninstall commands ---

// Words of a command text: blanks (any Unicode white space) separate words
// outside double quotes; quotes are dropped; backslashes are plain characters.
std::vector<std::string> split_command_args(std::string_view text);

// The program and arguments of a registered command text: a quoted program, an
// unquoted drive path up to its first ".exe", or the first word. Throws
// tovak::Error "Empty uninstall string" or "Failed to parse uninstall string '<text>'".
ProgramCommand parse_uninstall_string(std::string_view text);

// The product code in braces of a Windows Installer command ("msiexec ... /I{...}"),
// as written; nothing when the text holds none.
std::optional<std::string> msi_product_code(std::string_view text);

// The command that removes a registered program: its quiet uninstall command
// (silent), an unattended msiexec removal of its product code, or its uninstall
// command. Nothing when none of these gives a command.
std::optional<ProgramCommand> uninstall_command(const std::string& uninstall_string,
                                                const std::string& quiet_uninstall_string, bool silent);

// --- installers ---

// True when an argument is a silent switch such as /S, /quiet, /qn or --silent.
bool has_silent_switch(const std::vector<std::string>& args);

enum class InstallerKind { WindowsInstaller, Debian, Program };

// The file name of a path text, split at "\" and "/".
std::string file_name_of(std::string_view path);
// The text after the last "." of a file name, when that dot is not its first character.
std::string extension_of(std::string_view file_name);
// ".msi" a Windows Installer package, ".deb" a Debian package (any letter case), else a program.
InstallerKind installer_kind(std::string_view run_path);

// The command that runs a local installer. `quiet` is silent and not interactive.
ProgramCommand installer_command(const std::string& run_path, bool quiet, const std::vector<std::string>& args,
                                 const std::optional<std::string>& location);

// A likely program of an install folder: an ".exe" (any case) whose name has no "unins".
bool is_app_exe_name(std::string_view file_name);
// The shortcut name for an installer: its file stem with \ / : * ? " < > | as "_"; "App" when empty.
std::string shortcut_name(std::string_view installer_path);
// The PowerShell script that writes a shortcut at `link` pointing at `target`.
std::string shortcut_script(const std::string& link, const std::string& target);

// --- winget ---

std::vector<std::string> winget_search_args(const std::string& query, uint64_t limit);
std::vector<std::string> winget_upgrades_args();
std::vector<std::string> winget_upgrade_args(const std::optional<std::string>& target, bool all, bool silent,
                                             bool interactive);
std::vector<std::string> winget_uninstall_args(const std::string& target, bool silent);
std::vector<std::string> winget_install_args(const std::string& target, bool quiet,
                                             const std::optional<std::string>& location,
                                             const std::vector<std::string>& args);

// --- judging a finished run ---

// True when an installer's or winget's exit code says that the package is in
// place: 0, success with a restart to come (3010, 1641, and winget's own codes
// for it), or winget's "already installed" and "no newer version" codes.
bool installed_code(int32_t code);
// True when an uninstaller's or winget's exit code says that the removal went
// through: 0, or success with a restart to come.
bool removed_code(int32_t code);
// True when a winget search that printed no table found nothing, rather than
// failed: winget's "no packages found" code, or its message.
bool winget_found_nothing(int32_t code, std::string_view output);
// A code as a message shows it: "1603"; a code with the high bit set, as
// winget and HRESULTs have, with its hexadecimal form: "-1978335212 (0x8A150014)".
std::string exit_code_text(int32_t code);
// The last line of a tool's output that is not blank, trimmed. A line ends at
// "\n" or "\r": a progress spinner redraws its line with "\r".
std::string last_output_line(std::string_view text);
// The lines of a tool's output that are not blank, trimmed, joined with "\n".
std::string output_lines(std::string_view text);

}  // namespace tovak::apps
