// The prefetched-tab cache file and `web tabs`.
#include <filesystem>
#include <limits>
#include <system_error>

#include "backend/files.h"
#include "backend/user_env.h"
#include "core/web/prefetch.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

[[noreturn]] void invalid(const std::string& what) { throw Error(what); }

template <class T>
T read_uint(const Json& v, const char* name) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u <= std::numeric_limits<T>::max()) return static_cast<T>(u);
    }
    invalid("invalid value: " + v.dump() + ", expected " + name);
}

std::string read_text(const Json& v) {
    if (!v.is_string()) throw_json_type_error(v, "a string");
    return v.get<std::string>();
}

// The values of a record's fields in order, from its object or array form.
std::vector<const Json*> fields(const Json& v, const char* record, const std::vector<const char*>& names,
                                size_t required) {
    std::vector<const Json*> out(names.size(), nullptr);
    if (v.is_array()) {
        if (v.size() < required || v.size() > names.size()) {
            invalid("invalid length " + std::to_string(v.size()) + ", expected " + record);
        }
        for (size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
        return out;
    }
    if (!v.is_object()) invalid(std::string("invalid type, expected ") + record);
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = v.find(names[i]);
        if (it != v.end()) {
            out[i] = &*it;
        } else if (i < required) {
            invalid(std::string("missing field `") + names[i] + "`");
        }
    }
    return out;
}

PrefetchedTabEntry tab_entry(const Json& v) {
    const auto f = fields(v, "struct PrefetchedTabEntry",
                          {"port", "target_id", "requested_url", "norm_host", "norm_path", "timestamp_ms"}, 6);
    return PrefetchedTabEntry{read_uint<uint16_t>(*f[0], "u16"), read_text(*f[1]), read_text(*f[2]),
                              read_text(*f[3]),                  read_text(*f[4]), read_uint<uint64_t>(*f[5], "u64")};
}

PrefetchedHttpEntry http_entry(const Json& v) {
    const auto f =
        fields(v, "struct PrefetchedHttpEntry", {"url", "title", "http_status", "bytes_sampled", "timestamp_ms"}, 5);
    return PrefetchedHttpEntry{read_text(*f[0]), read_text(*f[1]), read_uint<uint16_t>(*f[2], "u16"),
                               read_uint<uint64_t>(*f[3], "u64"), read_uint<uint64_t>(*f[4], "u64")};
}

template <class Entry, class Read>
std::vector<Entry> entries(const Json* v, Read read) {
    std::vector<Entry> out;
    if (!v) return out;
    if (!v->is_array()) invalid("invalid type, expected a sequence");
    for (const auto& item : *v) out.push_back(read(item));
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Path agreement: equal, either empty, or one lies below the other.
bool paths_agree(const std::string& requested, const std::string& recorded) {
    if (requested.empty() || recorded.empty() || requested == recorded) return true;
    return starts_with(recorded, requested + "/") || starts_with(requested, recorded + "/");
}

const CdpTab* live_tab(const std::vector<CdpTab>& tabs, const std::string& id) {
    for (const auto& t : tabs)
        if (t.id == id) return &t;
    return nullptr;
}

std::optional<std::string> env_text(const char* name) { return win32::env_var(name); }

}  // namespace

std::string prefetch_cache_path() {
    if (auto p = env_text("TOVAK_PREFETCH_CACHE_PATH"); p && !is_blank(*p)) return *p;
    fs::path base;
    if (auto home = env_text("HOME")) {
        base = to_path(*home);
    } else if (auto profile = env_text("USERPROFILE")) {
        base = to_path(*profile);
    } else {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
    }
    return path_text(base / ".tovak" / "prefetch_cache.json");
}

PrefetchCacheFile prefetch_cache_from_text(std::string_view text) {
    const Json root = parse_json_strict(text);
    const auto f = fields(root, "struct PrefetchCacheFile", {"version", "tabs", "http_contexts"}, 1);
    PrefetchCacheFile cache;
    cache.version = read_uint<uint32_t>(*f[0], "u32");
    cache.tabs = entries<PrefetchedTabEntry>(f[1], tab_entry);
    cache.http_contexts = entries<PrefetchedHttpEntry>(f[2], http_entry);
    return cache;
}

