// `mobile devices`, `mobile connect`, `mobile wifi`, and the screen-size and
// Wi-Fi address queries.
#include <regex>

#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// A property of the phone, trimmed; empty when the query fails.
std::string property(const std::string& serial, const std::string& name) {
    try {
        return trimmed(run_adb_text(serial, {"shell", "getprop", name}));
    } catch (const AdbTimeout&) {
        throw;
    } catch (const Error&) {
        return {};
    }
}

bool says_connected(const std::string& output) {
    return to_lower_unicode(output).find("connected to") != std::string::npos;
}

}  // namespace

std::optional<int32_t> parse_i32_digits(const std::string& digits) {
    int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

std::vector<DeviceLine> parse_device_list(std::string_view listing) {
    std::vector<DeviceLine> out;
    for (const auto& line : device_lines(listing)) {
        std::vector<std::string> f = split_fields(line);
        if (f.size() < 2) continue;
        DeviceLine d{f[0], f[1], {}, {}};
        for (size_t k = 2; k < f.size(); ++k) {
            if (f[k].rfind("model:", 0) == 0) d.model = f[k].substr(6);
            if (f[k].rfind("product:", 0) == 0) d.product = f[k].substr(8);
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<std::pair<int32_t, int32_t>> parse_screen_size(std::string_view output) {
    static const std::regex size_re(R"((\d+)x(\d+))");
    std::optional<std::pair<int32_t, int32_t>> result;
    for (const auto& line : split_lines(output)) {
        std::smatch m;
        if (!std::regex_search(line, m, size_re)) continue;
        auto w = parse_i32_digits(m[1].str());
        auto h = parse_i32_digits(m[2].str());
        if (w && h) result = std::make_pair(*w, *h);
    }
    return result;
}

std::optional<std::string> parse_wifi_ip(std::string_view output) {
    static const std::regex ip_re(R"(inet\s+(\d+\.\d+\.\d+\.\d+)/)");
    std::string text(output);
    std::smatch m;
    if (std::regex_search(text, m, ip_re)) return m[1].str();
    return std::nullopt;
}

std::pair<int32_t, int32_t> screen_size(const std::string& serial) {
    try {
        if (auto size = parse_screen_size(run_adb_text(serial, {"shell", "wm", "size"}))) return *size;
    } catch (const AdbTimeout&) {
        throw;
    } catch (const Error&) {
    }
    return {1080, 2400};
}

std::optional<std::string> wifi_ip(const std::string& serial) {
    try {
        return parse_wifi_ip(run_adb_text(serial, {"shell", "ip", "-f", "inet", "addr", "show", "wlan0"}));
    } catch (const AdbTimeout&) {
        throw;
    } catch (const Error&) {
        return std::nullopt;
    }
}

Json list_devices(LoadedSession& session) {
    const std::string adb_path = find_adb();
    const std::string listing = run_adb_text(std::nullopt, {"devices", "-l"});
    Json devices = Json::array();
    std::optional<std::string> first_ready;
    for (const auto& d : parse_device_list(listing)) {
        Json entry{{"serial", d.serial},
                   {"state", d.state},
                   {"model", d.model},
                   {"product", d.product},
                   {"manufacturer", ""},
                   {"android_version", ""},
                   {"screen", nullptr},
                   {"wifi_ip", nullptr},
                   {"wireless", d.serial.find(':') != std::string::npos}};
        if (d.state == "device") {
            entry["manufacturer"] = property(d.serial, "ro.product.manufacturer");
            entry["android_version"] = property(d.serial, "ro.build.version.release");
            auto [w, h] = screen_size(d.serial);
            entry["screen"] = {{"width", w}, {"height", h}};
            if (auto ip = wifi_ip(d.serial)) entry["wifi_ip"] = *ip;
            if (!first_ready) first_ready = d.serial;
        }
        devices.push_back(std::move(entry));
    }
    if (first_ready) {
        session.data.mobile_serial = *first_ready;
        save_quietly(session);
    }
    return {{"adb_path", adb_path}, {"count", devices.size()}, {"devices", std::move(devices)}};
}

Json connect_device(LoadedSession& session, const std::string& address, const OptText& pair_code,
                    const OptText& pair_address) {
    Json paired = nullptr;
    if (pair_code)
        paired = trimmed(run_adb_text(std::nullopt, {"pair", pair_address.value_or(address), *pair_code}));
    const std::string output = trimmed(run_adb_text(std::nullopt, {"connect", address}));
    const bool connected = says_connected(output);
    if (connected) {
        session.data.mobile_serial = address;
        save_quietly(session);
    }
    return {{"address", address}, {"paired", paired}, {"connected", connected}, {"output", output}};
}

Json switch_to_wifi(LoadedSession& session, const OptText& serial_opt, uint16_t port) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const std::optional<std::string> ip = wifi_ip(serial);
    if (!ip)
        throw Error("Could not detect Wi-Fi (wlan0) IP on device '" + serial + "'. Make sure Wi-Fi is enabled.");
    const std::string tcpip_output = trimmed(run_adb_text(serial, {"tcpip", std::to_string(port)}));
    sleep_ms(1200);
    const std::string wireless = *ip + ":" + std::to_string(port);
    const std::string connect_output = trimmed(run_adb_text(std::nullopt, {"connect", wireless}));
    const bool connected = says_connected(connect_output);
    if (connected) {
        session.data.mobile_serial = wireless;
        save_quietly(session);
    }
    return {{"usb_serial", serial},
            {"wireless_serial", wireless},
            {"wifi_ip", *ip},
            {"port", port},
            {"tcpip_output", tcpip_output},
            {"connect_output", connect_output},
            {"connected", connected},
            {"hint", "You can now unplug the USB cable and control the phone wirelessly while on the same Wi-Fi."}};
}

}  // namespace tovak::mobile
