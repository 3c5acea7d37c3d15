/*
 * Compares the objects an asset index names with their sizes on disk and removes the instance's
 * install stamp when any differ. `spawn_asset_check` copies what it needs and hands it to a pool
 * thread, where `asset_check_task` runs the check and turns a failure into a log line. An index
 * that can't be read or parsed returns before the stamp is touched.
 */
#include "game/prelaunch/asset_check.h"

#include <filesystem>
#include <system_error>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "game/instance/install_stamp.h"
#include "game/meta/asset_index.h"
#include "game/state/game.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_game::install";

// A check that couldn't run is only worth a debug line.
void report(const core::Result<std::size_t>& checked) {
  if (!checked) core::log::debug(kTarget, "asset check skipped: {}", core::error_detail(checked.error()).value_or(""));
}

}  // namespace

core::Result<std::size_t> check_asset_objects(const core::Paths& paths, std::string_view asset_index,
                                              std::string_view instance_id) {
  const fs::path index_path = paths.asset_index_path(asset_index);
  const std::string bytes = VARU_TRY(core::read_whole_file(index_path));
  const AssetIndex index = VARU_TRY(read_asset_index(bytes, index_path.string()));

  std::size_t bad = 0;
  for (const AssetObject* object : asset_objects_set(index)) {
    std::error_code ec;
    const auto size = fs::file_size(paths.asset_object_path(object->hash), ec);
    // `ec` is tested first because `size` means nothing after a failed look-up; a missing object
    // and one of the wrong size count alike.
    if (ec || size != object->size) ++bad;
  }
  if (bad > 0) {
    // Only the message depends on the log level; the stamp below goes either way.
    if (core::log::enabled(core::log::Level::Warn, kTarget))
      core::log::write(core::log::Level::Warn, kTarget,
                       fmt::format("{} asset objects missing or damaged: the next launch reinstalls", bad),
                       {{"instance", std::string(instance_id)}});
    std::error_code ec;
    fs::remove(install_stamp_path(paths, instance_id), ec);
  }
  return bad;
}

void asset_check_task(const core::Paths& paths, std::string asset_index, std::string instance_id) {
  report(check_asset_objects(paths, asset_index, instance_id));
}

bool spawn_asset_check(const Game& game, std::string_view instance_id, const std::optional<std::string>& asset_index) {
  // False here means that nothing was started; the true below says nothing about how the check
  // ends.
  if (!asset_index) return false;
  // The check only waits on the disk, so it runs on the blocking pool itself.
  core::async::spawn_blocking([paths = game.paths(), index = *asset_index, id = std::string(instance_id)] {
    asset_check_task(paths, index, id);
  }).detach();  // holds only copies: the launch goes on without it
  return true;
}

}  // namespace varu::game
