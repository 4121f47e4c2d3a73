#include "support/json.h"

#include <cmath>
#include <limits>

namespace tovak {

namespace {

class ChunkedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit ChunkedOutput(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
    void write_character(char c) override {
        buffer_.push_back(c);
        if (buffer_.size() >= kChunk) pass_on(false);
    }
    void write_characters(const char* s, std::size_t length) override {
        buffer_.append(s, length);
        if (buffer_.size() >= kChunk) pass_on(false);
    }
    // Everything but a character that may still be incomplete, or everything.
    void pass_on(bool all) {
        size_t cut = buffer_.size();
        if (!all) {
            while (cut > 0 && (static_cast<unsigned char>(buffer_[cut - 1]) & 0xC0) == 0x80) --cut;
            if (cut > 0) --cut;  // the lead byte of the last character
        }
        if (cut == 0) return;
        sink_(std::string_view(buffer_).substr(0, cut));
        buffer_.erase(0, cut);
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    const std::function<void(std::string_view)>& sink_;
    std::string buffer_;
};

}  // namespace

void write_pretty(const Json& value, const std::function<void(std::string_view)>& sink) {
    auto out = std::make_shared<ChunkedOutput>(sink);
    nlohmann::detail::serializer<Json> serializer(out, ' ', Json::error_handler_t::replace);
    serializer.dump(value, true, false, 2);
    out->pass_on(true);
}

std::string to_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Json round_ms(double ms) {
    if (!std::isfinite(ms)) return nullptr;
    return std::round(ms * 100.0) / 100.0;
}

const Json& member_or_null(const Json& object, const char* key) {
    static const Json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::string string_member(const Json& object, const char* key) {
    const Json& v = member_or_null(object, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<int64_t> int64_member(const Json& object, const char* key) {
    const Json& v = member_or_null(object, key);
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

std::optional<int32_t> int32_member_cut(const Json& object, const char* key) {
    const std::optional<int64_t> v = int64_member(object, key);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v)));
}

}  // namespace tovak
