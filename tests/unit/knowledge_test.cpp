// App keys, the knowledge file format and the learned OCR preferences.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/files.h"
#include "core/knowledge/knowledge.h"
#include "support/error.h"
#include "env_guard.h"
#include "scratch_dir.h"

namespace tovak::knowledge {
namespace {

using test::EnvGuard;
using test::ScratchDir;

TEST(AppKeys, NormalizesProcessNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Notepad.EXE  ", "notepad"},
        {"GIMP-2.10.exe", "gimp"},
        {"7-Zip", "7-zip"},        // the character after "-" is no digit
        {"-2app", "-2app"},        // a leading "-" never cuts
        {"foo-bar-2", "foo-bar-2"},  // only the first "-" counts
        {"app-", "app-"},
        {".exe", ""},
        {"a.exe.exe", "a.exe"},     // dropped once
        {"ÉDITEUR.exe", "éditeur"},  // full Unicode lower-casing
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_app_name(in), want) << in;
}

TEST(AppKeys, PicksKeyFromProcessThenTitle) {
    using O = std::optional<std::string>;
    struct Case {
        O process, title, want;
    };
    const std::vector<Case> cases = {
        {"Audacity.exe", "anything - Notepad", "audacity"},
        {"   ", "Untitled - GNU Image Manipulation Program", "gimp"},
        {std::nullopt, "project - vscode - Google Chrome", "vscode"},  // earlier table row wins
        {std::nullopt, "Knowledge Base - Notepad", "edge"},            // "knowledge" holds "edge"
        {std::nullopt, "notes.txt - Notepad", "notepad"},
        {std::nullopt, "report \xE2\x80\x94 Writer", "writer"},        // em dash
        {std::nullopt, "draft \xE2\x80\x93 Calc.EXE ", "calc"},       // en dash, then normalised
        {std::nullopt, std::string(33, 'a'), std::nullopt},            // no dash, over 32 bytes
        {std::nullopt, "Something -", std::nullopt},                   // ends with a dash
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app_key(c.process, c.title), c.want) << c.title.value_or("<none>");
}

AppKnowledgeEntry sample_entry() {
    AppKnowledgeEntry e = fresh_entry("notepad");
    e.prefer_dark_ocr = true;
    e.known_popups = {{"Save changes?", "escape"}, {"Ünïcode \"q\"\t", "alt+n"}};
    e.shortcuts = {{"save", {"ctrl+s"}}, {"close", {"ctrl+w", "enter"}}};
    e.cached_coords = {{"save@1920x1080", {-5, 7, "1920x1080", 3, 1700000000123}}};
    e.notes = {{"b", "line\nbreak\x01"}, {"a", "x"}};
    e.updated_epoch_ms = 18446744073709551615ULL;
    return e;
}

TEST(KnowledgeStore, WritesTheDocumentedLayoutAndReadsItBack) {
    KnowledgeStore store;
    store.apps["notepad"] = sample_entry();
    store.apps["empty"] = fresh_entry("empty");
    const std::string text = store_to_text(store);
    const std::string empty_entry =
        "    \"empty\": {\n"
        "      \"app\": \"empty\",\n"
        "      \"prefer_dark_ocr\": false,\n"
        "      \"known_popups\": [],\n"
        "      \"shortcuts\": {},\n"
        "      \"cached_coords\": {},\n"
        "      \"notes\": {},\n"
        "      \"updated_epoch_ms\": 0\n"
        "    },\n";
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"apps\": {\n" + empty_entry + "    \"notepad\": {\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"b\": \"line\\nbreak\\u0001\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"title_contains\": \"Ünïcode \\\"q\\\"\\t\""), std::string::npos);
    EXPECT_NE(text.find("\"x\": -5,\n          \"y\": 7,\n          \"resolution\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"a\": \"x\""), text.find("\"b\": "));  // maps in key order
    EXPECT_EQ(text.back(), '}');

    const KnowledgeStore back = store_from_text(text);
    EXPECT_EQ(back.version, 1u);
    EXPECT_EQ(back.apps, store.apps);
}

