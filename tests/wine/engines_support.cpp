#include "engines_support.h"

#include <unistd.h>

#include <cstdio>

#include "json_output.h"

namespace tovak::test {

void EngineTest::TearDown() {
    for (auto& [title, app] : apps_) {
        run_wine(fixture_exe("fixture_console.exe"), {"--close-window", title});
        app->wait(30s);
    }
    apps_.clear();
    for (const std::string& line : split_lines(read_file(engine_log())))
        EXPECT_EQ(line.find("leak"), std::string::npos) << "reference leak: " << line;
    WineTest::TearDown();
}

std::string EngineTest::tovak_error(std::vector<std::string> args, const EnvOverrides& extra) {
    args.push_back("--json");
    ProcessResult r = tovak(args, extra);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    nlohmann::json doc = parse_output(r);
    EXPECT_EQ(doc.value("ok", true), false) << describe(r);
    return doc.value("error", std::string());
}

std::string EngineTest::dll_overrides_plus(const std::string& more) {
    auto it = wine_environment().find("WINEDLLOVERRIDES");
    std::string base = it == wine_environment().end() ? std::string() : it->second.value_or("");
    return base.empty() ? more : base + ";" + more;
}

FixtureWindow EngineTest::open_fixture(const std::string& name, int x, int y) {
    FixtureWindow w;
    w.title = name + " " + std::to_string(::getpid());
    w.log = FixtureLog(dir() / (name + ".log"));
    auto app = start_wine(fixture_exe("fixture_app.exe"), {"--title", w.title, "--log", to_wine_path(w.log.path()),
                                                        "--x", std::to_string(x), "--y", std::to_string(y),
                                                        "--controls", "extra"});
    apps_.emplace_back(w.title, std::move(app));
    EXPECT_TRUE(w.log.wait_for("ready", 60s)) << "no ready line; log:\n" << w.log.text();
    w.hwnd = w.log.hwnd();
    for (const std::string& line : w.log.lines()) {
        if (std::sscanf(line.c_str(), "move %d %d", &w.client_x, &w.client_y) == 2) break;
    }
    // in front, whatever ran before
    command_result(run_tovak({"window", "focus", w.title}));
    return w;
}

nlohmann::json element_where(const nlohmann::json& elements, const std::string& key, const std::string& value) {
    for (const auto& e : elements)
        if (e.is_object() && e.value(key, std::string()) == value) return e;
    return nullptr;
}

}  // namespace tovak::test
