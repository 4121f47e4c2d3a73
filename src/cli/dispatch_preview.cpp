#include "cli/dispatch.h"
#include "cli/grammar_preview.h"
#include "cli/overloaded.h"
#include "core/preview/preview.h"

namespace tovak::cli {

Json dispatch_preview(PreviewCommand& cmd, session::LoadedSession& session) {
    return std::visit(Overloaded{
                          [&](const PreviewCommand::Recipes&) { return preview::preview_recipes(); },
                          [&](const PreviewCommand::Capture& c) {
                              return preview::preview_capture(c.recipe, c.window, c.hwnd, c.title, c.output_dir,
                                                              session);
                          },
                          [&](const PreviewCommand::Latest& c) { return preview::preview_latest(c.output_dir); },
                          [&](const PreviewCommand::Diff& c) {
                              return preview::preview_diff(c.bundle_a, c.bundle_b, c.output_dir);
                          },
                      },
                      cmd.value);
}

}  // namespace tovak::cli
