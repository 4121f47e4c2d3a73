// `mobile screen` and `mobile ocr`: the phone's screen as a PNG through
// `screencap`, and its text read into `@mN` refs, one page or a scrolled list.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "backend/files.h"
#include "backend/local_time.h"
#include "backend/proc_table.h"
#include "core/mobile/links.h"
#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

std::string temp_folder() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) throw Error("Failed to locate the temporary folder: " + ec.message());
    return path_text(temp);
}

// The screen as a whole PNG: a capture that stops short (the phone went away
// while adb streamed it, and adb still exits with 0) or is no image at all is
// an error, never a saved screenshot.
std::string capture_png(const std::string& serial) {
    const Args args{"exec-out", "screencap", "-p"};
    const std::string output = run_adb(serial, args);
    std::string png = from_png_signature(output);
    if (!png.starts_with(kPngSignature)) {
        std::string said = trimmed_text(utf8_lossy(output.substr(0, 200)));
        said = said.substr(0, said.find('\n'));
        throw Error("The phone's screen capture is not a PNG image: adb " + format_arg_list(args) + " printed " +
                    (said.empty() ? std::string("nothing") : "'" + trimmed_text(said) + "'"));
    }
    if (!png_is_complete(png))
        throw Error("The phone's screen capture ended early: adb " + format_arg_list(args) + " gave " +
                    std::to_string(png.size()) + " bytes of PNG without its end (did the phone disconnect?)");
    return png;
}

// The system's error names the file: a name Windows keeps for a device
// fails with a bare "Invalid handle" or "Access denied", said in words here.
void write_bytes(const std::string& path, const std::string& bytes) {
    try {
        win32::write_file_atomic(path, bytes, "Cannot write the screenshot file '" + path + "'");
    } catch (const Error& e) {
        const std::string name = path_text(to_path(path).filename());
        if (!is_windows_device_name(name)) throw;
        throw Error::wrap(Error("'" + name + "' is a name Windows keeps for a device (as CON, NUL and COM1, whatever "
                                "the extension), not a file: give --output another name, such as phone.png"),
                          e.full_message());
    }
}

// A line's text trimmed; empty when it has none.
std::string line_text(const Json& line) {
    auto it = line.find("text");
    if (it == line.end() || !it->is_string()) return {};
    return std::string(trim_unicode(it->get<std::string>()));
}

int64_t truncate_to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

Json lines_of(const Json& page) {
    auto it = page.find("lines");
    return it != page.end() && it->is_array() ? *it : Json::array();
}

}  // namespace

std::string from_png_signature(std::string bytes) {
    size_t pos = bytes.find(kPngSignature);
    if (pos != std::string::npos && pos > 0) bytes.erase(0, pos);
    return bytes;
}

bool png_is_complete(std::string_view png) {
    if (!png.starts_with(kPngSignature)) return false;
    // Chunks: a 4-byte big-endian length, a 4-byte type, the data, a 4-byte CRC.
    size_t pos = kPngSignature.size();
    while (pos + 8 <= png.size()) {
        uint64_t length = 0;
        for (size_t i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[pos + i]);
        const uint64_t end = pos + 12 + length;
        if (length > 0x7fffffff || end > png.size()) return false;
        if (png.substr(pos + 4, 4) == "IEND") return true;
        pos = static_cast<size_t>(end);
    }
    return false;
}

Json ocr_line_element(const Json& line, size_t number) {
    Json text = "";
    Json rect = Json::object();
    if (line.is_object()) {
        auto t = line.find("text");
        if (t != line.end() && t->is_string()) text = *t;
        auto r = line.find("rect");
        if (r != line.end()) rect = *r;
    }
    return {{"ref", "@m" + std::to_string(number)}, {"text", text}, {"desc", ""}, {"source", "ocr"}, {"rect", rect}};
}

Json capture_screenshot(LoadedSession& session, const OptText& output, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const std::string path =
        output ? *output
               : path_text(to_path(temp_folder()) /
                           ("tovak_mobile_" + local_time_text("%Y%m%d_%H%M%S", now_timestamp()) + ".png"));
    std::filesystem::path parent = to_path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
    }
    const std::string png = capture_png(serial);
    write_bytes(path, png);
    const auto [w, h] = screen_size(serial);
    return {{"serial", serial}, {"path", path}, {"bytes", png.size()}, {"width", w}, {"height", h}};
}

