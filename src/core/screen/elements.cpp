// The UI Automation source of screenshot annotations.
#include "core/screen/screenshot.h"
#include "support/error.h"

namespace tovak::screen {

namespace {

class UiTreeSource : public ElementSource {
public:
    // Until the accessibility tree is wired in, annotation finds no elements.
    Json interactive_elements(session::LoadedSession&, uint64_t) override {
        throw Error("UI Automation is not available in this build");
    }
};

}  // namespace

ElementSource& ui_element_source() {
    static UiTreeSource source;
    return source;
}

}  // namespace tovak::screen