std::string prefetch_cache_to_text(const PrefetchCacheFile& cache) {
    OrderedJson tabs = OrderedJson::array();
    for (const auto& t : cache.tabs) {
        OrderedJson e;
        e["port"] = t.port;
        e["target_id"] = t.target_id;
        e["requested_url"] = t.requested_url;
        e["norm_host"] = t.norm_host;
        e["norm_path"] = t.norm_path;
        e["timestamp_ms"] = t.timestamp_ms;
        tabs.push_back(std::move(e));
    }
    OrderedJson http = OrderedJson::array();
    for (const auto& h : cache.http_contexts) {
        OrderedJson e;
        e["url"] = h.url;
        e["title"] = h.title;
        e["http_status"] = h.http_status;
        e["bytes_sampled"] = h.bytes_sampled;
        e["timestamp_ms"] = h.timestamp_ms;
        http.push_back(std::move(e));
    }
    OrderedJson root;
    root["version"] = cache.version;
    root["tabs"] = std::move(tabs);
    root["http_contexts"] = std::move(http);
    return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

PrefetchCacheFile load_prefetch_cache() {
    try {
        const std::optional<std::string> text = win32::read_file_if_exists(prefetch_cache_path());
        if (!text || !is_valid_utf8(*text)) return {};
        return prefetch_cache_from_text(*text);
    } catch (const std::exception&) {
        return {};
    }
}

void save_prefetch_cache(const PrefetchCacheFile& cache) {
    const fs::path target = to_path(prefetch_cache_path());
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw Error(ec.message());
    }
    // Each save writes a temporary file of its own, so worker threads never share one.
    const win32::ReplaceOutcome r = win32::try_replace_file(path_text(target), prefetch_cache_to_text(cache));
    if (r.failed != win32::ReplaceStep::done) throw Error(r.os_error);
}

std::pair<std::string, std::string> normalize_prefetch_url(const std::string& url) {
    std::string_view s = trim_unicode(url);
    if (starts_with(s, "https://")) {
        s.remove_prefix(8);
    } else if (starts_with(s, "http://")) {
        s.remove_prefix(7);
    }
    s = s.substr(0, s.find_first_of("?#"));
    const size_t slash = s.find('/');
    const std::string_view host_part = s.substr(0, slash);
    std::string_view path_part = slash == std::string_view::npos ? std::string_view{} : s.substr(slash + 1);
    std::string host = to_lower_unicode(trim_unicode(host_part));
    if (starts_with(host, "www.")) host.erase(0, 4);
    while (!path_part.empty() && path_part.back() == '/') path_part.remove_suffix(1);
    return {host, std::string(path_part)};
}

uint64_t now_epoch_ms() {
    const Timestamp t = now_timestamp();
    if (t.seconds < 0) return 0;
    return static_cast<uint64_t>(t.seconds) * 1000 + t.nanos / 1'000'000;
}

uint64_t entry_age_ms(uint64_t now_ms, uint64_t timestamp_ms) { return now_ms > timestamp_ms ? now_ms - timestamp_ms : 0; }

void add_tab_record(PrefetchCacheFile& cache, uint16_t port, const std::string& target_id, const std::string& url,
                    uint64_t now_ms) {
    cache.version = 1;
    auto [host, path] = normalize_prefetch_url(url);
    std::vector<PrefetchedTabEntry> kept{PrefetchedTabEntry{port, target_id, url, host, path, now_ms}};
    for (auto& e : cache.tabs) {
        if (entry_age_ms(now_ms, e.timestamp_ms) > kPrefetchTabMaxAgeMs || e.target_id == target_id) continue;
        if (kept.size() < kPrefetchListLimit) kept.push_back(std::move(e));
    }
    cache.tabs = std::move(kept);
}

