#include "dev/manager/world_snapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/tree_walk.h"
#include "core/util/utf8.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_console.h"
#include "dev/process/server_files.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::manager";

core::CoreError io_error(const fs::path& p, const std::error_code& ec) { return core::CoreError::io(p, ec); }

// Awaits a file job on the blocking pool.
template <class F>
auto on_blocking_pool(F&& f) -> decltype(f()) {
  auto job = core::async::spawn_blocking(std::forward<F>(f));
  auto done = job.join(core::async::Until::forever());
  if (!done) return core::fail(core::CoreError::io_other("blocking task", "the job didn't end"));
  return std::move(*done);
}

// Snapshot work in the record folder, removed at any depth.
void remove_quietly(const fs::path& p) { core::ignore(core::remove_tree(p), "a leftover is swept with its snapshot"); }

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A name read from `snapshot.json` that is one plain path component.
bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

core::Status snapshots_allowed(const ServerEntry& entry) {
  auto link = entry.link();
  if (!link || link->snapshots) return {};
  return core::fail(core::CoreError::area(
      "dev_snapshots_off",
      "Snapshots are off for this workspace server (its varu-dev.yml can allow them with `snapshots: true`)."));
}

core::Result<fs::path> files_folder(const DevManager& manager, const ServerEntry& entry) {
  auto dir = server_files_dir(entry.config(), manager.dev_home() / "servers");
  if (!dir) {
    return core::fail(
        core::CoreError::area("dev_external", "This server runs elsewhere: its worlds aren't reachable."));
  }
  return *dir;
}

core::Status save_step(DevManager& manager, const ServerEntry& entry, std::string command,
                       std::optional<std::string> until, std::chrono::milliseconds limit = std::chrono::milliseconds(120000)) {
  const bool confirm = until.has_value();
  auto answer = VARU_TRY(console_command(
      manager, entry.id,
      ConsoleRequest{.command = std::move(command), .until = std::move(until),
                                    .timeout_ms = static_cast<std::uint64_t>(limit.count()), .quiet_ms = 300}));
  if (confirm && answer.timed_out) {
    std::string printed;
    for (const auto& l : answer.lines) printed += (printed.empty() ? "" : "\n") + l;
    return core::fail(core::CoreError::area("dev_save_failed", "The server didn't confirm it saved the worlds.", {},
                                            std::move(printed)));
  }
  return {};
}

// What a snapshot leaves out wherever it stands: the lock the server holds.
constexpr std::string_view kLeftOut[] = {"session.lock"};

