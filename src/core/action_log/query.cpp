// Reading the audit log back: list with filters, statistics, and clearing.
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <system_error>
#include <vector>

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

// What the queries read of a record: its top-level members "category",
// "caller" and "timestamp" when they are strings and "ok" when it is a
// boolean (a key given twice keeps its last value, as when the record is
// built). Taken while checking that the line holds exactly one JSON value, and
// without building that value: most lines are only counted or passed over.
struct RecordFields {
    std::optional<std::string> category, caller, timestamp;
    std::optional<bool> ok;
};

class FieldScanner {
public:
    explicit FieldScanner(RecordFields& fields) : fields_(fields) {}

    bool null() { return scalar(); }
    bool boolean(bool v) {
        if (depth_ == 1 && slot_ == Slot::ok) fields_.ok = v;
        return scalar();
    }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }
    bool string(Json::string_t& v) {
        if (depth_ == 1) {
            if (std::optional<std::string>* text = text_slot()) *text = std::move(v);
        }
        return scalar();
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k) {
        if (depth_ != 1) return true;
        slot_ = k == "category" ? Slot::category
                : k == "caller" ? Slot::caller
                : k == "timestamp" ? Slot::timestamp
                : k == "ok" ? Slot::ok
                            : Slot::none;
        // The later value of a repeated key replaces the earlier one, of any kind.
        if (std::optional<std::string>* text = text_slot()) text->reset();
        if (slot_ == Slot::ok) fields_.ok.reset();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Slot { none, category, caller, timestamp, ok };
    std::optional<std::string>* text_slot() {
        switch (slot_) {
            case Slot::category: return &fields_.category;
            case Slot::caller: return &fields_.caller;
            case Slot::timestamp: return &fields_.timestamp;
            default: return nullptr;
        }
    }
    bool scalar() {
        if (depth_ == 1) slot_ = Slot::none;
        return true;
    }
    bool open() {
        if (depth_ == 1) slot_ = Slot::none;  // the member holds no string or boolean
        return ++depth_ <= kMaxJsonDepth;
    }
    bool close() {
        --depth_;
        return true;
    }

    RecordFields& fields_;
    size_t depth_ = 0;
    Slot slot_ = Slot::none;
};

// The fields of a line that holds exactly one JSON value; nothing for any other line.
std::optional<RecordFields> scan_record(std::string_view line) {
    if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the parser would skip it; the records may not hold one
    if (line.find('\0') != std::string_view::npos) return std::nullopt;  // the parser would end the line there
    RecordFields fields;
    FieldScanner scanner(fields);
    if (!Json::sax_parse(line.begin(), line.end(), &scanner, Json::input_format_t::json, true)) return std::nullopt;
    return fields;
}

// No record of ours comes near this (a command line of one command); a longer
// line is passed over rather than held whole.
constexpr size_t kMaxLineBytes = win32::kMaxInputFileBytes;

// Calls `visit(trimmed line)` for each line that is not blank, in file order.
// Reading stops at a read error or at the first line that is not UTF-8. One
// line is held at a time. Only a regular file is read: a pipe or a device in
// the log's place would block or never end.
void read_lines(const std::string& path, const std::function<void(std::string_view)>& visit) {
    if (!is_regular_file(path)) return;
    std::ifstream in(to_path(path), std::ios::binary);
    if (!in) return;
    std::string line;
    bool overlong = false;
    // False when reading stops.
    auto end_line = [&] {
        const bool skip = overlong;
        overlong = false;
        if (skip) return true;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_valid_utf8(line)) return false;
        const std::string_view trimmed = trim_unicode(line);
        if (!trimmed.empty()) visit(trimmed);
        line.clear();
        return true;
    };
    std::vector<char> buf(65536);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        std::string_view chunk(buf.data(), static_cast<size_t>(in.gcount()));
        for (;;) {
            const size_t nl = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, nl);
            if (!overlong && line.size() + piece.size() > kMaxLineBytes) {
                overlong = true;
                std::string().swap(line);
            }
            if (!overlong) line.append(piece);
            if (nl == std::string_view::npos) break;
            if (!end_line()) return;
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!in.eof()) return;  // a read error
    if (!line.empty() || overlong) end_line();
}

bool is_failure(const RecordFields& record) { return record.ok == false; }

}  // namespace

Json query_log(uint64_t limit, const std::optional<std::string>& grep, const std::optional<std::string>& category,
               bool errors, const std::optional<std::string>& since) {
    const std::string path = action_log_path();
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(limit == 0 ? 1 : limit, SIZE_MAX));
    // The newest `keep` matching lines, as written: memory follows the limit, not the log.
    std::deque<std::string> newest;
    uint64_t total = 0;
    if (is_regular_file(path)) {
        const std::optional<std::string> grep_lower = grep ? std::optional(to_lower_unicode(*grep)) : std::nullopt;
        const std::optional<std::string> category_lower =
            category ? std::optional(to_lower_unicode(*category)) : std::nullopt;
        read_lines(path, [&](std::string_view line) {
            // Every filter must pass, so the cheapest runs first.
            if (grep_lower && to_lower_unicode(line).find(*grep_lower) == std::string::npos) return;
            const std::optional<RecordFields> record = scan_record(line);
            if (!record) return;
            if (category_lower && to_lower_unicode(record->category.value_or("")) != *category_lower) return;
            if (errors && !is_failure(*record)) return;
            if (since && record->timestamp.value_or("") < *since) return;
            ++total;
            if (newest.size() == keep) newest.pop_front();
            newest.emplace_back(line);
        });
    }
    Json entries = Json::array();
    for (const std::string& line : newest) entries.push_back(parse_json_strict(line, true));
    return Json{{"log_path", utf8_lossy(path)},
                {"total_matched", total},
                {"count", entries.size()},
                {"entries", std::move(entries)}};
}

Json log_stats() {
    const std::string path = action_log_path();
    uint64_t total = 0, failures = 0;
    std::map<std::string, uint64_t> by_category, by_caller;
    read_lines(path, [&](std::string_view line) {
        const std::optional<RecordFields> record = scan_record(line);
        if (!record) return;
        ++total;
        if (is_failure(*record)) ++failures;
        ++by_category[record->category.value_or("other")];
        ++by_caller[record->caller.value_or("cli")];
    });
    return Json{{"log_path", utf8_lossy(path)},
                {"total_events", total},
                {"error_events", failures},
                {"by_category", by_category},
                {"by_caller", by_caller}};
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
