#pragma once
// `web stream`: the viewer of one browser tab. Frames are the tab's own JPEG
// screenshots over DevTools, and the page's input goes back to the tab as
// DevTools input events. The network front is the desktop viewer's.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/view/input_session.h"
#include "core/view/viewer.h"
#include "core/web/cdp.h"
#include "support/json.h"

namespace tovak::view {

// The one DevTools session of the server: the frame grabs and the input of
// every connection go through it, one at a time.
struct SharedCdpSession {
    explicit SharedCdpSession(web::CdpSession s) : session(std::move(s)) {}
    std::mutex mutex;
    web::CdpSession session;
};

// One grab: the tab's CSS viewport and the JPEG the browser made of it.
struct CdpFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> jpeg;
};

// One DevTools input command.
struct CdpCommand {
    std::string method;
    Json params;
    bool operator==(const CdpCommand&) const = default;
};

// Where input commands go; throws tovak::Error when the command fails.
class CdpInput {
public:
    virtual ~CdpInput() = default;
    virtual void send(const CdpCommand& command) = 0;
};

// Input through the shared session (12 s per command, the reply discarded).
class SessionCdpInput final : public CdpInput {
public:
    explicit SessionCdpInput(std::shared_ptr<SharedCdpSession> cdp) : cdp_(std::move(cdp)) {}
    void send(const CdpCommand& command) override;

private:
    std::shared_ptr<SharedCdpSession> cdp_;
};

// Settings limits of this mode.
uint8_t clamp_cdp_fps(uint64_t fps);          // 2..20
uint8_t clamp_cdp_quality(uint64_t quality);  // 20..95

// The viewport of the size expression's value: `w` and `h` when they are
// non-negative integers (0 raised to 1), else 1280 and 800.
std::pair<uint32_t, uint32_t> viewport_from(const Json& value);
// The JPEG of a `Page.captureScreenshot` result. "CDP Page.captureScreenshot
// returned no data", "Failed to decode CDP JPEG base64".
std::vector<uint8_t> screenshot_jpeg(const Json& result);
// Viewport and screenshot, holding the session for both.
CdpFrame grab_cdp_frame(SharedCdpSession& cdp, uint8_t quality);

using CdpGrab = std::function<CdpFrame(uint8_t quality)>;

// One frame-thread cycle after the refresh flag was taken: grabs, and
// publishes when forced, changed or on the 12th grab since the last publish.
// Failed grabs are dropped and not counted. Returns true when published.
bool cdp_frame_cycle(const CdpGrab& grab, ViewerSharedState& state, bool forced, uint32_t& counter);
// The frame thread's body, paced by the fps setting until `stopping`.
void cdp_frame_thread(CdpGrab grab, ViewerSharedState& state);

// The Windows virtual-key code of a DOM `KeyboardEvent.key`, 0 when none.
uint32_t dom_key_to_vk(const std::string& key);
// The DevTools command for one client input message, or none when the
// message is not one of the seven input types or lacks what it needs.
std::optional<CdpCommand> cdp_input_command(const Json& message);
// Applies `fps` and `quality` of a config message in this mode's limits.
void apply_cdp_config(const Json& message, ViewerSettings& settings);
// Handles one text message of a client: pong, settings, or an input command.
// The refresh flag is set after everything but a ping. Nothing is printed.
MessageOutcome handle_cdp_message(std::string_view text, CdpInput& input, ViewerSharedState& state);

// The `/health` body of this mode.
Json cdp_health_document(ViewerSharedState& state, uint16_t cdp_port);
// The document `web stream` prints once it is ready to serve.
Json cdp_startup_document(uint16_t cdp_port, const web::CdpTab& tab, const std::string& bind, uint16_t port,
                          const ViewerSharedState& state, const std::optional<std::string>& token);

// `web stream`: picks the tab, connects, binds, publishes the first frame,
// prints the start-up document and serves until a stop request
// (serve_until_stop_request). Returns only by throwing.
[[noreturn]] void serve_cdp_live_viewer(uint16_t cdp_port, const std::optional<std::string>& tab_query,
                                        const std::string& bind, uint16_t port, uint8_t fps, uint8_t quality,
                                        const std::optional<std::string>& token, bool no_auth);

}  // namespace tovak::view
