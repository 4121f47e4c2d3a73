#include "cli/defaults.h"

#include "cli/argparse.h"

namespace tovak::cli::defaults {

namespace {
std::string show_u64(unsigned long long v) { return std::to_string(v); }
std::string show_bool(bool v) { return v ? "true" : "false"; }
}  // namespace

const std::string& window_dismiss_max_escapes() {
    static const std::string slot = show_u64(3ULL);
    return slot;
}
const std::string& window_dismiss_delay_ms() {
    static const std::string slot = show_u64(150ULL);
    return slot;
}
const std::string& screen_capture_scale() {
    static const std::string slot = display_f64(1.0);
    return slot;
}
const std::string& ocr_find_index() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& ui_tree_depth() {
    static const std::string slot = show_u64(10ULL);
    return slot;
}
const std::string& ui_tree_max() {
    static const std::string slot = show_u64(300ULL);
    return slot;
}
const std::string& ui_find_depth() {
    static const std::string slot = show_u64(10ULL);
    return slot;
}
const std::string& ui_click_index() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& ui_type_index() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& ui_toggle_index() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& ui_scroll_clicks() {
    static const std::string slot = show_u64(3ULL);
    return slot;
}
const std::string& mouse_move_duration_ms() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& mouse_click_count() {
    static const std::string slot = show_u64(1ULL);
    return slot;
}
const std::string& mouse_click_duration_ms() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& mouse_drag_duration_ms() {
    static const std::string slot = show_u64(200ULL);
    return slot;
}
const std::string& keyboard_press_interval_ms() {
    static const std::string slot = show_u64(50ULL);
    return slot;
}
const std::string& keyboard_type_delay_ms() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& process_list_limit() {
    static const std::string slot = show_u64(50ULL);
    return slot;
}
const std::string& process_run_timeout() {
    static const std::string slot = display_f64(60.0);
    return slot;
}
const std::string& process_run_detect_window_ms() {
    static const std::string slot = show_u64(1500ULL);
    return slot;
}
const std::string& app_search_limit() {
    static const std::string slot = show_u64(20ULL);
    return slot;
}
const std::string& app_install_silent() {
    static const std::string slot = show_bool(true);
    return slot;
}
const std::string& app_install_timeout() {
    static const std::string slot = display_f64(300.0);
    return slot;
}
const std::string& app_update_silent() {
    static const std::string slot = show_bool(true);
    return slot;
}
const std::string& app_update_timeout() {
    static const std::string slot = display_f64(300.0);
    return slot;
}
const std::string& app_uninstall_silent() {
    static const std::string slot = show_bool(true);
    return slot;
}
const std::string& app_uninstall_timeout() {
    static const std::string slot = display_f64(300.0);
    return slot;
}
const std::string& wait_window_timeout_ms() {
    static const std::string slot = show_u64(15000ULL);
    return slot;
}
const std::string& wait_window_interval_ms() {
    static const std::string slot = show_u64(250ULL);
    return slot;
}
const std::string& wait_ui_timeout_ms() {
    static const std::string slot = show_u64(15000ULL);
    return slot;
}
const std::string& wait_ui_interval_ms() {
    static const std::string slot = show_u64(300ULL);
    return slot;
}
const std::string& wait_ocr_timeout_ms() {
    static const std::string slot = show_u64(15000ULL);
    return slot;
}
const std::string& wait_ocr_interval_ms() {
    static const std::string slot = show_u64(400ULL);
    return slot;
}
const std::string& wait_process_timeout_ms() {
    static const std::string slot = show_u64(30000ULL);
    return slot;
}
const std::string& wait_process_interval_ms() {
    static const std::string slot = show_u64(300ULL);
    return slot;
}
const std::string& session_history_limit() {
    static const std::string slot = show_u64(20ULL);
    return slot;
}
const std::string& log_list_limit() {
    static const std::string slot = show_u64(30ULL);
    return slot;
}
const std::string& resume_reboot_delay_sec() {
    static const std::string slot = show_u64(3ULL);
    return slot;
}
const std::string& web_tree_max() {
    static const std::string slot = show_u64(300ULL);
    return slot;
}
const std::string& web_click_index() {
    static const std::string slot = show_u64(0ULL);
    return slot;
}
const std::string& web_scroll_amount() {
    static const std::string slot = show_u64(500ULL);
    return slot;
}
const std::string& web_wait_timeout_ms() {
    static const std::string slot = show_u64(15000ULL);
    return slot;
}
const std::string& web_wait_interval_ms() {
    static const std::string slot = show_u64(200ULL);
    return slot;
}
const std::string& web_stream_port() {
    static const std::string slot = show_u64(18910ULL);
    return slot;
}
const std::string& web_stream_fps() {
    static const std::string slot = show_u64(10ULL);
    return slot;
}
const std::string& web_stream_quality() {
    static const std::string slot = show_u64(65ULL);
    return slot;
}
const std::string& mobile_wifi_port() {
    static const std::string slot = show_u64(5555ULL);
    return slot;
}
const std::string& mobile_ui_max_elements() {
    static const std::string slot = show_u64(150ULL);
    return slot;
}
const std::string& mobile_swipe_duration_ms() {
    static const std::string slot = show_u64(300ULL);
    return slot;
}
const std::string& mobile_ocr_max_scrolls() {
    static const std::string slot = show_u64(20ULL);
    return slot;
}
const std::string& mobile_notifications_limit() {
    static const std::string slot = show_u64(20ULL);
    return slot;
}
const std::string& view_serve_port() {
    static const std::string slot = show_u64(18900ULL);
    return slot;
}
const std::string& view_serve_fps() {
    static const std::string slot = show_u64(15ULL);
    return slot;
}
const std::string& view_serve_quality() {
    static const std::string slot = show_u64(50ULL);
    return slot;
}
const std::string& view_serve_scale() {
    static const std::string slot = display_f32(0.75f);
    return slot;
}
const std::string& view_open_remote_port() {
    static const std::string slot = show_u64(18900ULL);
    return slot;
}
const std::string& view_open_local_port() {
    static const std::string slot = show_u64(18900ULL);
    return slot;
}
const std::string& view_open_fps() {
    static const std::string slot = show_u64(15ULL);
    return slot;
}
const std::string& view_open_quality() {
    static const std::string slot = show_u64(50ULL);
    return slot;
}
const std::string& view_open_scale() {
    static const std::string slot = display_f32(0.75f);
    return slot;
}
const std::string& view_status_port() {
    static const std::string slot = show_u64(18900ULL);
    return slot;
}
const std::string& watch_start_interval_ms() {
    static const std::string slot = show_u64(350ULL);
    return slot;
}

}  // namespace tovak::cli::defaults