void add_http_record(PrefetchCacheFile& cache, const std::string& url, const std::string& title, uint16_t http_status,
                     uint64_t bytes_sampled, uint64_t now_ms) {
    cache.version = 1;
    std::vector<PrefetchedHttpEntry> kept{PrefetchedHttpEntry{url, title, http_status, bytes_sampled, now_ms}};
    for (auto& e : cache.http_contexts) {
        if (entry_age_ms(now_ms, e.timestamp_ms) > kPrefetchTabMaxAgeMs || e.url == url) continue;
        if (kept.size() < kPrefetchListLimit) kept.push_back(std::move(e));
    }
    cache.http_contexts = std::move(kept);
}

namespace {

// Adds a record under the file's lock, so that overlapping runs and worker
// threads keep each other's records. A cache only saves work: failures are dropped.
void update_prefetch_cache(const std::function<void(PrefetchCacheFile&)>& add) {
    try {
        const fs::path target = to_path(prefetch_cache_path());
        std::error_code ec;
        if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
        win32::update_parsed<PrefetchCacheFile>(
            path_text(target),
            [](const std::string& text) -> std::optional<PrefetchCacheFile> {
                if (!is_valid_utf8(text)) return std::nullopt;
                return prefetch_cache_from_text(text);
            },
            [&](PrefetchCacheFile& cache) {
                add(cache);
                return true;
            },
            prefetch_cache_to_text);
    } catch (const std::exception&) {
    }
}

}  // namespace

void record_prefetched_tab(uint16_t port, const std::string& target_id, const std::string& url) {
    if (is_blank(target_id) || is_blank(url)) return;
    const uint64_t now = now_epoch_ms();
    update_prefetch_cache([&](PrefetchCacheFile& cache) { add_tab_record(cache, port, target_id, url, now); });
}

void record_prefetched_http(const std::string& url, const std::string& title, uint16_t http_status,
                            uint64_t bytes_sampled) {
    if (is_blank(url)) return;
    const uint64_t now = now_epoch_ms();
    update_prefetch_cache(
        [&](PrefetchCacheFile& cache) { add_http_record(cache, url, title, http_status, bytes_sampled, now); });
}

