#include "game/launch/reattach.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/util/time.h"
#include "game/instance/console_log.h"

namespace varu::game::launch::reattach {

std::filesystem::path running_marker_path(const core::Paths& paths, std::string_view id) {
  return paths.instance_dir(id) / ".varu" / "running.json";
}

std::optional<std::uint64_t> console_log_modified_ms(const core::Paths& paths, std::string_view id) {
  struct stat st {};
  if (::stat(console_log_path(paths, id).c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

bool is_same_game(std::int64_t pid, const std::filesystem::path& game_dir) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return false;
  std::filesystem::path expected = std::filesystem::canonical(game_dir, ec);
  if (ec) expected = game_dir;
  return cwd == expected;
}

std::shared_ptr<RunningGame> adopted_game(std::string id, std::uint32_t pid, std::string started_at,
                                          std::int64_t start_secs, std::uint32_t start_nanos) {
  auto wall_now = std::chrono::system_clock::now();
  auto mono_now = std::chrono::steady_clock::now();
  auto recorded = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(start_secs) +
                                                                      std::chrono::nanoseconds(start_nanos)));
  auto elapsed = recorded > wall_now ? std::chrono::system_clock::duration::zero() : wall_now - recorded;
  auto since_boot = mono_now.time_since_epoch();
  auto elapsed_mono = std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed);
  auto instant = elapsed_mono > since_boot ? mono_now : mono_now - elapsed_mono;
  auto game = std::make_shared<RunningGame>(std::move(id), InstanceState::Running);
  game->set_process(pid, std::move(started_at));
  game->set_start(instant, recorded);
  game->set_adopted(true);
  return game;
}

}  // namespace varu::game::launch::reattach
