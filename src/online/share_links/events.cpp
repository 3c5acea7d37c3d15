/*
 * Counts one use of a share link in two independent ways: a usage event for telemetry and a POST
 * to the share service. count_share_event records the first on the caller's thread and hands the
 * second to a detached blocking task. That task runs post_share_event, which turns each failure
 * into a log line, so callers never learn whether the post arrived.
 */
#include "online/share_links/events.h"

#include "core/async/runtime.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/telemetry/recording.h"
#include "online/share_code.h"
#include "online/share_links/client.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = core::log::kShareLinksTarget;

// Capitalised names for the log; share_event_name gives the lowercase ones sent to the service.
std::string_view log_name(ShareEventKind kind) {
  switch (kind) {
    case ShareEventKind::Open: return "Open";
    case ShareEventKind::Install: return "Install";
    case ShareEventKind::Join: return "Join";
  }
  // Reached only by a value outside the enum, which is then treated as an open, as in the two
  // switches below.
  return "Open";
}

core::telemetry::UsageEvent usage_event(ShareEventKind kind) {
  switch (kind) {
    case ShareEventKind::Open: return core::telemetry::event::ShareOpened{};
    case ShareEventKind::Install: return core::telemetry::event::ShareInstalled{};
    case ShareEventKind::Join: return core::telemetry::event::ShareJoined{};
  }
  return core::telemetry::event::ShareOpened{};
}

}  // namespace

std::string_view share_event_name(ShareEventKind kind) {
  switch (kind) {
    case ShareEventKind::Open: return "open";
    case ShareEventKind::Install: return "install";
    case ShareEventKind::Join: return "join";
  }
  return "open";
}

void post_share_event(const ServiceApiClient& api, const std::string& code, ShareEventKind kind) {
  // The lambda is called on the spot, so that each early return ends up in one Status and is
  // logged in one place.
  const auto sent = [&]() -> core::Status {
    // Checked before the code becomes part of the request path.
    if (!is_share_code(code))
      return core::fail(core::CoreError::area("share_not_found", "This link doesn't exist, or it was removed."));
    if (!api.base)
      return core::fail(
          core::CoreError::area("share_unavailable", "Share links aren't available in this version of the launcher."));
    nlohmann::ordered_json body{{"kind", share_event_name(kind)}};
    auto answer =
        share_api_send(api.client, {"POST", *api.base + "/launcher/shares/" + code + "/events", {}, body.dump()},
                       ShareOperation::Event);
    if (!answer) return core::fail(std::move(answer.error()));
    return {};
  }();
  if (sent) return;
  // The error's own sentence for the share errors, the diagnostic otherwise.
  const auto* area = sent.error().get<core::AreaError>();
  core::log::info(kTarget, "share {}: {} not counted: {}", code, log_name(kind),
                  area ? area->said.english : sent.error().to_string());
}

void count_share_event(ShareLinks& links, const std::string& code, ShareEventKind kind) {
  // Without a telemetry object the usage event is skipped, but the post still goes out.
  if (links.telemetry) core::telemetry::record_usage_event(*links.telemetry, usage_event(kind));
  // The post blocks on the network: the blocking pool runs it, detached.
  core::async::spawn_blocking([api = links.api, code, kind] { post_share_event(api, code, kind); }).detach();  // finite
}

}  // namespace varu::online
