#pragma once
// Default texts of the numeric and truth-value options. Each accessor owns one
// slot, filled once per process from a typed constant by its display form
// ("300" for 300.0, "0.75" for 0.75f) and reused by every later grammar build.
#include <string>

namespace tovak::cli::defaults {

const std::string& window_dismiss_max_escapes();
const std::string& window_dismiss_delay_ms();
const std::string& screen_capture_scale();
const std::string& ocr_find_index();
const std::string& ui_tree_depth();
const std::string& ui_tree_max();
const std::string& ui_find_depth();
const std::string& ui_click_index();
const std::string& ui_type_index();
const std::string& ui_toggle_index();
const std::string& ui_scroll_clicks();
const std::string& mouse_move_duration_ms();
const std::string& mouse_click_count();
const std::string& mouse_click_duration_ms();
const std::string& mouse_drag_duration_ms();
const std::string& keyboard_press_interval_ms();
const std::string& keyboard_type_delay_ms();
const std::string& process_list_limit();
const std::string& process_run_timeout();
const std::string& process_run_detect_window_ms();
const std::string& app_search_limit();
const std::string& app_install_silent();
const std::string& app_install_timeout();
const std::string& app_update_silent();
const std::string& app_update_timeout();
const std::string& app_uninstall_silent();
const std::string& app_uninstall_timeout();
const std::string& wait_window_timeout_ms();
const std::string& wait_window_interval_ms();
const std::string& wait_ui_timeout_ms();
const std::string& wait_ui_interval_ms();
const std::string& wait_ocr_timeout_ms();
const std::string& wait_ocr_interval_ms();
const std::string& wait_process_timeout_ms();
const std::string& wait_process_interval_ms();
const std::string& session_history_limit();
const std::string& log_list_limit();
const std::string& resume_reboot_delay_sec();
const std::string& web_tree_max();
const std::string& web_click_index();
const std::string& web_scroll_amount();
const std::string& web_wait_timeout_ms();
const std::string& web_wait_interval_ms();
const std::string& web_stream_port();
const std::string& web_stream_fps();
const std::string& web_stream_quality();
const std::string& mobile_wifi_port();
const std::string& mobile_ui_max_elements();
const std::string& mobile_swipe_duration_ms();
const std::string& mobile_ocr_max_scrolls();
const std::string& mobile_notifications_limit();
const std::string& view_serve_port();
const std::string& view_serve_fps();
const std::string& view_serve_quality();
const std::string& view_serve_scale();
const std::string& view_open_remote_port();
const std::string& view_open_local_port();
const std::string& view_open_fps();
const std::string& view_open_quality();
const std::string& view_open_scale();
const std::string& view_status_port();
const std::string& watch_start_interval_ms();

}  // namespace tovak::cli::defaults
