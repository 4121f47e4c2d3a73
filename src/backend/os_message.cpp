#include "backend/os_message.h"

namespace tovak::win32 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string fill_message_inserts(std::string_view message, std::string_view subject) {
    std::string out;
    out.reserve(message.size() + subject.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c != '%' || i + 1 == message.size()) {
            out.push_back(c);
            continue;
        }
        const char next = message[i + 1];
        if (next == '%') {
            out.push_back('%');
            ++i;
        } else if (next >= '1' && next <= '9') {
            i += 1;
            if (i + 1 < message.size() && is_digit(message[i + 1])) ++i;
            // An insert may carry a printf-style format: %1!s!.
            if (i + 1 < message.size() && message[i + 1] == '!') {
                const size_t end = message.find('!', i + 2);
                if (end != std::string_view::npos) i = end;
            }
            out.append(subject);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace tovak::win32
