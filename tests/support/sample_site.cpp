#include "sample_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "json_output.h"
#include "text.h"

namespace tovak::test {

namespace {

using Json = nlohmann::json;

// What `route prefetch` reads of a page at most.
constexpr size_t kSampleLimit = 32768;

const std::string kPage =
    "<html><head><title> Loopback\n  Page </title></head><body>" + std::string(3000, 'p') + "</body></html>";

// `pieces` chunks of `size` bytes each, then the last chunk.
std::string chunked(int pieces, size_t size) {
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    std::string out;
    for (int i = 0; i < pieces; ++i) out += line + std::string(size, 'c') + "\r\n";
    return out + "0\r\n\r\n";
}

struct Case {
    const char* path;
    // Null for a failed worker.
    const char* title;
    size_t bytes;
};

const Case kCases[] = {
    {"/page", "Loopback Page", kPage.size()},
    {"/moved", "Loopback Page", kPage.size()},      // 302 to /page
    {"/large", "Large", kSampleLimit},              // 100 000 bytes with a length
    {"/chunked", "", kSampleLimit},                 // 12 chunks of 3000 bytes
    {"/stalled", "Stalled", 118},                   // no length, then silence
    {"/missing", nullptr, 0},                       // 404
    {"/closed", nullptr, 0},                        // nothing listens
};

}  // namespace

SampleSite::SampleSite() : closed_port_(free_loopback_port()) {
    server_.set("/page", HttpReply{200, kPage, "text/html"});
    server_.set("/moved", HttpReply{302, "", "text/html", false, {{"Location", "/page"}}});
    server_.set("/large", HttpReply{200, "<title>Large</title>" + std::string(100000 - 20, 'l'), "text/html"});
    server_.set("/chunked",
                HttpReply{200, chunked(12, 3000), "text/html", true, {{"Transfer-Encoding", "chunked"}}});
    server_.set("/stalled", HttpReply{200, "<title>Stalled</title>" + std::string(96, 's'), "text/html", true});
}

std::vector<std::string> SampleSite::prefetch_args() const {
    std::vector<std::string> args{"route", "prefetch", "prefetch some pages for the goal at hand"};
    for (const Case& c : kCases) {
        args.push_back("--prefetch-url");
        args.push_back(std::string(c.path) == "/closed" ? "http://127.0.0.1:" + std::to_string(closed_port_) + c.path
                                                        : server_.url(c.path));
    }
    return args;
}

EnvOverrides SampleSite::prefetch_env() const {
    // No browser answers on the DevTools port: explicit addresses are fetched, not opened.
    return {{"TOVAK_CDP_PORT", std::to_string(free_loopback_port())}};
}

void SampleSite::expect_results(const ProcessResult& run, const std::filesystem::path& cache_file) const {
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const Json out = parse_output(run);
    const Json& results = out["prefetch"]["results"];
    const std::vector<std::string> args = prefetch_args();
    ASSERT_EQ(results.size(), std::size(kCases)) << results.dump(1);
    const Json cache = Json::parse(read_file(cache_file), nullptr, false);
    ASSERT_TRUE(cache.is_object()) << cache_file;
    const Json& records = cache["http_contexts"];

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        const std::string& url = args[4 + 2 * i];
        const Json& r = results[i];
        SCOPED_TRACE(c.path);
        EXPECT_EQ(r["kind"], "http_context_fetch");
        EXPECT_EQ(r["target"], url);
        const Json& outcome = r["outcome"];
        const auto record = std::find_if(records.begin(), records.end(), [&](const Json& e) { return e["url"] == url; });
        if (!c.title) {
            EXPECT_EQ(outcome, (Json{{"ok", false}, {"skipped", true}, {"reason", "Prefetch HTTP GET failed for " + url}}));
            EXPECT_EQ(record, records.end()) << "a failed fetch was recorded";
            continue;
        }
        // The target as given, not the address a redirect ended at.
        const Json expected{{"url", url}, {"http_status", 200}, {"title", c.title}, {"bytes_sampled", c.bytes},
                            {"focus_stolen", false}};
        EXPECT_EQ(outcome, (Json{{"ok", true}, {"result", expected}}));
        ASSERT_NE(record, records.end()) << cache.dump(1);
        EXPECT_EQ((*record)["title"], std::string(c.title));
        EXPECT_EQ((*record)["http_status"], 200);
        EXPECT_EQ((*record)["bytes_sampled"], c.bytes);
    }
}

}  // namespace tovak::test
