// Readers of step fields: a value of the wrong JSON type never fails by itself,
// it reads as absent and the operation takes its default.
#include <limits>

#include "core/batch/batch.h"

namespace tovak::batch {

namespace {

const Json* member(const Json& step, std::string_view key) {
    if (!step.is_object()) return nullptr;
    auto it = step.find(key);
    return it == step.end() ? nullptr : &*it;
}

std::optional<std::string> as_text(const Json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<uint64_t> as_u64(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> field_str(const Json& step, std::string_view key) { return as_text(member(step, key)); }

std::string text_or(const Json& step, std::string_view key, const char* fallback) {
    return field_str(step, key).value_or(fallback);
}

std::optional<int64_t> field_i64(const Json& step, std::string_view key) {
    const Json* v = member(step, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    return std::nullopt;
}

std::optional<uint64_t> field_u64(const Json& step, std::string_view key) { return as_u64(member(step, key)); }

bool field_bool(const Json& step, std::string_view key, bool fallback) {
    const Json* v = member(step, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::string> or_text_field(std::optional<std::string> found, const Json& step) {
    return found ? found : field_str(step, "text");
}

std::optional<std::string> or_script_field(std::optional<std::string> found, const Json& step) {
    return found ? found : field_str(step, "script");
}

std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> string_items(const Json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const Json& item : array)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

uint64_t field_timeout(const Json& step, uint64_t fallback) {
    const Json* v = member(step, "timeout_ms");
    if (!v) v = member(step, "timeout");
    return as_u64(v).value_or(fallback);
}

}  // namespace tovak::batch
