#pragma once
// Preview bundles: a folder per snapshot of the desktop (annotated screenshot,
// state.json with the visible windows and the front window's UI tree,
// SUMMARY.md, manifest.json), the latest bundle, and diffs of two bundles.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/session/session.h"
#include "core/wait/desktop.h"
#include "support/image.h"
#include "support/json.h"

namespace tovak::preview {

inline constexpr const char* kProtocol = "preview-bundle/v1";

// QUILLON_PREVIEW_DIR (trimmed, when not blank), else .quillon/previews in the
// profile folder ("." for a profile that cannot be found). Created when
// missing; a failure to create it is left to the first write.
std::string previews_dir();

// {protocol, recipes: [{id, name, description}...]}.
Json preview_recipes();

// Captures a bundle into `output_dir` (else previews_dir()) and points
// latest.json at it; the result names the bundle and its files.
Json preview_capture(const std::string& recipe, const std::optional<std::string>& window,
                     std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                     const std::optional<std::string>& output_dir, session::LoadedSession& session,
                     flows::Desktop& desktop);
Json preview_capture(const std::string& recipe, const std::optional<std::string>& window,
                     std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                     const std::optional<std::string>& output_dir, session::LoadedSession& session);

// The bundle latest.json names, with its manifest. Throws "No preview
// snapshots captured yet. Run `preview capture` first." without latest.json.
Json preview_latest(const std::optional<std::string>& output_dir);

// Compares bundle B with the earlier bundle A: windows opened and closed (by
// handle), diff.png and the mean pixel difference; writes a diff folder and
// returns its manifest.
Json preview_diff(const std::string& bundle_a, const std::string& bundle_b,
                  const std::optional<std::string>& output_dir);

// --- pure parts ---

using WindowMap = std::map<uint64_t, std::string>;  // handle -> title

// The handles and titles of the "windows" array of a state.json object.
WindowMap window_map(const Json& state);
// {hwnd, title} of every entry of `from` whose handle is not in `other`.
Json windows_not_in(const WindowMap& from, const WindowMap& other);

struct PixelDiff {
    RgbaImage image;  // |a - b| per colour channel, alpha 255
    double mean_ratio = 0;  // rounded to five decimals
};
// B is scaled to A's size first when the sizes differ.
PixelDiff pixel_diff(const RgbaImage& a, const RgbaImage& b);

// The five-line Markdown summary of a bundle.
std::string summary_text(const std::string& bundle_id, const std::string& recipe, size_t window_count,
                         uint64_t annotated_count, uint64_t width, uint64_t height);

}  // namespace tovak::preview
