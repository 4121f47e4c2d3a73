#include "fixture_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "json_output.h"
#include "text.h"

namespace tovak::test {

std::string FixtureLog::text() const { return read_file(path_); }

std::vector<std::string> FixtureLog::lines() const { return split_lines(text()); }

bool FixtureLog::has(const std::string& line) const {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
}

bool FixtureLog::wait_for(const std::string& line, std::chrono::milliseconds timeout) const {
    return wait_for_log_line(path_, line, timeout);
}

uint64_t FixtureLog::hwnd() const {
    for (const auto& l : lines())
        if (l.rfind("hwnd 0x", 0) == 0) return std::stoull(l.substr(7), nullptr, 16);
    return 0;
}

std::string FixtureLog::last_text() const {
    std::string text;
    for (const auto& l : lines())
        if (l.rfind("text:", 0) == 0) text = l.substr(5);
    return text;
}

nlohmann::json command_result(const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    nlohmann::json out = parse_output(r);
    if (!out.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << describe(r);
        return nullptr;
    }
    EXPECT_EQ(out["ok"], true) << r.out;
    out.erase("ok");
    out.erase("elapsed_ms");
    return out;
}

}  // namespace tovak::test
