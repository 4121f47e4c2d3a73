#include "support/json_strict.h"

#include <vector>

#include "support/error.h"

namespace tovak {

namespace {

// Builds the document like nlohmann's DOM parser, refusing repeated keys
// (unless allowed) and nesting deeper than `max_depth`.
class StrictBuilder {
public:
    StrictBuilder(Json& root, bool allow_duplicates, size_t max_depth)
        : root_(root), allow_duplicates_(allow_duplicates), max_depth_(max_depth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
    bool string(Json::string_t& v) { return put(std::move(v)); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) {
        if (stack_.size() >= max_depth_) return too_deep();
        stack_.push_back(put_ref(Json::object()));
        return true;
    }
    bool key(Json::string_t& k) {
        Json& obj = *stack_.back();
        if (!allow_duplicates_ && obj.contains(k)) return fail("duplicate field `" + k + "`");
        pending_ = &obj[k];
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (stack_.size() >= max_depth_) return too_deep();
        stack_.push_back(put_ref(Json::array()));
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string msg = ex.what();
        // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
        if (auto p = msg.find("] "); p != std::string::npos && msg.rfind("[json.exception", 0) == 0) {
            msg = msg.substr(p + 2);
        }
        return fail(msg);
    }

    const std::string& error() const { return error_; }

private:
    template <class V>
    bool put(V&& v) {
        put_ref(Json(std::forward<V>(v)));
        return true;
    }
    Json* put_ref(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *pending_ = std::move(v);
        return pending_;
    }
    bool too_deep() { return fail("JSON nested deeper than " + std::to_string(max_depth_) + " levels"); }
    bool fail(std::string msg) {
        if (error_.empty()) error_ = std::move(msg);
        return false;
    }

    Json& root_;
    bool allow_duplicates_;
    size_t max_depth_;
    std::vector<Json*> stack_;
    Json* pending_ = nullptr;
    std::string error_;
};

}  // namespace

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

Json build(std::string_view text, bool allow_duplicate_keys, size_t max_depth) {
    // nlohmann's reader takes a NUL byte for the end of the text, which would
    // accept "[1]\0anything"; no JSON text holds one (strings escape it).
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw Error("parse error at byte " + std::to_string(nul + 1) + ": NUL byte in JSON text");
    Json root;
    StrictBuilder builder(root, allow_duplicate_keys, max_depth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    if (!ok) throw Error(builder.error().empty() ? "invalid JSON" : builder.error());
    return root;
}

}  // namespace

Json parse_json_strict(std::string_view text, bool allow_duplicate_keys) {
    if (text.starts_with(kBom)) throw Error("byte-order mark before JSON");
    return build(text, allow_duplicate_keys, kMaxJsonDepth);
}

Json parse_json(std::string_view text, size_t max_depth) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return build(text, true, max_depth);
}

std::optional<Json> try_parse_json(std::string_view text, size_t max_depth) {
    try {
        return parse_json(text, max_depth);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::string json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + to_compact(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

void throw_json_type_error(const Json& value, const std::string& expected) {
    throw Error("invalid type: " + json_kind(value) + ", expected " + expected);
}

}  // namespace tovak
