// The accessibility and OCR tiers wired into this build. An entry left empty
// makes its waits, batch steps and preview snapshot report that it is not
// available; assign the tier's operation here (one line each) to wire it in.
#include "core/wait/tiers.h"

namespace tovak::flows {

const Tiers& built_tiers() {
    static const Tiers tiers = [] {
        Tiers t;
        // t.ui_tree = ...;   ui::ui_tree
        // t.ui_find = ...;   ui::ui_find
        // t.ui_click = ...;  ui::ui_click
        // t.ui_type = ...;   ui::ui_type
        // t.ui_toggle = ...; win32_uia::toggle_element
        // t.ui_select = ...; win32_uia::select_item
        // t.ui_scroll = ...; ui::ui_scroll
        // t.ocr_read = ...;  ocr::ocr_read
        // t.ocr_find = ...;  ocr::ocr_find
        return t;
    }();
    return tiers;
}

}  // namespace tovak::flows
