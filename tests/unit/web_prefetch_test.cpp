// The prefetched-tab cache: file format, normalisation, matching, ages, the
// writer's rule and the readiness report.
#include <gtest/gtest.h>

#include <set>

#include <filesystem>

#include "core/web/prefetch.h"
#include "env_guard.h"
#include "scratch_dir.h"
#include "support/error.h"

namespace tovak::web {
namespace {

using test::EnvGuard;
using test::ScratchDir;

constexpr uint64_t kNow = 10'000'000'000;

PrefetchedTabEntry tab_entry(uint16_t port, const std::string& id, const std::string& url, uint64_t ts) {
    auto [h, p] = normalize_prefetch_url(url);
    return PrefetchedTabEntry{port, id, url, h, p, ts};
}

TEST(PrefetchUrl, Normalisation) {
    const struct {
        const char* url;
        const char* host;
        const char* path;
    } cases[] = {
        {"  https://WWW.Host1:8080/Docs/?q=1#top  ", "host1:8080", "Docs"},
        {"host1", "host1", ""},
        {"HTTPS://host1/a", "https:", "/host1/a"},
        {"http://a.com//x//", "a.com", "/x"},
        {"https://b.com#frag/x", "b.com", ""},
        {"/docs", "", "docs"},
        {"https:///x", "", "x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_prefetch_url(c.url), std::make_pair(std::string(c.host), std::string(c.path))) << c.url;
    }
}

TEST(PrefetchMatch, PortAgePathAndLiveTab) {
    PrefetchCacheFile cache;
    cache.tabs = {tab_entry(9222, "T1", "https://site.com/docs", kNow - kPrefetchTabMaxAgeMs),
                  tab_entry(9222, "T2", "https://site.com/docs/intro", kNow - kPrefetchTabMaxAgeMs - 1),
                  tab_entry(9333, "T3", "https://site.com/", kNow),
                  tab_entry(9222, "T4", "https://other.com/", kNow + 5000)};
    std::vector<CdpTab> live{{"T1", "Docs", "https://www.site.com/docs/", "page", {}},
                             {"T2", "", "https://site.com/docs/intro", "page", {}},
                             {"T3", "", "https://site.com/", "page", {}},
                             {"T4", "", "https://other.com/anything/else", "page", {}}};
    auto hit = [&](const std::string& url, uint16_t port = 9222) {
        auto m = match_prefetched_tab(cache, port, url, live, kNow);
        return m ? m->first.id : std::string("-");
    };
    EXPECT_EQ(hit("https://www.site.com/docs/intro"), "T1");  // exactly 1,800,000 ms old passes
    EXPECT_EQ(hit("site.com/docs/intro/part"), "T1");
    EXPECT_EQ(hit("site.com"), "T1");
    EXPECT_EQ(hit("site.com/doc"), "-");
    EXPECT_EQ(hit("site.com/docs2"), "-");
    EXPECT_EQ(hit("https://site.com/", 9333), "T3");
    EXPECT_EQ(hit("other.com/anything"), "T4");  // a future time counts as age 0
    EXPECT_EQ(hit("/docs"), "-");
    // The newest (front) match wins; a closed one is skipped.
    cache.tabs.insert(cache.tabs.begin(), tab_entry(9222, "T0", "https://site.com/", kNow));
    EXPECT_EQ(hit("site.com/docs"), "T1");
    cache.tabs.front().target_id = "T1";
    EXPECT_EQ(match_prefetched_tab(cache, 9222, "site.com/docs", live, kNow)->second.requested_url, "https://site.com/");
}

// A recorded tab shows what was asked only while its own address still
// agrees with the request: one that went elsewhere since is passed over, and
// an older record whose tab still shows the page is taken instead.
TEST(PrefetchMatch, ATabThatWentElsewhereIsPassedOver) {
    PrefetchCacheFile cache;
    cache.tabs = {tab_entry(9222, "NEW", "https://site.com/docs", kNow), tab_entry(9222, "OLD", "https://site.com/docs", kNow - 1)};
    const struct {
        const char* new_tab_now;
        const char* request;
        const char* taken;
    } cases[] = {
        {"https://site.com/docs/", "site.com/docs", "NEW"},               // the same page, written otherwise
        {"https://www.site.com/docs/intro?x=1", "site.com/docs", "NEW"},  // further down the same path
        {"https://site.com/login?next=/docs", "site.com/docs", "OLD"},
        {"https://elsewhere.com/docs", "site.com/docs", "OLD"},
        {"about:blank", "site.com/docs", "OLD"},
        {"https://site.com/docs2", "site.com/docs", "OLD"},
        {"https://site.com/", "site.com", "NEW"},                          // a request for the whole site
    };
    for (const auto& c : cases) {
        const std::vector<CdpTab> live{{"NEW", "", c.new_tab_now, "page", {}},
                                       {"OLD", "", "https://site.com/docs", "page", {}}};
        const auto m = match_prefetched_tab(cache, 9222, c.request, live, kNow);
        EXPECT_EQ(m ? m->first.id : "-", c.taken) << c.new_tab_now;
    }
    const std::vector<CdpTab> both_moved{{"NEW", "", "https://site.com/login", "page", {}},
                                         {"OLD", "", "https://site.com/account", "page", {}}};
    EXPECT_FALSE(match_prefetched_tab(cache, 9222, "site.com/docs", both_moved, kNow).has_value());
}

TEST(PrefetchPage, SamePageTakesSchemeHostPortPathAndQuery) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://h:8080/p.html?id=1", "http://h:8080/p.html?id=1#top", true},
        {"http://h/", "http://h", true},
        {"HTTP://H.example/p", "http://h.example/p", true},
        {"http://h:80/p", "http://h/p", true},
        {"https://h:443/p", "https://h/p", true},
        {"http://h/p?x", "http://h?x", false},
        {"http://h/p.html?id=1", "http://h/p.html?id=2", false},
        {"http://h/p.html", "http://h/p.html?id=1", false},
        {"http://h/", "http://h/p.html", false},
        {"http://h/docs", "https://h/docs", false},
        {"http://h/docs", "http://h/docs/", false},
        {"http://h/Docs", "http://h/docs", false},
        {"http://h:8080/p", "http://h/p", false},
        {"http://www.h/p", "http://h/p", false},
        {"h/p", "h/p", false},  // no scheme: no page to compare
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_page(c.a, c.b), c.same) << c.a << " ~ " << c.b;
        EXPECT_EQ(same_page(c.b, c.a), c.same) << c.b << " ~ " << c.a;
    }
}

