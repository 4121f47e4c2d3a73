#include "session_file.h"

#include <sstream>

#include "text.h"

namespace tovak::test {

nlohmann::json read_session_file(const std::filesystem::path& session_file) {
    nlohmann::json record = nlohmann::json::parse(read_file(session_file));
    for (const char* key : {"ui_refs", "ocr_refs", "web_refs", "mobile_refs", "history"}) {
        auto it = record.find(key);
        if (it == record.end() || !it->is_string()) continue;
        const std::string text = read_file(session_file.parent_path() / it->get<std::string>());
        if (std::string(key) != "history") {
            *it = nlohmann::json::parse(text);
            continue;
        }
        nlohmann::json entries = nlohmann::json::array();
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
        *it = std::move(entries);
    }
    record.erase("ref_counts");
    record.erase("part_bytes");
    return record;
}

}  // namespace tovak::test