TEST(KnowledgeStore, RejectsInvalidDocuments) {
    const std::vector<std::string> bad = {
        "",
        "{\"apps\":{}}",                                             // no version
        "{\"version\":-1}",
        "{\"version\":4294967296}",
        "{\"version\":1.0}",                                         // fraction
        "{\"version\":1,\"version\":1}",
        "{\"version\":1} x",
        "{\"version\":1,\"apps\":{\"a\":{}}}",                       // entry without app
        "{\"version\":1,\"apps\":{\"a\":{\"app\":\"a\",\"known_popups\":[{\"title_contains\":\"t\"}]}}}",
        "{\"version\":1,\"apps\":{\"a\":{\"app\":\"a\",\"cached_coords\":{\"k\":{\"x\":1,\"y\":2,"
        "\"resolution\":\"1x1\",\"updated_epoch_ms\":0}}}}}",        // coordinate without hit_count
        "{\"version\":1,\"apps\":{\"a\":{\"app\":\"a\",\"cached_coords\":{\"k\":{\"x\":2147483648,\"y\":2,"
        "\"resolution\":\"1x1\",\"hit_count\":1,\"updated_epoch_ms\":0}}}}}",
        "{\"version\":1,\"apps\":{\"a\":{\"app\":\"a\",\"prefer_dark_ocr\":1}}}",
        "{\"version\":1,\"apps\":{\"a\":{\"app\":\"a\",\"notes\":{\"k\":\"\xff\"}}}}",  // not UTF-8
    };
    for (const auto& text : bad) EXPECT_THROW(store_from_text(text), Error) << text;

    const KnowledgeStore seven = store_from_text("{\"version\":7}");
    EXPECT_EQ(seven.version, 7u);
    EXPECT_TRUE(seven.apps.empty());
    const KnowledgeStore extra = store_from_text(
        "{\"extra\":[1],\"apps\":{\"a\":{\"app\":\"a\",\"unknown\":{\"z\":1}}},\"version\":1}");
    ASSERT_EQ(extra.apps.size(), 1u);
    EXPECT_EQ(extra.apps.at("a"), fresh_entry("a"));
    EXPECT_EQ(store_to_text(extra).find("unknown"), std::string::npos);
}

TEST(KnowledgeStore, PathFollowsOverrideThenHome) {
    EnvGuard env;
    env.set("HOME", "/h");
    env.set("TOVAK_KNOWLEDGE_PATH", "   ");
    EXPECT_EQ(knowledge_path(), "/h/.tovak/knowledge.json");
    env.set("TOVAK_KNOWLEDGE_PATH", " /kb.json");
    EXPECT_EQ(knowledge_path(), " /kb.json");
    env.unset("TOVAK_KNOWLEDGE_PATH");
    env.set("HOME", "");
    env.set("USERPROFILE", "/profile");
    EXPECT_EQ(knowledge_path(), ".tovak/knowledge.json");
    env.unset("HOME");
    EXPECT_EQ(knowledge_path(), "/profile/.tovak/knowledge.json");

    // The whole name stays in the temporary file's: kb, kb.dat and kb.json never share one.
    EXPECT_EQ(win32::temp_sibling("/a/knowledge.json", 1234), "/a/knowledge.json.tmp.1234");
    EXPECT_EQ(win32::temp_sibling("/a/kb", 7), "/a/kb.tmp.7");
    EXPECT_EQ(win32::temp_sibling("/a/kb.dat", 7), "/a/kb.dat.tmp.7");
    EXPECT_EQ(win32::temp_sibling("/a/.kb", 7), "/a/.kb.tmp.7");
}

TEST(KnowledgeStore, SavesWholeFileThroughTempSiblingAndLoadsInvalidAsEmpty) {
    ScratchDir dir;
    EnvGuard env;
    const std::string path = dir.file("deep/er/knowledge.json");
    env.set("TOVAK_KNOWLEDGE_PATH", path);
    EXPECT_EQ(load_store().version, 1u);  // missing file
    EXPECT_TRUE(load_store().apps.empty());

    KnowledgeStore store;
    store.apps["notepad"] = sample_entry();
    const auto put = [](const KnowledgeStore& s) {
        update_store([&](KnowledgeStore& file) {
            file = s;
            return true;
        });
    };
    put(store);  // creates the folder chain
    EXPECT_EQ(test::read_bytes(path), store_to_text(store));
    EXPECT_EQ(load_store().apps, store.apps);
    for (const auto& f : std::filesystem::directory_iterator(dir.file("deep/er")))
        EXPECT_TRUE(f.path().filename() == "knowledge.json" || f.path().filename() == "knowledge.json.lock")
            << f.path();  // no temporary file left

    test::write_bytes(path, "{\"version\":1,\"apps\":{\"x\":{\"notes\":{}}}}");
    EXPECT_TRUE(load_store().apps.empty());

    // A file where the folder should be fails with the documented text.
    env.set("TOVAK_KNOWLEDGE_PATH", dir.file("file_not_folder/k.json"));
    test::write_bytes(dir.file("file_not_folder"), "x");
    try {
        put(store);
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Failed to create knowledge dir " + dir.file("file_not_folder"));
        EXPECT_EQ(e.chain().size(), 2u);
    }
}

