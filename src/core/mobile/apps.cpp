// `mobile app`: list, current, open/launch, stop and install through the
// phone's package manager, activity manager and monkey tool.
#include <algorithm>

#include "core/mobile/links.h"
#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/shell_words.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

std::string resolve_package(const std::string& serial, const std::string& target) {
    if (target.find('.') != std::string::npos) return target;
    const std::string wanted = to_lower_unicode(target);
    for (const auto& name : package_filter(run_adb_text(serial, {"shell", "pm", "list", "packages"}), std::nullopt))
        if (to_lower_unicode(name).find(wanted) != std::string::npos) return name;
    throw Error("No installed Android package matched '" + target + "'");
}

// Monkey's own notice of a run that launched nothing ("** No activities found
// to run, monkey aborted.", "** Monkey aborted due to error."). A phone whose
// adb does not pass the exit status on reports such a run with status 0.
OptText monkey_abort(std::string_view output) {
    for (const auto& raw : split_lines(output)) {
        const std::string line = trimmed_text(raw);
        if (to_lower_unicode(line).find("monkey aborted") != std::string::npos) return line;
    }
    return std::nullopt;
}

// The package manager's verdict on a failed install ("Failure [INSTALL_FAILED_…]"),
// which older adb prints with exit status 0.
OptText install_failure(std::string_view output) {
    for (const auto& raw : split_lines(output)) {
        const std::string line = trimmed_text(raw);
        if (line.rfind("Failure", 0) == 0) return line;
    }
    return std::nullopt;
}

// Whether the phone has the package: `pm path` lists its files as "package:"
// lines, and for an unknown name prints nothing (newer phones with status 1).
// What adb itself reports on standard error fails the command.
bool package_installed(const std::string& serial, const std::string& package) {
    const Args args{"shell", "pm", "path", quote_shell_word(package)};
    const AdbRun run = run_adb_status(serial, args);
    if (!package_filter(utf8_lossy(run.out), std::nullopt).empty()) return true;
    if (run.exit_code != 0 && !is_blank(utf8_lossy(run.err))) throw adb_failure(args, run);
    return false;
}

}  // namespace

std::vector<std::string> package_filter(std::string_view listing, const OptText& filter) {
    std::vector<std::string> out;
    for (const auto& raw : split_lines(listing)) {
        const std::string line = trimmed_text(raw);
        if (line.size() < 8 || line.rfind("package:", 0) != 0) continue;
        std::string name = line.substr(8);
        if (filter && to_lower_unicode(name).find(*filter) == std::string::npos) continue;
        out.push_back(std::move(name));
    }
    return out;
}

Json manage_app(LoadedSession& session, const std::string& action_in, const OptText& target, bool all,
                const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const std::string action = to_lower_unicode(trim_unicode(action_in));
    if (action == "list") {
        Args args{"shell", "pm", "list", "packages"};
        if (!all) args.push_back("-3");
        OptText filter;
        if (target) filter = to_lower_unicode(*target);
        std::vector<std::string> names = package_filter(run_adb_text(serial, args), filter);
        std::sort(names.begin(), names.end());
        return {{"serial", serial}, {"count", names.size()}, {"packages", names}};
    }
    if (action == "current") {
        std::string resumed;
        for (const auto& line : split_lines(run_adb_text(serial, {"shell", "dumpsys", "activity", "activities"}))) {
            if (line.find("topResumedActivity") != std::string::npos ||
                line.find("mResumedActivity") != std::string::npos) {
                resumed = trimmed_text(line);
                break;
            }
        }
        return {{"serial", serial}, {"resumed_activity", resumed}};
    }
    if (action == "open" || action == "launch") {
        if (!target) throw Error("Package name or query required for `mobile app open`");
        const std::string package = resolve_package(serial, *target);
        const std::string output = trimmed_text(run_adb_text(
            serial, {"shell", "monkey", "-p", quote_shell_word(package), "-c", "android.intent.category.LAUNCHER", "1"}));
        if (const OptText aborted = monkey_abort(output))
            throw Error("The phone did not launch '" + package + "': " + *aborted);
        const auto [w, h] = screen_size(serial);
        links::record_launch(package, w, h);
        return {{"serial", serial}, {"package", package}, {"output", output}};
    }
    if (action == "stop") {
        if (!target) throw Error("Package name required for `mobile app stop`");
        // force-stop is silent about a name the phone does not know.
        if (!package_installed(serial, *target))
            throw Error("Package '" + *target + "' is not installed on the phone; nothing was stopped");
        run_adb_text(serial, {"shell", "am", "force-stop", quote_shell_word(*target)});
        return {{"serial", serial}, {"stopped", *target}};
    }
    if (action == "install") {
        if (!target) throw Error("APK path required for `mobile app install`");
        // adb reads a path that begins with "-" as one of its options.
        const std::string apk = target->rfind('-', 0) == 0 ? "./" + *target : *target;
        const Args args{"install", "-r", apk};
        const std::string output = trimmed_text(run_adb_text(serial, args));
        if (const OptText failure = install_failure(output))
            throw Error("adb " + format_arg_list(args) + " failed: " + *failure);
        return {{"serial", serial}, {"apk", *target}, {"output", output}};
    }
    throw Error("Unsupported mobile app action '" + action + "' (use list|current|open|stop|install)");
}

}  // namespace tovak::mobile
