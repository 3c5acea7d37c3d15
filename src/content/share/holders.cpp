/*
 * Reads an instance's share records into JSON for the front end and scans the other instances for
 * a sent record with the same link code.
 */
#include "content/share/holders.h"

#include "content/share/records.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"

namespace varu::content {

std::filesystem::path instance_share_dir(const core::Paths& paths, std::string_view instance_id) {
  return game::instance_varu_dir(paths, instance_id) / "share";
}

core::Result<std::vector<std::string>> other_link_holders(const game::Game& game, std::string_view instance_id,
                                                          std::string_view code) {
  auto all = game::list(game);
  if (!all) return core::fail(std::move(all.error()));
  std::vector<std::string> out;
  for (const auto& summary : *all) {
    if (summary.id == instance_id) continue;
    auto sent = read_sent(instance_share_dir(game.paths(), summary.id));
    // There are three outcomes: the read failed, there is no record, or there is one. The first
    // two are passed over, so one unreadable record doesn't end the scan.
    if (sent && *sent && (*sent)->code == code) out.push_back(summary.id);
  }
  return out;
}

core::Result<nlohmann::ordered_json> share_state(const game::Game& game, std::string_view instance_id) {
  if (auto loaded = game::load(game, instance_id); !loaded) return core::fail(std::move(loaded.error()));
  const auto dir = instance_share_dir(game.paths(), instance_id);
  auto sent = read_sent(dir);
  if (!sent) return core::fail(std::move(sent.error()));
  auto received = read_received(dir);
  if (!received) return core::fail(std::move(received.error()));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (*sent) out["sent"] = write_sent_record(**sent);
  if (*received) out["received"] = write_received_record(**received);
  if (*sent) {
    auto others = other_link_holders(game, instance_id, (*sent)->code);
    // A failed scan only leaves `heldElsewhere` out, and the records already read are still
    // returned. An empty list is left out as well.
    if (others && !others->empty()) out["heldElsewhere"] = *others;
  }
  return out;
}

}  // namespace varu::content
