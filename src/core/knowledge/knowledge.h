#pragma once
// The per-application knowledge file (knowledge.json in the user's .tovak
// folder): learned OCR preferences, known popups, shortcut recipes, learned
// click points and notes, one entry per short application key.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tovak::knowledge {

struct PopupRule {
    std::string title_contains;
    std::string dismiss_key;

    bool operator==(const PopupRule&) const = default;
};

struct CachedCoord {
    int32_t x = 0;
    int32_t y = 0;
    std::string resolution;  // "{width}x{height}" of the captured area
    uint64_t hit_count = 0;
    uint64_t updated_epoch_ms = 0;

    bool operator==(const CachedCoord&) const = default;
};

struct AppKnowledgeEntry {
    std::string app;
    bool prefer_dark_ocr = false;
    std::vector<PopupRule> known_popups;
    std::map<std::string, std::vector<std::string>> shortcuts;
    std::map<std::string, CachedCoord> cached_coords;  // "{query}@{resolution}"
    std::map<std::string, std::string> notes;
    uint64_t updated_epoch_ms = 0;

    bool operator==(const AppKnowledgeEntry&) const = default;
};

struct KnowledgeStore {
    uint32_t version = 1;
    std::map<std::string, AppKnowledgeEntry> apps;  // byte order of the keys
};

// ---- Files of the .tovak folder (paths.cpp) ----

// `env_override` when it is set, valid Unicode and not blank (used untrimmed);
// else HOME (even empty), else USERPROFILE, else the temporary folder, joined
// with ".tovak" and `file_name`.
std::string tovak_file_path(const char* env_override, const char* file_name);
// The .tovak folder itself, found as above (not created).
std::string tovak_folder();
// Steps of a whole-file replacement, for the callers' own messages.
enum class ReplaceStep { done, create_folder, write_temp, rename };
struct ReplaceOutcome {
    ReplaceStep failed = ReplaceStep::done;
    std::string os_error;  // "... (os error N)" of the failed step
    std::string where;     // the folder, temporary file or target concerned
};
// Creates the parent folders, then replaces the file whole
// (win32::try_replace_file).
ReplaceOutcome replace_file_whole(const std::string& path, std::string_view bytes);

// Unix milliseconds of the system clock; 0 before 1970.
uint64_t now_epoch_ms();

// ---- The store (store.cpp) ----

std::string knowledge_path();
// A fresh entry for an app key.
AppKnowledgeEntry fresh_entry(const std::string& app);
// The file's text: two-space indented, members in record order, maps in key order.
std::string store_to_text(const KnowledgeStore& store);
// An entry as the commands print it (the file's members, keys sorted).
Json entry_to_json(const AppKnowledgeEntry& entry);
// Throws tovak::Error when the text is not a valid store.
KnowledgeStore store_from_text(std::string_view text);
// Never fails: a missing, unreadable or invalid file gives the empty store.
KnowledgeStore load_store();
// Changes the store under its lock, starting from what the file holds now, so
// that overlapping runs keep each other's updates; `change` returns false to
// write nothing. Content that cannot be read is kept beside the file first.
// Throws "Failed to create knowledge dir {}" or "Failed to write {}".
void update_store(const std::function<bool(KnowledgeStore&)>& change);

// ---- App keys and learned OCR preferences (app_keys.cpp) ----

std::string normalize_app_name(std::string_view name);
std::optional<std::string> app_key(const std::optional<std::string>& process_name,
                                   const std::optional<std::string>& window_title);
bool prefers_dark_ocr(const std::optional<std::string>& process_name, const std::optional<std::string>& window_title);
// Records a text found by OCR; never fails (a failed save is dropped).
void record_ocr_hit(const std::optional<std::string>& process_name, const std::optional<std::string>& window_title,
                    const std::string& query, const std::string& pass, int32_t x, int32_t y, int32_t width,
                    int32_t height);
// The same on a store in memory with a given time; false when no key came out
// (then the store is untouched).
bool apply_ocr_hit(KnowledgeStore& store, const std::optional<std::string>& process_name,
                   const std::optional<std::string>& window_title, const std::string& query, const std::string& pass,
                   int32_t x, int32_t y, int32_t width, int32_t height, uint64_t now_ms);

// ---- The `knowledge` commands (commands.cpp) ----

// {apps, count, path}: every entry in key order. Never fails; writes nothing.
Json knowledge_list();
// {app, entry, found, path} for the app's key. Never fails; writes nothing.
Json knowledge_get(const std::string& app);
// Sets the given hints on the app's entry (created when missing), stamps and
// saves it: {app, entry, path}. `prefer_dark` false switches a learned
// preference off. Throws the save's error.
Json knowledge_set(const std::string& app, std::optional<bool> prefer_dark, const std::optional<std::string>& popup_title,
                   const std::optional<std::string>& popup_key, const std::optional<std::string>& shortcut,
                   const std::optional<std::string>& note);
// Removes the app's entry, or every entry without an app, and saves:
// {cleared, path, removed}. Throws the save's error.
Json knowledge_clear(const std::optional<std::string>& app);

// The `set` changes on a store in memory at a given time; returns the entry.
const AppKnowledgeEntry& apply_set(KnowledgeStore& store, const std::string& key, std::optional<bool> prefer_dark,
                                   const std::optional<std::string>& popup_title,
                                   const std::optional<std::string>& popup_key,
                                   const std::optional<std::string>& shortcut, const std::optional<std::string>& note,
                                   uint64_t now_ms);

}  // namespace tovak::knowledge
