#include "support/cmdline.h"

#include <string_view>

#include "support/error.h"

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

// Characters that the command interpreter treats specially even inside quotes
// (% and !), or that end or redirect a command once a batch file strips the
// quotes of its parameter (%~1).
bool expands_in_batch_file(unsigned char c) { return c == '%'; }

bool batch_safe_char(unsigned char c, bool allow_quote) {
    if (c == '"') return allow_quote;
    if (c == '\t') return true;
    if (c < 0x20 || c == 0x7f || expands_in_batch_file(c)) return false;
    switch (c) {
        case '!': case '^': case '&': case '|': case '<': case '>':
        case '(': case ')': case '`':
            return false;
        default:
            return true;
    }
}

bool batch_safe(const std::string& s, bool allow_quote) {
    for (unsigned char c : s)
        if (!batch_safe_char(c, allow_quote)) return false;
    return true;
}

// A batch file's own path, which stands in quotes: a bracket there is text to
// cmd.exe (C:\Program Files (x86)\...), the rest as for an argument.
bool script_path_safe(const std::string& s) {
    for (unsigned char c : s)
        if (c != '(' && c != ')' && !batch_safe_char(c, false)) return false;
    return true;
}

}  // namespace

std::string quote_windows_arg(const std::string& arg) { return quote_if_any(arg, "\t \""); }

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_windows_arg(program);
    for (const std::string& a : args) {
        line += ' ';
        line += quote_windows_arg(a);
    }
    return line;
}

std::string powershell_quoted(const std::string& text) {
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    auto typographic_quote_at = [&](size_t i) {
        return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x9B;
    };
    std::string out = "'";
    for (size_t i = 0; i < text.size(); ++i) {
        if (typographic_quote_at(i)) {
            const std::string quote = text.substr(i, 3);
            out += quote + quote;
            i += 2;
        } else {
            out += text[i];
            if (text[i] == '\'') out += '\'';
        }
    }
    return out + "'";
}

std::string quote_arg_for_reexec(const std::string& arg) { return quote_if_any(arg, "\t\n\r \""); }

std::string runtime_command_line(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& raw) {
    if (program.find('"') != std::string::npos)
        throw Error("The program name '" + program + "' contains a double quote");
    std::string out = "\"" + program + "\"";
    if (raw) {
        out += ' ';
        out += *raw;
        return out;
    }
    if (!args.empty()) {
        out += ' ';
        out += runtime_arguments(args);
    }
    return out;
}

std::string runtime_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        append_quoted(out, args[i], args[i].empty() || args[i].find_first_of(" \t") != std::string::npos);
    }
    return out;
}

bool is_batch_file(const std::string& path) {
    // Windows drops trailing dots and spaces from a file name: "go.cmd. " runs go.cmd.
    const size_t end = path.find_last_not_of(". ");
    if (end == std::string::npos || end + 1 < 4) return false;
    std::string ext = path.substr(end + 1 - 4, 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == ".bat" || ext == ".cmd";
}

std::optional<std::string> batch_command_tail(const std::string& script, const std::vector<std::string>& args,
                                              const std::optional<std::string>& raw) {
    if (!script_path_safe(script)) return std::nullopt;
    std::optional<std::string> tail = batch_arguments(args, raw);
    if (!tail) return std::nullopt;
    // cmd.exe /c removes the first and the last double quote of the text, so the
    // whole command is wrapped once more.
    std::string out = "\"\"" + script + "\"";
    if (raw || !args.empty()) out += ' ' + *tail;
    out += '"';
    return out;
}

namespace {

// One argument of a batch file in a form that cmd.exe's parser cannot misread:
// quoted whenever it holds anything but plain word characters, so that
// & | < > ( ) ^ stay inside quotes, also when the batch file hands its
// arguments on with %*; an inner double quote is doubled (which keeps cmd.exe
// in quoted text and reads back as one quote by the C runtime's rules).
// Returns false for a '%', which no quoting keeps from expanding, and for a
// line break or another control character, which would end the command.
bool append_batch_arg(std::string& out, const std::string& arg) {
    bool quote = arg.empty() || arg.back() == '\\';
    for (unsigned char c : arg) {
        if (expands_in_batch_file(c)) return false;
        if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                          std::string_view("#$*+-./:?@\\_").find(static_cast<char>(c)) != std::string_view::npos;
        if (!word) quote = true;
    }
    if (quote) out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                out.append(backslashes, '\\');  // 2n in all before a quote
                out += '"';
            }
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return true;
}

}  // namespace

std::optional<std::string> batch_command_tail_escaped(const std::string& script, const std::vector<std::string>& args) {
    if (!script_path_safe(script)) return std::nullopt;
    std::string out = "\"\"" + script + "\"";
    for (const std::string& a : args) {
        out += ' ';
        if (!append_batch_arg(out, a)) return std::nullopt;
    }
    out += '"';
    return out;
}

std::optional<char> batch_expansion_in(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        for (unsigned char c : a)
            if (expands_in_batch_file(c)) return static_cast<char>(c);
    return std::nullopt;
}

std::optional<std::string> batch_arguments(const std::vector<std::string>& args, const std::optional<std::string>& raw) {
    if (raw) {
        if (!batch_safe(*raw, true)) return std::nullopt;
        return *raw;
    }
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!batch_safe(a, false)) return std::nullopt;
        if (i) out += ' ';
        // A batch file splits its parameters at spaces, tabs, commas,
        // semicolons and equals signs; quotes keep such an argument whole.
        if (a.empty() || a.find_first_of(" \t,;=") != std::string::npos)
            out += "\"" + a + "\"";
        else
            out += a;
    }
    return out;
}

}  // namespace tovak::cmdline