namespace {

// The first live recorded tab for the URL whose current address `shows` accepts.
template <class Shows>
std::optional<std::pair<CdpTab, PrefetchedTabEntry>> first_recorded_tab(const PrefetchCacheFile& cache, uint16_t port,
                                                                        const std::string& url,
                                                                        const std::vector<CdpTab>& live_tabs,
                                                                        uint64_t now_ms, Shows shows) {
    const auto [host, path] = normalize_prefetch_url(url);
    if (host.empty()) return std::nullopt;
    for (const auto& e : cache.tabs) {
        if (e.port != port || entry_age_ms(now_ms, e.timestamp_ms) > kPrefetchTabMaxAgeMs) continue;
        if (e.norm_host != host || !paths_agree(path, e.norm_path)) continue;
        const CdpTab* tab = live_tab(live_tabs, e.target_id);
        // A tab that has since gone elsewhere (a link followed, a login
        // page) does not show what was asked: it is passed over like a
        // closed one.
        if (tab && shows(tab->url)) return std::make_pair(*tab, e);
    }
    return std::nullopt;
}

// An address cut into what names a page: lower-cased scheme and authority
// (without the scheme's default port), the path ("/" when empty) and the
// query; the fragment is left out. None without a scheme.
std::optional<std::string> page_key(const std::string& url) {
    std::string_view s = trim_unicode(url);
    s = s.substr(0, s.find('#'));
    const size_t colon = s.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string scheme = to_lower_unicode(s.substr(0, colon));
    std::string_view rest = s.substr(colon + 3);
    const size_t end = rest.find_first_of("/?");
    std::string authority = to_lower_unicode(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    const std::string default_port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
    if (!default_port.empty() && authority.size() > default_port.size() && authority.ends_with(default_port)) {
        authority.resize(authority.size() - default_port.size());
    }
    std::string tail(rest);
    if (tail.empty() || tail.front() == '?') tail.insert(0, "/");
    return scheme + "://" + authority + tail;
}

}  // namespace

bool same_page(const std::string& a, const std::string& b) {
    const auto ka = page_key(a);
    return ka && ka == page_key(b);
}

std::optional<std::pair<CdpTab, PrefetchedTabEntry>> match_prefetched_tab(const PrefetchCacheFile& cache,
                                                                          uint16_t port, const std::string& url,
                                                                          const std::vector<CdpTab>& live_tabs,
                                                                          uint64_t now_ms) {
    const auto [host, path] = normalize_prefetch_url(url);
    return first_recorded_tab(cache, port, url, live_tabs, now_ms, [&](const std::string& now_url) {
        const auto [now_host, now_path] = normalize_prefetch_url(now_url);
        return now_host == host && paths_agree(path, now_path);
    });
}

std::optional<std::pair<CdpTab, PrefetchedTabEntry>> match_prefetched_page(const PrefetchCacheFile& cache,
                                                                           uint16_t port, const std::string& url,
                                                                           const std::vector<CdpTab>& live_tabs,
                                                                           uint64_t now_ms) {
    return first_recorded_tab(cache, port, url, live_tabs, now_ms,
                              [&](const std::string& now_url) { return same_page(now_url, url); });
}

std::optional<std::pair<CdpTab, PrefetchedTabEntry>> find_prefetched_page(uint16_t port, const std::string& url,
                                                                          const std::vector<CdpTab>& live_tabs) {
    if (normalize_prefetch_url(url).first.empty()) return std::nullopt;
    return match_prefetched_page(load_prefetch_cache(), port, url, live_tabs, now_epoch_ms());
}

std::optional<std::pair<CdpTab, PrefetchedTabEntry>> find_prefetched_tab(uint16_t port, const std::string& url,
                                                                         const std::vector<CdpTab>& live_tabs) {
    if (normalize_prefetch_url(url).first.empty()) return std::nullopt;
    const uint64_t now = now_epoch_ms();
    return match_prefetched_tab(load_prefetch_cache(), port, url, live_tabs, now);
}

Json prefetch_status_of(const PrefetchCacheFile& cache, uint16_t port, const std::vector<CdpTab>& live_tabs,
                        uint64_t now_ms) {
    Json tabs = Json::array();
    for (const auto& e : cache.tabs) {
        const uint64_t age = entry_age_ms(now_ms, e.timestamp_ms);
        if (e.port != port || age > kPrefetchTabMaxAgeMs) continue;
        const CdpTab* tab = live_tab(live_tabs, e.target_id);
        if (!tab) continue;
        tabs.push_back(Json{{"target_id", e.target_id},
                            {"requested_url", e.requested_url},
                            {"current_url", tab->url},
                            {"title", tab->title},
                            {"age_ms", age}});
    }
    Json http = Json::array();
    for (const auto& e : cache.http_contexts) {
        const uint64_t age = entry_age_ms(now_ms, e.timestamp_ms);
        if (age > kPrefetchHttpReportAgeMs) continue;
        http.push_back(Json{{"url", e.url},
                            {"title", e.title},
                            {"http_status", e.http_status},
                            {"bytes_sampled", e.bytes_sampled},
                            {"age_ms", age}});
    }
    return Json{{"tabs", std::move(tabs)}, {"http_contexts", std::move(http)}};
}

Json prefetch_status(uint16_t port, const std::vector<CdpTab>& live_tabs) {
    const uint64_t now = now_epoch_ms();
    return prefetch_status_of(load_prefetch_cache(), port, live_tabs, now);
}

Json tabs_report(std::optional<uint16_t> port_option, std::optional<uint16_t> saved_port) {
    const uint16_t port = resolve_cdp_port(port_option, saved_port);
    const auto tabs = list_page_tabs(port);
    return Json{{"port", port},
                {"count", tabs.size()},
                {"tabs", cdp_tabs_to_json(tabs)},
                {"prefetched_ready", prefetch_status(port, tabs)}};
}

}  // namespace tovak::web