TEST(KnowledgeLearning, RecordsHitsAndDarkPreference) {
    KnowledgeStore store;
    // No key: nothing happens.
    EXPECT_FALSE(apply_ocr_hit(store, std::nullopt, std::nullopt, "Save", "dark_inverted_2x", 1, 2, 10, 10, 5));
    EXPECT_TRUE(store.apps.empty());

    EXPECT_TRUE(apply_ocr_hit(store, "notepad.exe", std::nullopt, "", "normal", 1, 2, 0, 0, 100));
    EXPECT_EQ(store.apps.at("notepad").updated_epoch_ms, 100u);
    EXPECT_FALSE(store.apps.at("notepad").prefer_dark_ocr);
    EXPECT_TRUE(store.apps.at("notepad").cached_coords.empty());

    apply_ocr_hit(store, "notepad.exe", std::nullopt, "  Save ", "normal", 10, 20, 800, 600, 200);
    apply_ocr_hit(store, "notepad.exe", std::nullopt, "save", "dark_inverted_2x", 11, 21, 800, 600, 300);
    apply_ocr_hit(store, "notepad.exe", std::nullopt, "SAVE", "normal", 5, 6, 1024, 768, 400);
    apply_ocr_hit(store, "notepad.exe", std::nullopt, "save", "normal", 5, 6, -3, 768, 500);  // no coordinate
    const AppKnowledgeEntry& e = store.apps.at("notepad");
    EXPECT_TRUE(e.prefer_dark_ocr);  // a later normal hit never switches it off
    ASSERT_EQ(e.cached_coords.size(), 2u);
    EXPECT_EQ(e.cached_coords.at("save@800x600"), (CachedCoord{11, 21, "800x600", 2, 300}));
    EXPECT_EQ(e.cached_coords.at("save@1024x768"), (CachedCoord{5, 6, "1024x768", 1, 400}));
    EXPECT_EQ(e.updated_epoch_ms, 500u);
}

TEST(KnowledgeLearning, RecordAndPreferThroughTheFile) {
    ScratchDir dir;
    EnvGuard env;
    env.set("TOVAK_KNOWLEDGE_PATH", dir.file("k.json"));
    EXPECT_FALSE(prefers_dark_ocr("gimp.exe", std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(dir.file("k.json")));  // asking writes nothing
    record_ocr_hit(std::nullopt, std::nullopt, "x", "dark_inverted_2x", 1, 1, 1, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("k.json")));
    record_ocr_hit("GIMP-2.10.exe", "whatever", "Layers", "dark_inverted_2x", 3, 4, 100, 50);
    EXPECT_TRUE(prefers_dark_ocr("gimp", std::nullopt));
    EXPECT_TRUE(prefers_dark_ocr(std::nullopt, "Untitled - GIMP"));
    EXPECT_FALSE(prefers_dark_ocr("notepad", std::nullopt));
    EXPECT_EQ(load_store().apps.at("gimp").cached_coords.at("layers@100x50").x, 3);
}

// ---- the knowledge commands ----

