#pragma once
// The OCR result cache (watch_cache.json in the user's .tovak folder): recent
// recognition results keyed by a fingerprint of the captured pixels and the
// captured rectangle, shared by the watch daemon and the OCR commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/screen.h"
#include "backend/records.h"
#include "support/image.h"

namespace tovak::watch {

struct CachedOcrEntry {
    std::string frame_hash;  // 16 lower-case hex digits
    Rect bounds;             // the captured rectangle
    std::string ocr_pass;    // "normal" or "dark_inverted_2x"
    std::vector<OcrLine> lines;
    uint64_t timestamp_ms = 0;
    double compute_ms = 0;
};

struct WatchCacheFile {
    uint32_t version = 1;
    uint64_t updated_epoch_ms = 0;
    std::optional<WindowInfo> active_window;
    uint64_t window_count = 0;
    std::vector<CachedOcrEntry> entries;  // newest first
};

constexpr uint64_t kCacheMaxAgeMs = 30000;
constexpr size_t kCacheMaxEntries = 4;

std::string watch_cache_path();
// Throws tovak::Error when the file cannot be read or is not a valid cache.
WatchCacheFile load_watch_cache();
// Writes the watch daemon's snapshot under the file's lock (merge_snapshot),
// so that entries another program stored since `superseded` was written stay.
// Throws tovak::Error.
void save_watch_cache(const WatchCacheFile& snapshot, const std::vector<CachedOcrEntry>& superseded);

// The compact file text, keys in record order.
std::string cache_to_text(const WatchCacheFile& file);
// Throws tovak::Error ("missing field `x`", "duplicate field `x`", type errors).
WatchCacheFile cache_from_text(std::string_view text);

// 64-bit FNV-1a over the size and about 8192 sampled pixels (R, G, B with the
// low two bits dropped), as 16 lower-case hex digits.
std::string frame_hash(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height);
inline std::string frame_hash(const win32::ScreenCapture& capture) {
    return frame_hash(capture.pixels, capture.width, capture.height);
}
// The fingerprint of the width x height area at (x, y) of an image full_width
// pixels wide, equal to frame_hash of that area copied out.
std::string frame_hash_crop(const std::vector<uint8_t>& pixels, uint32_t full_width, uint32_t x, uint32_t y,
                            uint32_t width, uint32_t height);

// The first fresh (age <= 30 s) entry for the fingerprint and exact bounds
// (and of the dark pass when `dark_required`), with its age; never fails.
std::optional<std::pair<CachedOcrEntry, uint64_t>> lookup_cached_ocr(const std::string& frame_hash, const Rect& bounds,
                                                                     bool dark_required);
// Puts the result at the front, dropping older results of the same frame and
// keeping 4 entries; problems are swallowed.
void store_cached_ocr(const std::string& frame_hash, const Rect& bounds, const std::string& ocr_pass,
                      const std::vector<OcrLine>& lines, double compute_ms,
                      const std::optional<WindowInfo>& active_window);

// The rules of the two above on a record in memory at a given time.
std::optional<std::pair<CachedOcrEntry, uint64_t>> find_cached(const WatchCacheFile& file,
                                                               const std::string& frame_hash, const Rect& bounds,
                                                               bool dark_required, uint64_t now_ms);
// The snapshot's window facts and entries into `file`: its entries in front,
// then the entries already there, less those of `superseded` (the writer's own
// previous snapshot) and those of a frame and bounds the snapshot has; 4 at most.
void merge_snapshot(WatchCacheFile& file, const WatchCacheFile& snapshot,
                    const std::vector<CachedOcrEntry>& superseded);
void insert_cached(WatchCacheFile& file, const std::string& frame_hash, const Rect& bounds,
                   const std::string& ocr_pass, const std::vector<OcrLine>& lines, double compute_ms,
                   const std::optional<WindowInfo>& active_window, uint64_t now_ms);

}  // namespace tovak::watch
