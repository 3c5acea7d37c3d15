// Publishing an instance as a share link and sending it a new version: the
// recipe built from the instance as it is now with the user's choices
// (`build_share_draft`), sent to the share service, and the instance's
// `sent.json` written with the link's edit token. The record handed back
// goes to the front end through `write_sent_record`, which leaves the token
// out. No lock is taken: two calls for one instance each publish, and the
// record written last stays. Blocking.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "content/modrinth/client.h"
#include "content/share/records.h"
#include "core/error.h"
#include "game/java/probe.h"
#include "game/state/game.h"
#include "online/share_links/links.h"

namespace varu::online {

// The access token a new link goes out with: none when signed out or when
// no token can be had (either way the link is made without one).
using ShareTokenLookup = std::function<std::optional<auth::SecretText>()>;

// A new link for the instance: the recipe's errors first (nothing is sent),
// then the token, then the service's (`share_unavailable` without one). On
// success logs "{id}: shared as {code} ({n} content entries, {m} missing)",
// records `share_created` and replaces `sent.json` (version 1, the address
// built locally from the code, created and updated at one time). A write
// failure is the answer although the link is published; an earlier
// `sent.json` then stays as it was.
core::Result<content::Sent> share_create(ShareLinks& links, game::Game& game, content::ModrinthClient& modrinth,
                                         game::java::ProbeCache& probes, std::string_view instance_id,
                                         const content::ShareOptions& options, const ShareTokenLookup& token);

// A new version of the instance's link, whether the instance changed or
// not: `share_not_shared` without a readable `sent.json` (an unknown
// instance included), before anything is built or sent; then the recipe's
// errors; then the service's. On success `version`, `digest`, `options`
// (replaced, also by empty ones) and `updatedAt` change in `sent.json`, and
// "{id}: link {code} updated to version {n}" is logged. Any failure before
// the write leaves `sent.json` untouched.
core::Result<content::Sent> share_push(ShareLinks& links, game::Game& game, content::ModrinthClient& modrinth,
                                       game::java::ProbeCache& probes, std::string_view instance_id,
                                       const content::ShareOptions& options);

}  // namespace varu::online
