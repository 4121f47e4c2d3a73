// The UI Automation source of screenshot annotations.
#include "core/screen/screenshot.h"
#include "core/ui/commands.h"

namespace tovak::screen {

namespace {

class UiTreeSource : public ElementSource {
public:
    // The window's interactive elements, bound as the session's @eN refs.
    Json interactive_elements(session::LoadedSession& session, uint64_t hwnd) override {
        Json tree = ui::ui_tree(ui::system_desktop(), &session, std::nullopt, hwnd, std::nullopt, std::nullopt,
                                std::nullopt, {8, 350, true, false});
        auto it = tree.find("elements");
        return it != tree.end() && it->is_array() ? *it : Json::array();
    }
};

}  // namespace

ElementSource& ui_element_source() {
    static UiTreeSource source;
    return source;
}

}  // namespace tovak::screen
