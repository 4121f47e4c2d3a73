#include "support/json_strict.h"

#include <vector>

#include "support/error.h"

namespace tovak {

namespace {

// Builds the document like nlohmann's DOM parser, refusing repeated keys.
class StrictBuilder {
public:
    StrictBuilder(Json& root, bool allow_duplicates) : root_(root), allow_duplicates_(allow_duplicates) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
    bool string(Json::string_t& v) { return put(std::move(v)); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) {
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
    bool fail(std::string msg) {
        if (error_.empty()) error_ = std::move(msg);
        return false;
    }

    Json& root_;
    bool allow_duplicates_;
    std::vector<Json*> stack_;
    Json* pending_ = nullptr;
    std::string error_;
};

}  // namespace

Json parse_json_strict(std::string_view text, bool allow_duplicate_keys) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") throw Error("byte-order mark before JSON");
    Json root;
    StrictBuilder builder(root, allow_duplicate_keys);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    if (!ok) throw Error(builder.error().empty() ? "invalid JSON" : builder.error());
    return root;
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
