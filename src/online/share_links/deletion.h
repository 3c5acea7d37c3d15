// The share commands that ask the service about an instance's records: is
// the link it came from newer now, delete the link it sent (for every copy
// that holds it), and delete the instance with its link when no copy holds
// that link. An instance deletion holds the deletion lock shared until it
// ends, so the exit can wait for it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "game/state/game.h"
#include "online/share_links/links.h"

namespace varu::online {

struct NewerShare {
  std::string code;
  std::uint64_t version = 0;
  std::uint64_t installed_version = 0;
};

// {code, version, installedVersion}.
nlohmann::ordered_json newer_share_json(const NewerShare& newer);

// None without a received record or when the link is not newer;
// `share_not_found` when the service says the link is gone.
core::Result<std::optional<NewerShare>> share_newer(const ShareLinks& links, const game::Game& game,
                                                    std::string_view instance_id);

// `share_not_shared` without a sent record.
core::Status share_delete(const ShareLinks& links, const game::Game& game, std::string_view instance_id);

// The instance deletion with its link, as a task of its own holding the
// deletion lock shared; awaited.
core::Status share_delete_instance(std::shared_ptr<ShareLinks> links, std::shared_ptr<game::Game> game,
                                   std::string instance_id);

// The deletion itself, under the caller's hold.
core::Status delete_instance_and_link(const ShareLinks& links, const std::shared_ptr<game::Game>& game,
                                      std::string_view instance_id);

// `share_not_shared` "This instance has no link yet."
core::CoreError err_share_not_shared();

}  // namespace varu::online
