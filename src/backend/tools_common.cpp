// Windows command-line quoting (both builds).
#include "backend/tools.h"

namespace tovak::win32 {

std::string quote_command_arg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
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
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string build_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_command_arg(program);
    for (const auto& a : args) {
        line += ' ';
        line += quote_command_arg(a);
    }
    return line;
}

}  // namespace tovak::win32
