/*
 * Builds a recipe from an instance, sends it to the share service and stores what is needed to
 * update the link later. `share_create` makes a new link and a fresh record; `share_push` starts
 * from the stored record, whose code and edit token address the existing link. Both build the
 * recipe first through `draft` and write the record last, so a failed build or request leaves the
 * stored record alone.
 */
#include "online/share_links/publish.h"

#include "content/content/open_target.h"
#include "content/share/draft.h"
#include "content/share/holders.h"
#include "content/share/spec.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/telemetry/recording.h"
#include "core/util/time.h"
#include "online/share_code.h"
#include "online/share_links/client.h"
#include "online/share_links/deletion.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = core::log::kShareLinksTarget;

// Opening the target can fail as well as building the recipe; either error is handed to the caller
// before any request to the share service.
core::Result<content::Spec> draft(game::Game& game, content::ModrinthClient& modrinth, game::java::ProbeCache& probes,
                                  std::string_view instance_id, const content::ShareOptions& options) {
  const auto target = VARU_TRY(content::open_content_target(game.paths(), game, probes, instance_id));
  return content::build_share_draft(game, modrinth, target, instance_id, options);
}

}  // namespace

core::Result<content::Sent> share_create(ShareLinks& links, game::Game& game, content::ModrinthClient& modrinth,
                                         game::java::ProbeCache& probes, std::string_view instance_id,
                                         const content::ShareOptions& options, const ShareTokenLookup& token) {
  const content::Spec spec = VARU_TRY(draft(game, modrinth, probes, instance_id, options));
  // Asked for only once the recipe is built, so a failed build never calls `token`. An empty
  // function counts as no token.
  const std::optional<auth::SecretText> access_token = token ? token() : std::nullopt;
  const ShareCreated created = VARU_TRY(share_api_create(links.api, spec, access_token));
  // One reading of the clock serves both times, so a new record has `created_at` equal to
  // `updated_at`.
  const std::string now = core::now_rfc3339();
  content::Sent sent{.code = created.code,
                     .url = share_page_prefix() + created.code,
                     .edit_token = created.edit_token,
                     .version = 1,
                     .digest = content::share_spec_digest(spec),
                     .options = options,
                     .created_at = now,
                     .updated_at = now};
  // Logged and recorded before the write, since the link exists from here on whatever happens to
  // the local record.
  core::log::info(kTarget, "{}: shared as {} ({} content entries, {} missing)", instance_id, sent.code,
                  spec.content.size(), spec.missing.size());
  if (links.telemetry) core::telemetry::record_usage_event(*links.telemetry, core::telemetry::event::ShareCreated{});
  VARU_TRY_VOID(content::write_sent(content::instance_share_dir(game.paths(), instance_id), sent));
  return sent;
}

core::Result<content::Sent> share_push(ShareLinks& links, game::Game& game, content::ModrinthClient& modrinth,
                                       game::java::ProbeCache& probes, std::string_view instance_id,
                                       const content::ShareOptions& options) {
  const auto share_dir = content::instance_share_dir(game.paths(), instance_id);
  std::optional<content::Sent> stored = VARU_TRY(content::read_sent(share_dir));
  if (!stored) return core::fail(err_share_not_shared());
  const content::Spec spec = VARU_TRY(draft(game, modrinth, probes, instance_id, options));
  const ShareVersioned versioned = VARU_TRY(share_api_update(links.api, stored->code, stored->edit_token, spec));
  // The code, address, edit token and creation time carry over from the stored record; only the
  // four fields below change. The move has to follow the update call, which still reads `stored`.
  content::Sent sent = std::move(*stored);
  sent.version = versioned.version;
  sent.digest = content::share_spec_digest(spec);
  sent.options = options;
  sent.updated_at = core::now_rfc3339();
  core::log::info(kTarget, "{}: link {} updated to version {}", instance_id, sent.code, sent.version);
  // If this write fails the service already has the new version, while the stored record still
  // shows the earlier version and digest.
  VARU_TRY_VOID(content::write_sent(share_dir, sent));
  return sent;
}

}  // namespace varu::online
