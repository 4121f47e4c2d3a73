#include "backend/records.h"

#include <limits>
#include <map>

#include "support/error.h"
#include "support/json_strict.h"
#include "support/unicode.h"

namespace tovak {

Rect make_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    Rect r;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    // floor division, computed wide so that no intermediate overflows
    auto half = [](int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    r.center_x = static_cast<int32_t>(x + half(width));
    r.center_y = static_cast<int32_t>(y + half(height));
    return r;
}

Rect rect_from_edges(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const int64_t w = int64_t{right} - left, h = int64_t{bottom} - top;
    return make_rect(left, top, static_cast<int32_t>(w < 1 ? 0 : w), static_cast<int32_t>(h < 1 ? 0 : h));
}

}  // namespace tovak

namespace {

using tovak::Error;
using tovak::Json;
using tovak::throw_json_type_error;

template <class T>
T read_int(const Json& v, const char* name) {
    if (!v.is_number_integer()) throw_json_type_error(v, name);
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else {
        const int64_t i = v.get<int64_t>();
        if (i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
            (i < 0 || static_cast<uint64_t>(i) <= static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
            return static_cast<T>(i);
        }
    }
    throw Error("invalid value: integer `" + v.dump() + "`, expected " + name);
}

std::string read_string(const Json& v) {
    if (!v.is_string()) throw_json_type_error(v, "a string");
    return v.get<std::string>();
}

bool read_bool(const Json& v) {
    if (!v.is_boolean()) throw_json_type_error(v, "a boolean");
    return v.get<bool>();
}

// The values of a record's fields in record order, from the object or array form.
std::vector<const Json*> record_fields(const Json& v, const char* record, const std::vector<const char*>& names) {
    std::vector<const Json*> out(names.size(), nullptr);
    if (v.is_array()) {
        if (v.size() != names.size()) {
            throw Error("invalid length " + std::to_string(v.size()) + ", expected " + record + " with " +
                        std::to_string(names.size()) + " elements");
        }
        for (size_t i = 0; i < names.size(); ++i) out[i] = &v[i];
        return out;
    }
    if (!v.is_object()) throw_json_type_error(v, record);
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = v.find(names[i]);
        if (it == v.end()) throw Error(std::string("missing field `") + names[i] + "`");
        out[i] = &*it;
    }
    return out;
}

}  // namespace

namespace tovak::win32 {

Json rect_to_json(const Rect& r) {
    return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height},
                {"center_x", r.center_x}, {"center_y", r.center_y}};
}

void serialize_rect_field(Json& object, const Rect& rect) { object["rect"] = rect_to_json(rect); }

Json window_info_to_json(const WindowInfo& w) {
    Json j{{"hwnd", w.hwnd},
           {"hwnd_hex", w.hwnd_hex},
           {"pid", w.pid},
           {"process_name", w.process_name},
           {"class_name", w.class_name},
           {"title", w.title},
           {"state", w.state},
           {"visible", w.visible},
           {"is_foreground", w.is_foreground},
           {"is_topmost", w.is_topmost},
           {"is_responding", w.is_responding}};
    serialize_rect_field(j, w.rect);
    return j;
}

void write_rect_field(std::string& out, std::string_view key, const Rect& r) {
    if (!out.empty() && out.back() != '{') out += ',';
    out += Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ":{\"x\":" + std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) + ",\"width\":" +
           std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + ",\"center_x\":" +
           std::to_string(r.center_x) + ",\"center_y\":" + std::to_string(r.center_y) + "}";
}

Rect rect_from_json(const Json& value) {
    const auto f = record_fields(value, "struct Rect", {"x", "y", "width", "height", "center_x", "center_y"});
    Rect r;
    r.x = read_int<int32_t>(*f[0], "i32");
    r.y = read_int<int32_t>(*f[1], "i32");
    r.width = read_int<int32_t>(*f[2], "i32");
    r.height = read_int<int32_t>(*f[3], "i32");
    r.center_x = read_int<int32_t>(*f[4], "i32");
    r.center_y = read_int<int32_t>(*f[5], "i32");
    return r;
}

WindowInfo window_info_from_json(const Json& value) {
    const auto f = record_fields(value, "struct WindowInfo",
                                 {"hwnd", "hwnd_hex", "pid", "process_name", "class_name", "title", "state",
                                  "visible", "is_foreground", "is_topmost", "is_responding", "rect"});
    WindowInfo w;
    w.hwnd = read_int<uint64_t>(*f[0], "u64");
    w.hwnd_hex = read_string(*f[1]);
    w.pid = read_int<uint32_t>(*f[2], "u32");
    w.process_name = read_string(*f[3]);
    w.class_name = read_string(*f[4]);
    w.title = read_string(*f[5]);
    w.state = read_string(*f[6]);
    w.visible = read_bool(*f[7]);
    w.is_foreground = read_bool(*f[8]);
    w.is_topmost = read_bool(*f[9]);
    w.is_responding = read_bool(*f[10]);
    w.rect = rect_from_json(*f[11]);
    return w;
}

bool cmp_name_ci(std::string_view a, std::string_view b) {
    // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
    return to_lower_unicode(a) < to_lower_unicode(b);
}

}  // namespace tovak::win32

namespace tovak::ocr {

Json ocr_word_to_json(const OcrWord& word) {
    Json j{{"text", word.text}};
    win32::serialize_rect_field(j, word.rect);
    return j;
}

Json ocr_line_to_json(const OcrLine& line) {
    Json words = Json::array();
    for (const auto& w : line.words) words.push_back(ocr_word_to_json(w));
    Json j{{"ref", line.ref}, {"text", line.text}, {"words", std::move(words)}};
    win32::serialize_rect_field(j, line.rect);
    return j;
}

OcrWord ocr_word_from_json(const Json& value) {
    const auto f = record_fields(value, "struct OcrWord", {"text", "rect"});
    OcrWord w;
    w.text = read_string(*f[0]);
    w.rect = win32::rect_from_json(*f[1]);
    return w;
}

OcrLine ocr_line_from_json(const Json& value) {
    const auto f = record_fields(value, "struct OcrLine", {"ref", "text", "rect", "words"});
    OcrLine line;
    line.ref = read_string(*f[0]);
    line.text = read_string(*f[1]);
    line.rect = win32::rect_from_json(*f[2]);
    if (!f[3]->is_array()) throw_json_type_error(*f[3], "a sequence");
    for (const auto& w : *f[3]) line.words.push_back(ocr_word_from_json(w));
    return line;
}

}  // namespace tovak::ocr
