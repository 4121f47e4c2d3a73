#include "backend/process.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/error.h"
#include "support/unicode.h"

namespace tovak::win32 {

std::string seconds_text(double seconds) {
    if (std::isfinite(seconds) && seconds == std::trunc(seconds) && std::fabs(seconds) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", seconds);
        return buf;
    }
    char buf[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, seconds);
        if (std::strtod(buf, nullptr) == seconds) break;
    }
    return buf;
}

int show_command(const std::string& word) {
    std::string w = to_lower_unicode(word);
    if (w == "min" || w == "minimized") return 2;
    if (w == "max" || w == "maximized") return 3;
    if (w == "hide" || w == "hidden") return 0;
    return 5;
}

std::string elevated_parameters(const std::string& executable, const std::vector<std::string>& args,
                                const std::optional<std::string>& raw) {
    // The shell runs a batch file through the command interpreter, which would
    // act on & | % and the like inside the parameters.
    if (cmdline::is_batch_file(executable)) {
        std::optional<std::string> text = cmdline::batch_arguments(args, raw);
        if (!text) throw Error("batch file arguments are invalid");
        return *text;
    }
    if (raw) return *raw;
    return cmdline::runtime_arguments(args);
}

std::string child_text_with(const std::string& bytes, const std::function<std::string(const std::string&)>& legacy) {
    if (is_valid_utf8(bytes)) return bytes;
    return utf8_lossy(legacy(bytes));
}

std::string child_text(const std::string& bytes) { return child_text_with(bytes, from_console_code_page); }

std::string decode_output(const std::string& bytes) { return std::string(trim_unicode(child_text(bytes))); }

Error timed_out_error(const std::string& executable, double timeout, const std::string& out_bytes,
                      const std::string& err_bytes) {
    Error e("Process '" + executable + "' timed out after " + seconds_text(timeout) + "s");
    e.with_field("stdout", decode_output(out_bytes)).with_field("stderr", decode_output(err_bytes));
    return e;
}

std::optional<uint64_t> timeout_ms(double seconds) {
    // Beyond about 30,000 years a deadline is no limit at all.
    if (!(seconds > 0) || seconds > 1e12) return std::nullopt;
    return static_cast<uint64_t>(std::ceil(seconds * 1000.0));
}

std::optional<WindowInfo> first_new_window(const std::vector<WindowInfo>& listed, const std::set<uint64_t>& baseline,
                                           uint32_t pid) {
    for (const WindowInfo& w : listed) {
        if (baseline.empty()) return w;
        if (w.pid == pid && !baseline.count(w.hwnd)) return w;
    }
    return std::nullopt;
}

}  // namespace tovak::win32
