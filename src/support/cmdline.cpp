#include "support/cmdline.h"

namespace tovak::cmdline {

namespace {

// Writes `arg` between double quotes with the backslash rule of CommandLineToArgvW:
// backslashes count only in front of a double quote (or of the closing quote).
void append_quoted(std::string& out, const std::string& arg, bool quote) {
    if (quote) out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote the run is doubled; unquoted it means nothing.
    out.append(quote ? backslashes * 2 : backslashes, '\\');
    if (quote) out += '"';
}

std::string quote_if_any(const std::string& arg, const char* forcing) {
    if (!arg.empty() && arg.find_first_of(forcing) == std::string::npos) return arg;
    std::string out;
    out.reserve(arg.size() + 2);
    append_quoted(out, arg, true);
    return out;
}

}  // namespace

std::string quote_windows_arg(const std::string& arg) { return quote_if_any(arg, "\t \""); }

std::string quote_arg_for_reexec(const std::string& arg) { return quote_if_any(arg, "\t\n\r \""); }

}  // namespace tovak::cmdline
