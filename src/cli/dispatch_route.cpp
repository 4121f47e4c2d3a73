#include "cli/dispatch.h"
#include "cli/grammar_route.h"
#include "cli/overloaded.h"
#include "core/router/router.h"
#include "core/web/cdp.h"
#include "support/url_secrets.h"

namespace tovak::cli {

namespace {

// The plan only shows the address (and hands it to the light agent): without its secrets.
std::optional<std::string> masked_url(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    return mask_url_secrets(*url);
}

}  // namespace

Json dispatch_route(RouteCommand& cmd, session::LoadedSession& session) {
    return std::visit(
        Overloaded{
            [](RouteCommand::Plan& c) -> Json {
                return router::route_plan_to_json(
                    router::build_route_plan(router::mask_goal_secrets(c.goal), masked_url(c.url), c.follow, c.submit));
            },
            [&](RouteCommand::Prefetch& c) -> Json {
                const router::RoutePlan plan =
                    router::build_route_plan(router::mask_goal_secrets(c.goal), masked_url(c.url), c.follow, false);
                const auto [reachable, port] = web::check_cdp_port(c.port, session.data.web_cdp_port);
                Json prefetch =
                    router::run_route_prefetch(plan, reachable, port, c.prefetch_urls, c.light_cmd, c.prefetch_plan);
                return Json{{"plan", router::route_plan_to_json(plan)}, {"prefetch", std::move(prefetch)}};
            },
            [&](RouteCommand::Run& c) -> Json {
                router::RunOptions o;
                o.goal = c.goal;
                o.url = c.url;
                o.follow = c.follow;
                o.user_env = c.user_env;
                o.pass_env = c.pass_env;
                o.user = c.user;
                o.pass = c.pass;
                o.submit = c.submit;
                o.port = c.port;
                o.visible = c.visible;
                o.show_on_checkpoint = c.show_on_checkpoint;
                o.prefetch = c.prefetch;
                o.prefetch_urls = c.prefetch_urls;
                o.light_cmd = c.light_cmd;
                o.prefetch_plan = c.prefetch_plan;
                return router::run_route(o, session);
            },
        },
        cmd.value);
}

}  // namespace tovak::cli
