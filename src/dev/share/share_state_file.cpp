/*
 * Renders a share's state file and keeps the disk in step with the content asked for. The entry's
 * `last_written` is the memory between calls: it changes only after a write or removal went
 * through, so a failed step is tried again. The start-up clean-up does without that memory and
 * goes by the loaded manifests and the registry's ids.
 */
#include "dev/share/share_state_file.h"

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/share/share_status.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Dereferences `state_file`, so the entry must have one; the writer below returns early when it
// doesn't.
void state_file_failed(const ShareEntry& entry, const core::CoreError& error) {
  log_share(core::log::Level::Warn,
            fmt::format("share state file {}: {}", entry.state_file->string(), core::error_detail(error).value_or("")),
            entry.workspace);
}

}  // namespace

std::string share_state_file_text(const ShareStateFile& c) {
  // The ordered type keeps keys as inserted, where plain `nlohmann::json` would sort them.
  // Starting from `object()` makes an empty map print as `{}` instead of `null`.
  nlohmann::ordered_json udp = nlohmann::ordered_json::object();
  for (const auto& [name, port] : c.udp) {
    nlohmann::ordered_json one{{"local", port.local}};
    if (port.public_port) one["public"] = *port.public_port;
    udp[name] = std::move(one);
  }
  nlohmann::ordered_json http = nlohmann::ordered_json::object();
  for (const auto& [name, port] : c.http) http[name] = nlohmann::ordered_json{{"local", port.local}};
  const nlohmann::ordered_json o{{"code", c.code},
                                 {"host", c.host},
                                 {"domain", c.domain},
                                 {"minecraft_port", c.minecraft_port},
                                 {"http_base", c.http_base},
                                 {"udp", std::move(udp)},
                                 {"http", std::move(http)},
                                 {"started_at", c.started_at}};
  return o.dump(2);
}

void write_share_state_file(ShareEntry& entry, const std::optional<ShareStateFile>& content) {
  if (!entry.state_file) return;
  const fs::path& path = *entry.state_file;
  // Both sides are optionals, so a new entry asked for no file already counts as the same.
  const bool same = entry.last_written.with([&](const auto& last) { return last == content; });
  if (same) {
    if (!content) return;
    std::error_code ec;
    // A file that is gone, or whose status can't be read, falls through to a fresh write.
    if (fs::status(path, ec).type() != fs::file_type::not_found && !ec) return;
  }
  if (!content) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      state_file_failed(entry, core::CoreError::io(path, ec));
      return;
    }
  } else if (auto written = core::write_atomic(path, share_state_file_text(*content)); !written) {
    state_file_failed(entry, written.error());
    return;
  }
  // Reached only on success, since both failure branches return before it.
  entry.last_written.set(content);
}

void cleanup_stale_shares(const Shares& shares, const DevManager& manager) {
  std::set<std::string> live;
  for (const auto& entry : shares.entries()) live.insert(entry->workspace);
  for (const auto& w : loaded_workspaces(manager)) {
    const auto& share = w->manifest.share;
    if (!share || !share->state_file || live.contains(w->id)) continue;
    const auto path = core::checked_relative_path(w->folder, *share->state_file);
    if (!path) continue;
    std::error_code ec;
    // `remove` returns false when there was no file, so the log names only files that were really
    // deleted.
    if (fs::remove(*path, ec) && !ec)
      log_share(core::log::Level::Info, fmt::format("removed {}: its share ended with the last dev host", path->string()),
                std::nullopt);
  }
}

}  // namespace varu::dev