// A tab stands in for opening a URL only while it shows that very page; an
// older record whose tab does is taken instead.
TEST(PrefetchPage, OnlyATabShowingThePageAskedFor) {
    PrefetchCacheFile cache;
    cache.tabs = {tab_entry(9222, "NEW", "http://h/p.html?id=1", kNow),
                  tab_entry(9222, "OLD", "http://h/p.html?id=2", kNow - 1)};
    const std::vector<CdpTab> live{{"NEW", "", "http://h/p.html?id=1", "page", {}},
                                   {"OLD", "", "http://h/p.html?id=2", "page", {}}};
    const struct {
        const char* request;
        const char* taken;
    } cases[] = {
        {"http://h/p.html?id=1#part", "NEW"}, {"http://h/p.html?id=2", "OLD"}, {"http://h/p.html?id=3", "-"},
        {"http://h/p.html", "-"},             {"http://h/", "-"},               {"http://h", "-"},
        {"https://h/p.html?id=1", "-"},       {"h/p.html?id=1", "-"},
    };
    for (const auto& c : cases) {
        const auto m = match_prefetched_page(cache, 9222, c.request, live, kNow);
        EXPECT_EQ(m ? m->first.id : "-", c.taken) << c.request;
    }
}

TEST(PrefetchStatus, AgesAndLiveTabs) {
    PrefetchCacheFile cache;
    cache.tabs = {tab_entry(9222, "T1", "https://a.com/x", kNow - 1000), tab_entry(9222, "GONE", "https://b.com", kNow),
                  tab_entry(1, "T1", "https://a.com/x", kNow)};
    cache.http_contexts = {{"https://h1", "H1", 200, 10, kNow - kPrefetchHttpReportAgeMs},
                           {"https://h2", "H2", 404, 5, kNow - kPrefetchHttpReportAgeMs - 1}};
    const std::vector<CdpTab> live{{"T1", "Now", "https://a.com/y", "page", {}}};
    const Json s = prefetch_status_of(cache, 9222, live, kNow);
    EXPECT_EQ(s["tabs"], Json::parse(R"([{"target_id":"T1","requested_url":"https://a.com/x",
        "current_url":"https://a.com/y","title":"Now","age_ms":1000}])"));
    ASSERT_EQ(s["http_contexts"].size(), 1u);
    EXPECT_EQ(s["http_contexts"][0]["url"], "https://h1");
    EXPECT_EQ(prefetch_status_of(cache, 9222, {}, kNow)["tabs"], Json::array());
}

