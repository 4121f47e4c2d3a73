// Preview bundles: the previews folder, recipes, capture and the latest bundle.
#include <system_error>

#include "backend/local_time.h"
#include "backend/user_env.h"
#include "core/preview/files.h"
#include "core/preview/preview.h"
#include "backend/records.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::preview {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// A non-negative integer member of an object; 0 when missing or of another kind.
uint64_t count_at(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return 0;
}

std::optional<uint64_t> handle_at(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

// The window whose accessibility tree goes into state.json: the captured
// window, else the foreground window.
std::optional<uint64_t> snapshot_window(const Json& shot, flows::Desktop& desktop) {
    if (shot.is_object() && shot.contains("window")) {
        if (auto h = handle_at(shot["window"], "hwnd")) return h;
    }
    try {
        if (auto w = desktop.foreground_window()) return w->hwnd;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

Json active_ui(std::optional<uint64_t> hwnd, flows::Desktop& desktop) {
    const auto& ui_tree = desktop.tiers().ui_tree;
    if (!hwnd || !ui_tree) return nullptr;
    flows::UiTreeQuery q;
    q.window.hwnd = hwnd;
    q.depth = 8;
    q.max_elements = 350;
    q.interactive_only = true;
    q.include_offscreen = false;
    try {
        return ui_tree(nullptr, q);
    } catch (const std::exception&) {
        return nullptr;  // a window without a readable tree still makes a bundle
    }
}

Json visible_windows(flows::Desktop& desktop) {
    Json out = Json::array();
    try {
        for (const WindowInfo& w : desktop.list_windows(std::nullopt, std::nullopt))
            out.push_back(win32::window_info_to_json(w));
    } catch (const std::exception&) {
        return Json::array();
    }
    return out;
}

}  // namespace

std::string previews_dir() {
    std::string dir;
    const auto env = win32::env_var("QUILLON_PREVIEW_DIR");
    if (env && !is_blank(*env)) {
        dir = std::string(trim_unicode(*env));
    } else {
        dir = path_text(to_path(win32::profile_folder().value_or(".")) / ".quillon" / "previews");
    }
    std::error_code ec;
    fs::create_directories(to_path(dir), ec);
    return dir;
}

Json preview_recipes() {
    return Json{{"protocol", kProtocol},
                {"recipes",
                 Json::array({
                     {{"id", "desktop_som"},
                      {"name", "Desktop Set-of-Mark Snapshot"},
                      {"description", "Full screen + annotated foreground UIA controls + visible window list JSON"}},
                     {{"id", "window_som"},
                      {"name", "Target Window Annotated Snapshot"},
                      {"description", "Cropped target window PNG with @eN boxes + full UI tree JSON"}},
                 })}};
}

std::string summary_text(const std::string& bundle_id, const std::string& recipe, size_t window_count,
                         uint64_t annotated_count, uint64_t width, uint64_t height) {
    return "# PC Preview Snapshot (`" + bundle_id + "`)\n\n- **Recipe**: `" + recipe +
           "`\n- **Visible Windows**: " + std::to_string(window_count) +
           "\n- **Annotated UI Controls**: " + std::to_string(annotated_count) + "\n- **Image**: `annotated.png` (" +
           std::to_string(width) + "x" + std::to_string(height) + ")\n";
}

namespace {

// The bundle `bundle_id` in its folder under `root`, which exists, and
// latest.json naming it; `shot_request` says what to capture.
Json write_bundle(const fs::path& root, const std::string& bundle_id, const std::string& recipe,
                  screen::ScreenshotRequest shot_request, session::LoadedSession& session, flows::Desktop& desktop) {
    const fs::path folder = root / to_path(bundle_id);
    const fs::path image = folder / "annotated.png";
    shot_request.output = path_text(image);
    shot_request.annotate = true;
    const Json shot = desktop.capture_screenshot(shot_request, session);

    const Json windows = visible_windows(desktop);
    const Json ui = active_ui(snapshot_window(shot, desktop), desktop);
    const std::string captured_at = local_time_text("%Y-%m-%dT%H:%M:%S", now_timestamp());
    write_json(folder / "state.json",
               Json{{"captured_at", captured_at}, {"recipe", recipe}, {"windows", windows}, {"active_ui", ui}});

    const Json size = shot.is_object() && shot.contains("image_size") ? shot["image_size"] : Json();
    const uint64_t annotated = count_at(shot, "annotated_count");
    const uint64_t file_size = count_at(shot, "file_size");
    const fs::path summary = folder / "SUMMARY.md";
    write_text(summary, summary_text(bundle_id, recipe, windows.size(), annotated, count_at(size, "width"),
                                     count_at(size, "height")));

    const fs::path manifest_path = folder / "manifest.json";
    write_json(manifest_path,
               Json{{"protocol", kProtocol},
                    {"bundle_id", bundle_id},
                    {"software", "pc"},
                    {"recipe", recipe},
                    {"created_at", captured_at},
                    {"artifacts", Json::array({
                                      {{"role", "image"},
                                       {"path", "annotated.png"},
                                       {"mime", "image/png"},
                                       {"bytes", file_size}},
                                      {{"role", "inspection"}, {"path", "state.json"}, {"mime", "application/json"}},
                                      {{"role", "summary"}, {"path", "SUMMARY.md"}, {"mime", "text/markdown"}},
                                  })}});

    const std::string bundle_dir = path_text(folder);
    write_json(root / "latest.json", Json{{"bundle_id", bundle_id}, {"_bundle_dir", bundle_dir}});

    return Json{{"protocol", kProtocol},
                {"bundle_id", bundle_id},
                {"_bundle_dir", bundle_dir},
                {"_manifest_path", path_text(manifest_path)},
                {"summary_path", path_text(summary)},
                {"image_path", path_text(image)},
                {"window_count", windows.size()},
                {"annotated_count", annotated}};
}

}  // namespace

Json preview_capture(const std::string& recipe, const std::optional<std::string>& window,
                     std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                     const std::optional<std::string>& output_dir, session::LoadedSession& session,
                     flows::Desktop& desktop) {
    const fs::path root = root_folder(output_dir);
    const std::string bundle_id = "bundle_" + folder_stamp();
    screen::ScreenshotRequest shot_request;
    shot_request.window = window;
    shot_request.hwnd = hwnd;
    shot_request.title = title;
    return fill_new_folder(root / to_path(bundle_id),
                           [&] { return write_bundle(root, bundle_id, recipe, shot_request, session, desktop); });
}

Json preview_capture(const std::string& recipe, const std::optional<std::string>& window,
                     std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                     const std::optional<std::string>& output_dir, session::LoadedSession& session) {
    return preview_capture(recipe, window, hwnd, title, output_dir, session, flows::live_desktop());
}

Json preview_latest(const std::optional<std::string>& output_dir) {
    const fs::path latest_path = root_folder(output_dir) / "latest.json";
    std::error_code ec;
    if (!fs::is_regular_file(latest_path, ec))
        throw Error("No preview snapshots captured yet. Run `preview capture` first.");
    const Json latest = read_json(latest_path);

    Json bundle_id = nullptr;
    std::string bundle_dir;
    if (latest.is_object()) {
        if (latest.contains("bundle_id")) bundle_id = latest["bundle_id"];
        if (latest.contains("_bundle_dir") && latest["_bundle_dir"].is_string())
            bundle_dir = latest["_bundle_dir"].get<std::string>();
    }
    const fs::path folder = to_path(bundle_dir);
    const fs::path manifest_path = folder / "manifest.json";
    Json manifest = read_json(manifest_path);
    return Json{{"protocol", kProtocol},
                {"bundle_id", std::move(bundle_id)},
                {"_bundle_dir", bundle_dir},
                {"_manifest_path", path_text(manifest_path)},
                {"summary_path", path_text(folder / "SUMMARY.md")},
                {"manifest", std::move(manifest)}};
}

}  // namespace tovak::preview