Json ocr_screen(LoadedSession& session, const OptText& lang, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const Timestamp now = now_timestamp();
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03u", now.nanos / 1000000);
    const std::string path =
        path_text(to_path(temp_folder()) / ("tovak_mobile_ocr_" + std::to_string(win32::current_process_id()) + "_" +
                                            local_time_text("%Y%m%d_%H%M%S", now) + "_" + millis + ".png"));
    const std::string png = capture_png(serial);
    auto remove_image = [&] {
        std::error_code ec;
        std::filesystem::remove(to_path(path), ec);
    };
    Json result;
    try {
        write_bytes(path, png);
        result = links::ocr_image(path, lang);
    } catch (...) {
        remove_image();
        throw;
    }
    remove_image();

    Json lines = Json::array();
    Json refs = Json::object();
    size_t n = 0;
    for (const auto& line : lines_of(result)) {
        Json element = ocr_line_element(line, ++n);
        refs[element["ref"].get<std::string>()] = phone_ref(element, serial);
        lines.push_back(std::move(element));
    }
    session.data.mobile_serial = serial;
    session::set_mobile_refs(session, std::move(refs));
    save_quietly(session);
    return {{"serial", serial}, {"count", lines.size()}, {"lines", lines}};
}

size_t band_overlap(const std::vector<std::string>& previous, const std::vector<std::string>& current) {
    for (size_t k = std::min(previous.size(), current.size()); k >= 1; --k) {
        if (std::equal(previous.end() - static_cast<std::ptrdiff_t>(k), previous.end(), current.begin())) return k;
    }
    // No clean overlap: look for the current texts in the last few previous ones.
    const size_t window_start = previous.size() > 8 ? previous.size() - 8 : 0;
    auto in_window = [&](const std::string& t) {
        return std::find(previous.begin() + static_cast<std::ptrdiff_t>(window_start), previous.end(), t) !=
               previous.end();
    };
    size_t k = 0;
    bool found_any = false;
    for (size_t i = 0; i < current.size(); ++i) {
        if (in_window(current[i])) {
            k = i + 1;
            found_any = true;
        } else if (found_any) {
            break;
        }
    }
    return k;
}

ScrollMerge::ScrollMerge(int32_t screen_height)
    : top_(truncate_to_i64(0.14 * screen_height)), bottom_(truncate_to_i64(0.93 * screen_height)) {}

bool ScrollMerge::add_page(const Json& lines) {
    std::vector<std::string> texts, band;
    for (const auto& line : lines) {
        const std::string text = line.is_object() ? line_text(line) : std::string();
        if (text.empty()) continue;
        texts.push_back(text);
        int64_t y = top_;
        auto rect = line.find("rect");
        if (rect != line.end() && rect->is_object()) {
            auto yv = rect->find("y");
            if (yv != rect->end() && yv->is_number_integer() &&
                (!yv->is_number_unsigned() || yv->get<uint64_t>() <= uint64_t(INT64_MAX)))
                y = yv->get<int64_t>();
        }
        if (top_ <= y && y <= bottom_) band.push_back(text);
    }
    const bool first = pages_++ == 0;
    bool go_on = true;
    if (first) {
        merged_.insert(merged_.end(), texts.begin(), texts.end());
    } else if (band == previous_band_ || band.empty()) {
        go_on = false;
    } else {
        size_t k = band_overlap(previous_band_, band);
        if (k == band.size()) go_on = false;
        else merged_.insert(merged_.end(), band.begin() + static_cast<std::ptrdiff_t>(k), band.end());
    }
    previous_band_ = std::move(band);
    return go_on;
}

Json scroll_all_loop(int32_t screen_height, uint64_t max_scrolls, const std::function<Json()>& read_page,
                     const std::function<void()>& scroll_down) {
    ScrollMerge merge(screen_height);
    Json last_page = Json::array();
    uint64_t index = 0;
    for (;;) {
        last_page = lines_of(read_page());
        if (!merge.add_page(last_page)) break;
        if (index >= max_scrolls) break;
        scroll_down();
        ++index;
    }
    std::string full_text;
    for (size_t i = 0; i < merge.merged().size(); ++i) {
        if (i) full_text += "\n";
        full_text += merge.merged()[i];
    }
    return {{"pages", index + 1},
            {"total_lines", merge.merged().size()},
            {"full_text", full_text},
            {"last_page_count", last_page.size()},
            {"last_page_lines", last_page}};
}

Json ocr_scroll_all(LoadedSession& session, const OptText& lang, const OptText& serial_opt, uint64_t max_scrolls) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const int32_t height = screen_size(serial).second;
    Json result = scroll_all_loop(
        height, max_scrolls, [&] { return ocr_screen(session, lang, serial); },
        [&] {
            scroll(session, "down", serial);
            sleep_ms(200);
        });
    result["serial"] = serial;
    return result;
}

}  // namespace tovak::mobile