TEST(PrefetchRecord, DropsExpiredAndSameKeyKeepsTwenty) {
    PrefetchCacheFile cache;
    cache.version = 7;
    cache.tabs = {tab_entry(1, "old", "a.com", kNow - kPrefetchTabMaxAgeMs - 1), tab_entry(1, "same", "b.com", kNow)};
    cache.http_contexts = {{"u", "", 200, 1, 0}};  // expired, but the other list is left alone
    add_tab_record(cache, 2, "same", "c.com/x/", kNow + 1);
    EXPECT_EQ(cache.version, 1u);
    ASSERT_EQ(cache.tabs.size(), 1u);
    EXPECT_EQ(cache.tabs[0], (PrefetchedTabEntry{2, "same", "c.com/x/", "c.com", "x", kNow + 1}));
    EXPECT_EQ(cache.http_contexts.size(), 1u);
    for (int i = 0; i < 21; ++i) add_tab_record(cache, 2, "t" + std::to_string(i), "d.com", kNow + 2 + i);
    ASSERT_EQ(cache.tabs.size(), 20u);
    EXPECT_EQ(cache.tabs.front().target_id, "t20");
    EXPECT_EQ(cache.tabs.back().target_id, "t1");
    add_http_record(cache, "u", "T", 200, 9, kNow);
    EXPECT_EQ(cache.http_contexts, (std::vector<PrefetchedHttpEntry>{{"u", "T", 200, 9, kNow}}));
}

TEST(PrefetchFile, TextFormAndInvalidFiles) {
    PrefetchCacheFile cache;
    cache.tabs = {PrefetchedTabEntry{9222, "T", "https://x/", "x", "", 5}};
    const std::string text = prefetch_cache_to_text(cache);
    EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"tabs\": [\n    {\n      \"port\": 9222,\n      \"target_id\": \"T\",\n"
                    "      \"requested_url\": \"https://x/\",\n      \"norm_host\": \"x\",\n      \"norm_path\": \"\",\n"
                    "      \"timestamp_ms\": 5\n    }\n  ],\n  \"http_contexts\": []\n}");
    EXPECT_EQ(prefetch_cache_from_text(text), cache);
    EXPECT_EQ(prefetch_cache_from_text("[1]"), PrefetchCacheFile{});
    EXPECT_EQ(prefetch_cache_from_text(R"({"version":1,"tabs":[[1,"a","b","c","d",2]],"x":0})").tabs.size(), 1u);
    for (const char* bad : {"", "{}", R"({"tabs":[]})", "\xEF\xBB\xBF{\"version\":1}", R"({"version":1,"version":1})",
                            R"({"version":-1})", R"({"version":1.5})", R"({"version":1} x)",
                            R"({"version":1,"tabs":[{"port":70000,"target_id":"a","requested_url":"b","norm_host":"c","norm_path":"d","timestamp_ms":1}]})",
                            R"({"version":1,"http_contexts":[{"url":"a","title":"b","http_status":200,"bytes_sampled":1}]})"}) {
        EXPECT_THROW(prefetch_cache_from_text(bad), Error) << bad;
    }
}

TEST(PrefetchFile, PathSaveAndLoad) {
    ScratchDir dir;
    EnvGuard env;
    env.set("TOVAK_PREFETCH_CACHE_PATH", "   ");
    env.set("HOME", dir.path().string());
    EXPECT_EQ(prefetch_cache_path(), (dir.path() / ".tovak" / "prefetch_cache.json").string());
    env.unset("HOME");
    env.set("USERPROFILE", (dir.path() / "up").string());
    EXPECT_EQ(prefetch_cache_path(), (dir.path() / "up" / ".tovak" / "prefetch_cache.json").string());
    env.unset("USERPROFILE");
    std::filesystem::create_directories(dir.path() / "tmp");
    env.set("TMPDIR", (dir.path() / "tmp").string());
    EXPECT_EQ(prefetch_cache_path(), (dir.path() / "tmp" / ".tovak" / "prefetch_cache.json").string());

    const std::string file = dir.file("sub/cache.json");
    env.set("TOVAK_PREFETCH_CACHE_PATH", file);
    EXPECT_EQ(load_prefetch_cache(), PrefetchCacheFile{});
    record_prefetched_tab(9222, "T1", "https://a.com/p");
    record_prefetched_tab(9222, "  ", "https://a.com/p");  // blank key: nothing recorded
    record_prefetched_http("https://h", "Title", 200, 42);
    const PrefetchCacheFile loaded = load_prefetch_cache();
    ASSERT_EQ(loaded.tabs.size(), 1u);
    EXPECT_EQ(loaded.tabs[0].norm_host, "a.com");
    ASSERT_EQ(loaded.http_contexts.size(), 1u);
    EXPECT_EQ(loaded.http_contexts[0].bytes_sampled, 42u);
    const std::vector<CdpTab> live{{"T1", "t", "https://a.com/p", "page", {}}};
    EXPECT_EQ(find_prefetched_tab(9222, "a.com/p/q", live)->first.id, "T1");
    // No temporary file is left behind: the cache and its lock.
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path() / "sub")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"cache.json", "cache.json.lock"}));

    test::write_bytes(file, "\xEF\xBB\xBF" + prefetch_cache_to_text(loaded));
    EXPECT_EQ(load_prefetch_cache(), PrefetchCacheFile{});
}

}  // namespace
}  // namespace tovak::web
