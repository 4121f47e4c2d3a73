#pragma once
// The prefetched-tab cache: background tabs and HTTP samples that the task
// router recorded, shared between processes through one small JSON file that
// is replaced whole (no lock).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/web/cdp.h"
#include "support/json.h"

namespace tovak::web {

struct PrefetchedTabEntry {
    uint16_t port = 0;
    std::string target_id;
    std::string requested_url;
    std::string norm_host;
    std::string norm_path;
    uint64_t timestamp_ms = 0;
    bool operator==(const PrefetchedTabEntry&) const = default;
};

struct PrefetchedHttpEntry {
    std::string url;
    std::string title;
    uint16_t http_status = 0;
    uint64_t bytes_sampled = 0;
    uint64_t timestamp_ms = 0;
    bool operator==(const PrefetchedHttpEntry&) const = default;
};

struct PrefetchCacheFile {
    uint32_t version = 1;
    std::vector<PrefetchedTabEntry> tabs;            // newest first
    std::vector<PrefetchedHttpEntry> http_contexts;  // newest first
    bool operator==(const PrefetchCacheFile&) const = default;
};

constexpr uint64_t kPrefetchTabMaxAgeMs = 1'800'000;
constexpr uint64_t kPrefetchHttpReportAgeMs = 600'000;
constexpr size_t kPrefetchListLimit = 20;

// TOVAK_PREFETCH_CACHE_PATH (unless blank), else .tovak/prefetch_cache.json under
// HOME, else USERPROFILE, else the temporary folder.
std::string prefetch_cache_path();
// The file's record; throws tovak::Error naming what is wrong.
PrefetchCacheFile prefetch_cache_from_text(std::string_view text);
// Two-space indented, keys in record order, no final newline.
std::string prefetch_cache_to_text(const PrefetchCacheFile& cache);
// Never fails: a missing or invalid file gives the empty cache.
PrefetchCacheFile load_prefetch_cache();
// Through a sibling temporary file and a rename; the system's message on failure.
void save_prefetch_cache(const PrefetchCacheFile& cache);
// (host, path) for matching: scheme, query and fragment dropped, host lower-cased
// without "www.", path without trailing "/".
std::pair<std::string, std::string> normalize_prefetch_url(const std::string& url);
// Milliseconds since 1970 (0 before it).
uint64_t now_epoch_ms();
// Entry age: now minus its time, 0 for a time in the future.
uint64_t entry_age_ms(uint64_t now_ms, uint64_t timestamp_ms);

// Adds a record as a writer does (expired and same-key entries dropped, at most
// 20 kept) to the cache in memory.
void add_tab_record(PrefetchCacheFile& cache, uint16_t port, const std::string& target_id, const std::string& url,
                    uint64_t now_ms);
void add_http_record(PrefetchCacheFile& cache, const std::string& url, const std::string& title, uint16_t http_status,
                     uint64_t bytes_sampled, uint64_t now_ms);
// Load, add, save; blank keys record nothing and a failed save is ignored.
void record_prefetched_tab(uint16_t port, const std::string& target_id, const std::string& url);
void record_prefetched_http(const std::string& url, const std::string& title, uint16_t http_status,
                            uint64_t bytes_sampled);

// The live tab recorded for the URL on this port, with its entry.
std::optional<std::pair<CdpTab, PrefetchedTabEntry>> find_prefetched_tab(uint16_t port, const std::string& url,
                                                                         const std::vector<CdpTab>& live_tabs);
// The same on a cache already loaded (pure).
std::optional<std::pair<CdpTab, PrefetchedTabEntry>> match_prefetched_tab(const PrefetchCacheFile& cache,
                                                                          uint16_t port, const std::string& url,
                                                                          const std::vector<CdpTab>& live_tabs,
                                                                          uint64_t now_ms);
// Whether two addresses name the same page: scheme, host, port (a scheme's
// default port written or not), path ("/" when empty) and query alike; the
// fragment does not count. An address without a scheme names no page.
bool same_page(const std::string& a, const std::string& b);
// The live tab recorded for the URL on this port that shows exactly that page
// now (same_page), with its entry: a tab that may stand in for opening the URL.
std::optional<std::pair<CdpTab, PrefetchedTabEntry>> find_prefetched_page(uint16_t port, const std::string& url,
                                                                          const std::vector<CdpTab>& live_tabs);
// The same on a cache already loaded (pure).
std::optional<std::pair<CdpTab, PrefetchedTabEntry>> match_prefetched_page(const PrefetchCacheFile& cache,
                                                                           uint16_t port, const std::string& url,
                                                                           const std::vector<CdpTab>& live_tabs,
                                                                           uint64_t now_ms);
// {tabs, http_contexts} ready for use; never fails.
Json prefetch_status(uint16_t port, const std::vector<CdpTab>& live_tabs);
Json prefetch_status_of(const PrefetchCacheFile& cache, uint16_t port, const std::vector<CdpTab>& live_tabs,
                        uint64_t now_ms);
// `web tabs`.
Json tabs_report(std::optional<uint16_t> port, std::optional<uint16_t> saved_port);

}  // namespace tovak::web
