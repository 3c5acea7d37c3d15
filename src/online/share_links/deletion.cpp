/*
 * Compares an instance's received link with the service, and deletes links and instances so that
 * the remote link goes first and the local records after it. share_delete also clears the record
 * from the other instances that hold the link, while delete_instance_and_link keeps the link as
 * long as another instance holds it. Both take the code and edit token for the service call from
 * the sent record in the instance's share folder. share_delete_instance runs the instance deletion
 * on the blocking pool under a shared hold of links->deletions and waits for its result.
 */
#include "online/share_links/deletion.h"

#include <fmt/format.h>

#include "content/share/holders.h"
#include "content/share/records.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "game/instance/instance_ops.h"
#include "online/share_links/client.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = core::log::kShareLinksTarget;

// An error without an AreaError, or with another code, stays a failure, so delete_link's callers
// stop before they touch any record.
bool is_not_found(const core::CoreError& e) {
  const auto* area = e.get<core::AreaError>();
  return area && area->said.code == "share_not_found";
}

// Deletes the link on the service; a link already gone counts as deleted.
core::Status delete_link(const ShareLinks& links, std::string_view instance_id, const content::Sent& sent) {
  auto deleted = share_api_delete(links.api, sent.code, sent.edit_token);
  if (deleted) {
    core::log::info(kTarget, "{}: link {} deleted", instance_id, sent.code);
  } else if (is_not_found(deleted.error())) {
    core::log::info(kTarget, "{}: link {} was already gone", instance_id, sent.code);
  } else {
    return core::fail(std::move(deleted.error()));
  }
  return {};
}

}  // namespace

core::CoreError err_share_not_shared() {
  return core::CoreError::area("share_not_shared", "This instance has no link yet.");
}

nlohmann::ordered_json newer_share_json(const NewerShare& newer) {
  return {{"code", newer.code}, {"version", newer.version}, {"installedVersion", newer.installed_version}};
}

core::Result<std::optional<NewerShare>> share_newer(const ShareLinks& links, const game::Game& game,
                                                    std::string_view instance_id) {
  // The loaded config is not used; the load makes an instance that can't be loaded fail before its
  // share folder is read.
  if (auto loaded = game::load(game, instance_id); !loaded) return core::fail(std::move(loaded.error()));
  auto received = content::read_received(content::instance_share_dir(game.paths(), instance_id));
  if (!received) return core::fail(std::move(received.error()));
  if (!*received) return std::optional<NewerShare>();
  // A link taken down is the answer `share_not_found`: it has nothing newer,
  // and the instance's page says so instead of calling it current.
  auto fetched = share_api_fetch(links.api, (*received)->code);
  if (!fetched) return core::fail(std::move(fetched.error()));
  // An equal or lower version on the service means nothing newer: with 3 recorded, an answer of 3
  // gives nullopt and an answer of 5 gives {code, 5, 3}.
  if (fetched->version <= (*received)->version) return std::optional<NewerShare>();
  return std::optional<NewerShare>(NewerShare{(*received)->code, fetched->version, (*received)->version});
}

core::Status share_delete(const ShareLinks& links, const game::Game& game, std::string_view instance_id) {
  if (auto loaded = game::load(game, instance_id); !loaded) return core::fail(std::move(loaded.error()));
  const auto dir = content::instance_share_dir(game.paths(), instance_id);
  auto sent = content::read_sent(dir);
  if (!sent) return core::fail(std::move(sent.error()));
  if (!*sent) return core::fail(err_share_not_shared());
  // The service call comes before any record is removed: the sent record holds the edit token, so
  // a failed call leaves it there for another try. A run cut short after this line can be
  // repeated, because a link already gone passes.
  VARU_TRY(delete_link(links, instance_id, **sent));
  // A failed lookup doesn't end the command, since the link is already deleted: the loop below
  // then runs over an empty vector.
  auto others = content::other_link_holders(game, instance_id, (*sent)->code);
  VARU_TRY(content::remove_sent(dir));
  for (const std::string& holder : others ? *others : std::vector<std::string>{}) {
    // A holder whose record can't be removed costs a warning, and the remaining holders are still
    // handled.
    if (auto removed = content::remove_sent(content::instance_share_dir(game.paths(), holder)))
      core::log::info(kTarget, "{}: forgot link {}, deleted from {}", holder, (*sent)->code, instance_id);
    else
      core::log::warn(kTarget, "{}: still holds deleted link {}: {}", holder, (*sent)->code,
                      core::error_detail(removed.error()).value_or(""));
  }
  return {};
}

core::Status delete_instance_and_link(const ShareLinks& links, const std::shared_ptr<game::Game>& game,
                                      std::string_view instance_id) {
  if (auto loaded = game::load(*game, instance_id); !loaded) return core::fail(std::move(loaded.error()));
  const auto dir = content::instance_share_dir(game->paths(), instance_id);
  auto sent = content::read_sent(dir);
  if (!sent) return core::fail(std::move(sent.error()));
  if (*sent) {
    auto others = content::other_link_holders(*game, instance_id, (*sent)->code);
    // Unlike in share_delete, a failed lookup stops here: without the list, the link could be
    // deleted while another instance still holds it.
    if (!others) return core::fail(std::move(others.error()));
    if (!others->empty()) {
      core::log::info(kTarget, "{}: link {} kept, {} hold it too", instance_id, (*sent)->code,
                      fmt::join(*others, ", "));
    } else {
      // A failure in either step keeps the instance. Once both have passed, a failing
      // delete_instance leaves an instance without a sent record, and the next try goes straight
      // to the deletion.
      VARU_TRY(delete_link(links, instance_id, **sent));
      VARU_TRY(content::remove_sent(dir));
    }
  }
  return game::delete_instance(game, instance_id);
}

core::Status share_delete_instance(std::shared_ptr<ShareLinks> links, std::shared_ptr<game::Game> game,
                                   std::string instance_id) {
  auto hold = links->deletions.read(core::async::Until::forever());
  if (!hold)
    return core::fail(core::CoreError::area("internal", "Deleting the instance failed unexpectedly.", {},
                                            std::string(core::async::wait_error_text(hold.error()))));
  // The guard moves into a shared_ptr captured by the task, so the hold lasts as long as the
  // closure and not just this call's frame. The id is an owned string for the same reason.
  auto task = core::async::spawn_blocking([links, game, id = std::move(instance_id),
                                           held = std::make_shared<decltype(hold)::value_type>(std::move(*hold))] {
    core::Status out = delete_instance_and_link(*links, game, id);
    (void)held;
    return out;
  });
  auto outcome = task.join(core::async::Until::forever());
  // An empty outcome means the task ended without a Status; an ordinary deletion failure arrives
  // inside the outcome and is returned below.
  if (!outcome)
    return core::fail(
        core::CoreError::area("internal", "Deleting the instance failed unexpectedly.", {}, task.abandon_reason()));
  return std::move(*outcome);
}

}  // namespace varu::online
