// Reading the audit log back: list with filters, statistics, and clearing.
#include <fstream>
#include <functional>
#include <system_error>

#include "backend/files.h"
#include "backend/local_time.h"
#include "core/action_log/action_log.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::action_log {

namespace {

// The size of the regular file `path`; none when it is not one.
std::optional<uintmax_t> regular_file_size(const std::string& path) {
    if (!is_regular_file(path)) return std::nullopt;
    std::error_code ec;
    const uintmax_t size = fs::file_size(to_path(path), ec);
    return ec ? 0 : size;
}

// Calls `visit(record, trimmed line)` for each line that holds exactly one JSON
// value. Reading stops at a read error or at the first line that is not UTF-8.
void read_records(const std::string& path, const std::function<void(const Json&, std::string_view)>& visit) {
    std::ifstream in(to_path(path), std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_valid_utf8(line)) return;
        const std::string_view trimmed = trim_unicode(line);
        if (trimmed.empty()) continue;
        Json record;
        try {
            record = parse_json_strict(trimmed, true);
        } catch (const Error&) {
            continue;
        }
        visit(record, trimmed);
    }
}

std::string string_member(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

bool is_failure(const Json& record) {
    if (!record.is_object()) return false;
    auto it = record.find("ok");
    return it != record.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

Json query_log(uint64_t limit, const std::optional<std::string>& grep, const std::optional<std::string>& category,
               bool errors, const std::optional<std::string>& since) {
    const std::string path = action_log_path();
    std::vector<Json> matched;
    if (is_regular_file(path)) {
        const std::optional<std::string> grep_lower = grep ? std::optional(to_lower_unicode(*grep)) : std::nullopt;
        const std::optional<std::string> category_lower =
            category ? std::optional(to_lower_unicode(*category)) : std::nullopt;
        read_records(path, [&](const Json& record, std::string_view line) {
            if (category_lower && to_lower_unicode(string_member(record, "category")) != *category_lower) return;
            if (errors && !is_failure(record)) return;
            if (since && string_member(record, "timestamp") < *since) return;
            if (grep_lower && to_lower_unicode(line).find(*grep_lower) == std::string::npos) return;
            matched.push_back(record);
        });
    }
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(limit == 0 ? 1 : limit, matched.size()));
    Json entries = Json::array();
    for (size_t i = matched.size() - keep; i < matched.size(); ++i) entries.push_back(std::move(matched[i]));
    return Json{{"log_path", utf8_lossy(path)},
                {"total_matched", matched.size()},
                {"count", entries.size()},
                {"entries", std::move(entries)}};
}

Json log_stats() {
    const std::string path = action_log_path();
    uint64_t total = 0, failures = 0;
    Json by_category = Json::object(), by_caller = Json::object();
    auto bump = [](Json& map, const std::string& key) {
        Json& slot = map[key];
        slot = slot.is_null() ? 1 : slot.get<uint64_t>() + 1;
    };
    read_records(path, [&](const Json& record, std::string_view) {
        ++total;
        if (is_failure(record)) ++failures;
        const Json* cat = nullptr;
        const Json* caller = nullptr;
        if (record.is_object()) {
            if (auto it = record.find("category"); it != record.end() && it->is_string()) cat = &*it;
            if (auto it = record.find("caller"); it != record.end() && it->is_string()) caller = &*it;
        }
        bump(by_category, cat ? cat->get<std::string>() : "other");
        bump(by_caller, caller ? caller->get<std::string>() : "cli");
    });
    return Json{{"log_path", utf8_lossy(path)},
                {"total_events", total},
                {"error_events", failures},
                {"by_category", std::move(by_category)},
                {"by_caller", std::move(by_caller)}};
}

Json clear_log() {
    const std::string path = action_log_path();
    Json archived = nullptr;
    if (regular_file_size(path).value_or(0) > 0) {
        const fs::path logs = to_path(path).parent_path();
        const std::string stamp = local_time_text("%Y%m%d_%H%M%S", now_timestamp());
        // Two clears within one second must not overwrite the first archive.
        fs::path archive = logs / ("action_history_" + stamp + ".jsonl");
        std::error_code ec;
        for (int n = 2; fs::exists(archive, ec); ++n) {
            archive = logs / ("action_history_" + stamp + "_" + std::to_string(n) + ".jsonl");
        }
        fs::rename(to_path(path), archive, ec);
        if (ec) {
            throw Error::wrap(Error(error_code_text(ec)),
                              "Failed to move the log '" + utf8_lossy(path) + "' to '" + path_text(archive) + "'");
        }
        archived = path_text(archive);
    }
    // Created without cutting: a record appended since the move stays.
    with_context("Failed to create the log '" + utf8_lossy(path) + "'", [&] { win32::append_file(path, ""); });
    return Json{{"cleared", true}, {"log_path", utf8_lossy(path)}, {"archived_to", archived}};
}

}  // namespace tovak::action_log