TEST(KnowledgeSet, AppliesEachHintByItsRule) {
    using O = std::optional<std::string>;
    KnowledgeStore store;
    store.version = 7;
    const AppKnowledgeEntry& fresh = apply_set(store, "gimp", std::nullopt, O(), O(), O(), O(), 42);
    EXPECT_EQ(store.version, 1u);
    EXPECT_EQ(fresh.app, "gimp");
    EXPECT_FALSE(fresh.prefer_dark_ocr);
    EXPECT_EQ(fresh.updated_epoch_ms, 42u);  // stamped even when nothing else changed

    apply_set(store, "gimp", true, "Save changes?", O(), " export = ctrl+shift+e , ,alt+f4 ", "  theme = dark = yes ",
              50);
    apply_set(store, "gimp", std::nullopt, "SAVE CHANGES?", "escape", "empty=", "no equals sign", 60);
    apply_set(store, "gimp", std::nullopt, "Save changes? ", "n", "no equals sign", O(), 70);
    apply_set(store, "gimp", std::nullopt, O(), "escape", O(), O(), 80);  // a key without a title: nothing
    const AppKnowledgeEntry& e = store.apps.at("gimp");
    EXPECT_TRUE(e.prefer_dark_ocr);
    EXPECT_EQ(e.known_popups, (std::vector<PopupRule>{{"Save changes?", "enter"}, {"Save changes? ", "n"}}));
    EXPECT_EQ(e.shortcuts, (std::map<std::string, std::vector<std::string>>{{"export", {"ctrl+shift+e", "alt+f4"}},
                                                                            {"empty", {}}}));
    EXPECT_EQ(e.notes, (std::map<std::string, std::string>{{"theme", "dark = yes"}}));
    EXPECT_EQ(e.updated_epoch_ms, 80u);

    // The only way to undo a learned dark preference.
    apply_set(store, "gimp", false, O(), O(), O(), O(), 90);
    EXPECT_FALSE(store.apps.at("gimp").prefer_dark_ocr);
}

TEST(KnowledgeCommands, ListGetSetClearThroughTheFile) {
    ScratchDir dir;
    EnvGuard env;
    const std::string path = dir.file("kb/knowledge.json");
    env.set("TOVAK_KNOWLEDGE_PATH", path);

    EXPECT_EQ(knowledge_list(), (Json{{"apps", Json::array()}, {"count", 0}, {"path", path}}));
    EXPECT_EQ(knowledge_get("GIMP-2.10.exe"), (Json{{"app", "gimp"}, {"entry", nullptr}, {"found", false}, {"path", path}}));
    EXPECT_FALSE(std::filesystem::exists(path));  // reading writes nothing

    // Learned by OCR, switched off by hand, and the file says so.
    record_ocr_hit("gimp.exe", std::nullopt, "Layers", "dark_inverted_2x", 3, 4, 100, 50);
    ASSERT_TRUE(prefers_dark_ocr("gimp.exe", std::nullopt));
    Json set = knowledge_set("GIMP.exe", false, std::nullopt, std::nullopt, std::nullopt, "owner=me");
    EXPECT_EQ(set["app"], "gimp");
    EXPECT_EQ(set["entry"]["prefer_dark_ocr"], false);
    EXPECT_EQ(set["entry"]["cached_coords"]["layers@100x50"]["x"], 3);  // what was learned stays
    EXPECT_FALSE(prefers_dark_ocr("gimp.exe", std::nullopt));
    EXPECT_EQ(knowledge_get("gimp")["entry"], set["entry"]);

    knowledge_set("Notepad", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    Json list = knowledge_list();
    EXPECT_EQ(list["count"], 2);
    EXPECT_EQ(list["apps"][0]["app"], "gimp");
    EXPECT_EQ(list["apps"][1]["app"], "notepad");

    // "ALL" as an app is an app key, not every app.
    EXPECT_EQ(knowledge_clear("ALL"), (Json{{"cleared", "ALL"}, {"path", path}, {"removed", false}}));
    EXPECT_EQ(knowledge_clear("notepad.EXE"), (Json{{"cleared", "notepad.EXE"}, {"path", path}, {"removed", true}}));
    EXPECT_EQ(knowledge_clear(std::nullopt), (Json{{"cleared", "ALL"}, {"path", path}, {"removed", true}}));
    EXPECT_EQ(knowledge_clear(std::nullopt)["removed"], false);
    EXPECT_EQ(load_store().apps.size(), 0u);
    for (const auto& f : std::filesystem::directory_iterator(dir.file("kb")))  // replaced whole, no temporary left
        EXPECT_TRUE(f.path().filename() == "knowledge.json" || f.path().filename() == "knowledge.json.lock")
            << f.path();

    // A store that cannot be saved fails set and clear with the save's error.
    test::write_bytes(dir.file("blocker"), "x");
    env.set("TOVAK_KNOWLEDGE_PATH", dir.file("blocker/knowledge.json"));
    for (auto* run : {+[] { knowledge_set("a", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt); },
                      +[] { knowledge_clear(std::nullopt); }}) {
        try {
            run();
            ADD_FAILURE() << "expected an error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "Failed to create knowledge dir " + dir.file("blocker"));
        }
    }
}

}  // namespace
}  // namespace tovak::knowledge