// The worlds of the server's held folder (its folders holding a regular
// `level.dat`), in byte order.
core::Result<std::vector<std::string>> held_world_names(const core::FolderHandle& folder) {
  auto names = list_worlds(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Puts the tree at `source` (a snapshot's, the launcher's own) at
// `relative` of the server's held folder in place of what is there: copied
// to a fresh name beside it, folder by folder and file by file through the
// held folder, then exchanged with what stands at `relative`, which is
// removed as itself (a link, not what it leads to). A way that leads out
// (a link out at `relative`, or a folder swapped for one) refuses it,
// nothing written through. `before_exchange` runs just before what stands
// at the name is first changed.
core::Status restore_held_tree(const core::FolderHandle& folder, const fs::path& source, const fs::path& relative,
                               const std::function<core::Status()>& before_exchange) {
  const std::string doing = fmt::format("restore {}", relative.generic_string());
  if (folder.way_out(relative)) return core::fail(leads_out_error(folder, relative, doing));
  const fs::path fresh = relative.parent_path() / restore_copy_name(relative.filename().string());
  if (!VARU_TRY(folder.remove(fresh, true))) return core::fail(leads_out_error(folder, fresh, doing));
  if (!VARU_TRY(folder.copy_tree_in(source, fresh))) {
    core::ignore(folder.remove(fresh, true), "a copy cut short is swept by the next restore");
    return core::fail(leads_out_error(folder, fresh, doing));
  }
  // The copy and what stands at the name change places in one step, in
  // their folder held open (a reader sees the old world or the new one
  // whole, and a link swapped in meanwhile is only moved); what is left at
  // the fresh name then goes, as itself. A name missing takes the copy.
  const base::UniqueFd parent = folder.open_beneath_no_links(relative.parent_path(), O_PATH | O_DIRECTORY);
  if (!parent) {
    if (errno == ELOOP || errno == EXDEV) return core::fail(leads_out_error(folder, relative, doing));
    return core::fail(core::CoreError::io_errno(folder.path() / relative.parent_path(), errno));
  }
  if (auto marked = before_exchange(); !marked) {
    core::ignore(folder.remove(fresh, true), "a copy cut short is swept by the next restore");
    return marked;
  }
  if (::renameat2(parent.get(), fresh.filename().c_str(), parent.get(), relative.filename().c_str(), RENAME_EXCHANGE) ==
      0) {
    if (!VARU_TRY(folder.remove(fresh, true))) return core::fail(leads_out_error(folder, fresh, doing));
    return {};
  }
  const int err = errno;
  auto renamed = err == ENOENT ? folder.rename(fresh, relative, false) : core::Result<bool>(false);
  if (renamed && *renamed) return {};
  core::ignore(folder.remove(fresh, true), "a copy cut short is swept by the next restore");
  if (!renamed) return core::fail(std::move(renamed.error()));
  if (err == ENOENT) return core::fail(leads_out_error(folder, relative, doing));
  return core::fail(core::CoreError::io_errno(folder.path() / relative, err));
}

// The refusal of a restore over a folder that holds another mount.
core::CoreError mount_in_the_way(const core::FolderHandle& folder, const fs::path& mount) {
  return core::mount_inside_error(folder.path() / mount, folder.path());
}

// The mark of a restore under way, in the server's record folder.
constexpr std::string_view kRestoreMark = "restore-under-way";

std::string cut_short_sentence(const std::string& snapshot) {
  return fmt::format(
      "A restore of the snapshot \"{}\" was cut short, so this server's worlds are partly from it and partly from "
      "before it: restore \"{}\" again.",
      snapshot, snapshot);
}

core::CoreError cut_short_error(const std::string& snapshot) {
  return core::CoreError::area("dev_restore_cut_short", cut_short_sentence(snapshot), {{"snapshot", snapshot}});
}

core::CoreError unknown_snapshot(const std::string& name) {
  return core::CoreError::area("dev_unknown_snapshot", "There's no snapshot \"" + name + "\".");
}

}  // namespace

std::optional<std::string> restore_cut_short(const fs::path& record_folder) {
  auto bytes = core::read_whole_file(record_folder / kRestoreMark, 4096);
  if (!bytes) return std::nullopt;
  return core::utf8_lossy(*bytes);
}

std::optional<std::string> restore_cut_short_warning(const fs::path& record_folder) {
  if (auto cut = restore_cut_short(record_folder)) return cut_short_sentence(*cut);
  return std::nullopt;
}

core::Status validate_snapshot_name(std::string_view name) {
  const bool ok = !name.empty() && name.size() <= 64 && name.front() != '.' &&
                  std::all_of(name.begin(), name.end(),
                              [](char c) { return base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
  if (ok) return {};
  return core::fail(core::CoreError::invalid_input("Snapshot names use letters, digits, '.', '_' and '-'."));
}

core::Result<Snapshot> take_snapshot(const fs::path& files, const fs::path& snapshots, const std::string& name,
                                     bool plugin_data, bool while_running, const FolderTrustAsk* trust) {
  // The snapshots' store lies in the server's record folder.
  const core::FolderHandle folder = VARU_TRY(open_server_folder(files, snapshots.parent_path()));
  if (trust) VARU_TRY_VOID((*trust)(folder));
  const auto worlds = VARU_TRY(held_world_names(folder));
  if (worlds.empty()) {
    return core::fail(core::CoreError::area("dev_no_worlds", "This server has no world yet: start it once first."));
  }
  // Worlds a restore cut short left from two snapshots make no snapshot.
  if (auto cut = restore_cut_short(snapshots.parent_path())) return core::fail(cut_short_error(*cut));
  const fs::path tmp = snapshots / ("." + name + ".tmp");
  remove_quietly(tmp);
  auto fill = [&]() -> core::Result<Snapshot> {
    std::uint64_t total = 0;
    auto copy_out = [&](const fs::path& relative) -> core::Status {
      const auto copied = VARU_TRY(folder.copy_tree_out(relative, tmp / relative, {.left_out = kLeftOut}));
      if (!copied)
        return core::fail(
            leads_out_error(folder, relative, fmt::format("copy {} into the snapshot", relative.generic_string())));
      total += *copied;
      return {};
    };
    for (const auto& w : worlds) VARU_TRY_VOID(copy_out(w));
    if (plugin_data) {
      auto plugins = VARU_TRY(folder.list("plugins"));
      if (!plugins && folder.way_out("plugins"))
        return core::fail(leads_out_error(folder, "plugins", "copy plugins into the snapshot"));
      for (const core::FolderHandle::Entry& p : plugins.value_or(std::vector<core::FolderHandle::Entry>{})) {
        if (S_ISDIR(p.st.st_mode) && !p.name.starts_with('.')) VARU_TRY_VOID(copy_out(fs::path("plugins") / p.name));
      }
    }
    Snapshot s{.name = name,
               .created_at = core::now_rfc3339(),
               .size_bytes = total,
               .worlds = worlds,
               .plugin_data = plugin_data,
               .while_running = while_running};
    const std::string text = VARU_TRY(encode_snapshot_record(s));
    VARU_TRY_VOID(core::write_cache_file(tmp / "snapshot.json", text));
    return s;
  };
  auto made = fill();
  if (!made) {
    remove_quietly(tmp);
    return made;
  }
  const fs::path final_folder = snapshots / name;
  remove_quietly(final_folder);
  std::error_code ec;
  fs::rename(tmp, final_folder, ec);
  if (ec) return core::fail(io_error(final_folder, ec));
  return made;
}

namespace {

// A restore, checked before anything moves: the snapshot's record, the
// server's held folder and the trees put back (from the snapshot, to a
// path in the folder).
struct RestorePlan {
  Snapshot record;
  core::FolderHandle folder;
  std::vector<std::pair<fs::path, fs::path>> trees;
};

core::Result<RestorePlan> plan_restore(const fs::path& snapshot, const fs::path& files, const FolderTrustAsk* trust) {
  auto bytes = core::read_whole_file(snapshot / "snapshot.json");
  if (!bytes) return core::fail(core::CoreError::io_other(snapshot, bytes.error().to_string()));
  Snapshot record = VARU_TRY(read_snapshot_record(*bytes));
  // A hand-edited record must not lead the removals outside the server.
  for (const auto& w : record.worlds) {
    if (!plain_component(w)) return core::fail(core::CoreError::invalid_data("snapshot.json", "world " + w));
  }
  // A snapshot lies in the store in the server's record folder.
  core::FolderHandle folder = VARU_TRY(open_server_folder(files, snapshot.parent_path().parent_path()));
  if (trust) VARU_TRY_VOID((*trust)(folder));
  std::vector<std::pair<fs::path, fs::path>> trees;
  for (const auto& w : record.worlds) trees.emplace_back(snapshot / w, w);
  if (record.plugin_data && is_folder(snapshot / "plugins")) {
    for (const fs::path& from : core::folder_paths(snapshot / "plugins", core::EntryKinds::Folders))
      trees.emplace_back(from, fs::path("plugins") / from.filename());
  }
  // Every name is checked before anything moves: one that leads out, and a
  // mount inside what would be replaced and removed (the user's packs bound
  // into a world, a tmpfs), refuse the restore.
  for (const auto& [from, relative] : trees) {
    if (folder.way_out(relative))
      return core::fail(leads_out_error(folder, relative, fmt::format("restore {}", relative.generic_string())));
    if (auto mount = VARU_TRY(folder.mount_inside(relative))) return core::fail(mount_in_the_way(folder, *mount));
  }
  return RestorePlan{std::move(record), std::move(folder), std::move(trees)};
}

}  // namespace

core::Result<Snapshot> restore_snapshot_files(const fs::path& snapshot, const fs::path& files,
                                              const FolderTrustAsk* trust) {
  auto [record, folder, trees] = VARU_TRY(plan_restore(snapshot, files, trust));
  // Marked from before the first exchange to after the last, so a restore
  // cut short is told (the worlds are then from two snapshots).
  const fs::path mark = snapshot.parent_path().parent_path() / kRestoreMark;
  bool marked = false;
  const auto mark_first = [&]() -> core::Status {
    if (!marked) VARU_TRY_VOID(core::write_atomic(mark, record.name));
    marked = true;
    return {};
  };
  for (const auto& [from, relative] : trees) VARU_TRY_VOID(restore_held_tree(folder, from, relative, mark_first));
  std::error_code ec;
  fs::remove(mark, ec);
  if (ec) return core::fail(io_error(mark, ec));
  return record;
}

core::Result<Snapshot> create_snapshot(DevManager& manager, std::string_view id, const std::string& name,
                                       bool plugin_data, std::chrono::milliseconds save_limit, bool trust_folder) {
  VARU_TRY_VOID(validate_snapshot_name(name));
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  VARU_TRY_VOID(snapshots_allowed(*entry));
  const fs::path files = VARU_TRY(files_folder(manager, *entry));
  auto guard = entry->operation_lock.lock(core::async::Until::forever());
  const bool running = !std::holds_alternative<CurrentNone>(current_run(manager, *entry));
  if (running) {
    VARU_TRY_VOID(save_step(manager, *entry, "save-off", std::nullopt));
    if (auto saved = save_step(manager, *entry, "save-all flush", "(?i)saved the (game|world)", save_limit); !saved) {
      core::log_if_failed(save_step(manager, *entry, "save-on", std::nullopt), kTarget, "turning saving back on");
      return core::fail(saved.error());
    }
  }
  const FolderTrustAsk trust{manager.dev_home(), "snapshot this server's worlds", trust_folder};
  auto taken =
      on_blocking_pool([files, snapshots = entry->record_folder / "snapshots", name, plugin_data, running, trust] {
        return take_snapshot(files, snapshots, name, plugin_data, running, &trust);
      });
  if (running)
    core::log_if_failed(save_step(manager, *entry, "save-on", std::nullopt), kTarget, "turning saving back on");
  return taken;
}

core::Result<std::vector<Snapshot>> list_server_snapshots(DevManager& manager, std::string_view id) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  return on_blocking_pool([folder = entry->record_folder / "snapshots"]() -> core::Result<std::vector<Snapshot>> {
    return list_snapshots(folder);
  });
}

core::Result<RestoreOutcome> restore_snapshot(DevManager& manager, std::string_view id, const std::string& name,
                                              bool restart, bool trust_folder) {
  VARU_TRY_VOID(validate_snapshot_name(name));
  const auto began = std::chrono::steady_clock::now();
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  VARU_TRY_VOID(snapshots_allowed(*entry));
  const fs::path files = VARU_TRY(files_folder(manager, *entry));
  auto guard = entry->operation_lock.lock(core::async::Until::forever());
  const bool running = !std::holds_alternative<CurrentNone>(current_run(manager, *entry));
  if (running && !restart) {
    return core::fail(
        core::CoreError::area("dev_server_running", "Stop the server before restoring a snapshot (or restart it)."));
  }
  const fs::path folder = entry->record_folder / "snapshots" / name;
  const FolderTrustAsk trust{manager.dev_home(), "restore a snapshot into this server", trust_folder};
  std::error_code ec;
  if (!fs::is_regular_file(folder / "snapshot.json", ec)) return core::fail(unknown_snapshot(name));
  if (running) {
    // A restore refused is refused before the server is stopped for it.
    VARU_TRY(on_blocking_pool([folder, files, trust] { return plan_restore(folder, files, &trust); }));
    VARU_TRY(stop_process(manager, entry, std::chrono::seconds(30)));
  }
  Snapshot record =
      VARU_TRY(on_blocking_pool([folder, files, trust] { return restore_snapshot_files(folder, files, &trust); }));
  if (running) {
    const StartOptions last = entry->last_start_options().value_or(StartOptions{});
    VARU_TRY(start_and_refresh(manager, entry,
                               StartOptions{.wait = true,
                                            .timeout_secs = last.timeout_secs,
                                            .java = last.java,
                                            .with_network = false,
                                            .rebuild = last.rebuild,
                                            .setup = last.setup,
                                            .cds = last.cds,
                                            .trust_folder = trust_folder}));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  return RestoreOutcome{.snapshot = std::move(record), .restarted = running, .ms = static_cast<std::uint64_t>(ms.count())};
}

core::Status delete_snapshot(DevManager& manager, std::string_view id, const std::string& name) {
  VARU_TRY_VOID(validate_snapshot_name(name));
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  const fs::path folder = entry->record_folder / "snapshots" / name;
  if (!is_folder(folder)) return core::fail(unknown_snapshot(name));
  return on_blocking_pool([folder]() -> core::Status { return core::remove_tree(folder); });
}

nlohmann::ordered_json restore_outcome_json(const RestoreOutcome& o) {
  return {{"snapshot", snapshot_record_json(o.snapshot)}, {"restarted", o.restarted}, {"ms", o.ms}};
}

}  // namespace varu::dev
