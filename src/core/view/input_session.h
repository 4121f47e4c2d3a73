#pragma once
// What a viewer client's text messages do: the desktop operations behind a
// small interface (so tests can record them), the settings a config message
// changes, and the browser key identities mapped to our key names.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/view/viewer.h"
#include "support/json.h"

namespace tovak::view {

// The desktop operations a client may ask for. Each throws tovak::Error on failure.
class DesktopInput {
public:
    virtual ~DesktopInput() = default;
    virtual void type_text(const std::string& text) = 0;
    virtual void mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) = 0;
    virtual void key_down(const std::string& name) = 0;
    virtual void key_up(const std::string& name) = 0;
    virtual void mouse_move(int32_t x, int32_t y) = 0;
    virtual void mouse_down(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) = 0;
    virtual void mouse_up(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) = 0;
    virtual std::string clipboard_get() = 0;
    virtual void clipboard_set(const std::string& text) = 0;
};

// The real desktop (win32:: mouse, keyboard and clipboard).
DesktopInput& system_desktop_input();

// The desktop operations of a server's viewers, noting the keys and mouse
// buttons they hold down, so that a server that stops lets go of them: a
// viewer cut off mid-drag or mid-chord would leave them held on the desktop.
class HeldInput final : public DesktopInput {
public:
    explicit HeldInput(DesktopInput& inner) : inner_(inner) {}
    void type_text(const std::string& text) override;
    void mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) override;
    void key_down(const std::string& name) override;
    void key_up(const std::string& name) override;
    void mouse_move(int32_t x, int32_t y) override;
    void mouse_down(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) override;
    void mouse_up(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) override;
    std::string clipboard_get() override;
    void clipboard_set(const std::string& text) override;
    // Lets go of every button, then every key, still held, the last pressed
    // first; a failure to let go of one does not keep the others held.
    void release_all();

private:
    std::mutex mutex_;  // the viewers' sessions run on threads of their own
    DesktopInput& inner_;
    std::vector<std::string> keys_;     // held, in the order pressed
    std::vector<std::string> buttons_;
};

// Outcome of one client message.
struct MessageOutcome {
    enum class Reply { None, Pong, Clipboard, Error };
    Reply reply = Reply::None;
    std::string text;             // the compact JSON reply, when there is one
    std::string stderr_line;      // "[tovak view] <type> error: <message>\n" on failure
};

// Handles one text message of a client: runs the operation, updates the
// settings and the refresh flag, and says what to answer. Malformed and
// unknown messages do nothing.
MessageOutcome handle_client_message(std::string_view text, DesktopInput& input, ViewerSharedState& state);

// A point of the frame's grid as a desktop point: clamped into the captured
// area (so no client reaches past the display it is shown) and moved by the
// area's top-left corner. Unchanged while no frame has been published.
std::pair<int32_t, int32_t> frame_point_to_desktop(const FrameSlot& area, int32_t x, int32_t y);

// Applies the fields of a config message to the settings.
void apply_config(const Json& message, ViewerSettings& settings);

// The key name for a browser key event (`code` looked up first), or none.
std::optional<std::string> browser_code_to_key_name(const std::string& key, const std::optional<std::string>& code);

}  // namespace tovak::view
