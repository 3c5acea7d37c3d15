/*
 * Carries out what a user asks of one registered dev server: send it a console line, call its
 * Steward plugin, change its folder, delete it, or read and clear what is kept of its runs. Each
 * operation first finds the server's entry by id and fails if there is none. Changing the folder
 * and deleting also hold the entry's operation lock to the end, do their file work in a blocking
 * task they wait for, and then start a refresh of the server statuses.
 */
#include "dev/manager/server_ops.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <system_error>

#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_console.h"
#include "dev/manager/server_status.h"
#include "dev/mcp/steward.h"
#include "dev/process/server_files.h"
#include "dev/process/steward_slot.h"
#include "dev/records/folder_trust.h"
#include "dev/records/running_set.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

// A run the host is attached to gets the line written straight to its console. In any other state
// the line goes through console_command with a 10 second limit; its reply is dropped and only a
// failure is passed on.
core::Status send_console_line(DevManager& manager, std::string_view id, std::string_view line) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  if (const auto r = current_run(manager, *entry); std::holds_alternative<CurrentAttached>(r)) {
    return write_console_line(*std::get<CurrentAttached>(r).run, line);
  }
  VARU_TRY_VOID(console_command(manager, entry->id,
                                ConsoleRequest{.command = std::string(line), .timeout_ms = 10000, .quiet_ms = 0}));
  return {};
}

// With a tool name, calls that tool and gives back its result. Without one, lists the tools, and
// `arguments` and `timeout` play no part.
core::Result<nlohmann::ordered_json> call_server_steward(DevManager& manager, std::string_view id,
                                                         const std::optional<std::string>& tool,
                                                         const nlohmann::ordered_json& arguments,
                                                         std::chrono::seconds timeout) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  auto client = server_steward_endpoint(entry->steward, entry->config(), manager.dev_home() / "servers",
                                        core::shared_http_client());
  if (!client) {
    return core::fail(
        core::CoreError::area("steward_missing", "Steward isn't installed on this server, or hasn't started yet."));
  }
  // Only a refused authorisation empties the entry's slot, so that the next call doesn't start
  // from the endpoint that was refused. Other failures, such as a timeout, leave it in place.
  auto forget_refused = [&](const core::CoreError& e) {
    if (const auto* a = e.get<core::AreaError>(); a && a->said.code == "steward_unauthorized") {
      entry->steward.set(nullptr);
    }
  };
  if (tool) {
    auto reply = steward_call_tool(*client, *tool, arguments, timeout);
    if (!reply) {
      forget_refused(reply.error());
      return core::fail(reply.error());
    }
    return reply->result;
  }
  auto tools = steward_list_tools(*client);
  if (!tools) {
    forget_refused(tools.error());
    return core::fail(tools.error());
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : *tools) {
    // Only these two fields are passed on, and a missing one becomes null, so each item has the
    // same shape.
    out.push_back({{"name", t.contains("name") ? t["name"] : nullptr},
                   {"description", t.contains("description") ? t["description"] : nullptr}});
  }
  return out;
}

// Works in two steps: without `confirm` it only looks and reports; with it, the folder is taken if
// it still answers to the identity from that look.
core::Result<ServerFolderUse> use_server_folder(DevManager& manager, std::string_view id, bool confirm,
                                                const std::optional<std::string>& identity, bool trust_folder) {
  if (confirm && !identity)
    return core::fail(core::CoreError::invalid_input(
        "A confirm takes the identity the look answered (identity), so that only the folder looked at is used."));
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  // Waits without a limit for any operation under way on this server. The config is read only
  // afterwards, so it includes what that operation changed.
  auto guard = entry->operation_lock.lock(core::async::Until::forever());
  const ServerConfig config = entry->config();
  const auto files = server_files_dir(config, manager.dev_home() / "servers");
  if (!files)
    return core::fail(
        core::CoreError::area("dev_external", "This server runs elsewhere: the launcher has no access to its files."));
  // The task gets its own copies of all it uses and refers to nothing on this stack.
  auto looked = core::async::spawn_blocking([folder = *files, record = entry->record_folder, confirm, identity,
                                             trust_folder, home = manager.dev_home()]() -> core::Result<ServerFolderLook> {
    if (!confirm) return look_at_server_folder(folder, record);
    // The folder is taken only where others can't change it, or on the
    // user's word.
    VARU_TRY_VOID(require_folder_trust(home, folder, "use this folder as the server's", trust_folder));
    // Dereferencing the identity relies on the check at the top, which refuses a confirm without
    // one.
    return take_server_folder(folder, record, *identity);
  });
  auto done = looked.join(core::async::Until::forever());
  if (!done) return core::fail(core::CoreError::io_other("blocking task", "the look at the folder didn't end"));
  // Two results are nested here: the outer one tells whether the task finished, the inner one
  // whether the look or the taking succeeded.
  ServerFolderUse use{
      .name = config.name.empty() ? entry->id : config.name, .look = VARU_TRY(std::move(*done)), .taken = confirm};
  // A look changes nothing, so only a taken folder calls for new statuses.
  if (confirm) server_statuses_future(manager);
  return use;
}

std::string server_folder_use_text(const ServerFolderUse& use) {
  const ServerFolderLook& l = use.look;
  std::string where = l.folder.string();
  if (l.leads_to) where += fmt::format(" (your link to {})", l.leads_to->string());
  const std::string owner = l.owner_is_me ? fmt::format("you ({})", l.owner) : l.owner;
  std::vector<std::string> others;
  if (l.group_writes) others.push_back(fmt::format("the members of the group {}", *l.group_writes));
  if ((l.mode & S_IWOTH) != 0) others.push_back("every user");
  // A foreign owner goes first, whatever the mode says. For a folder of root's with mode 1777 and
  // no group entry the list is "root", "every user".
  if (!l.owner_is_me) others.insert(others.begin(), l.owner);
  std::string writers = others.empty() ? "nobody else can write it" : "";
  // Joins the names with commas and a final "and": three entries give "a, b and c", two give "a
  // and b".
  for (std::size_t i = 0; i < others.size(); ++i)
    writers += (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") + others[i];
  if (!others.empty()) {
    writers += " can write it as well";
    if ((l.mode & S_ISVTX) != 0)
      writers += " (with the sticky bit: they can't rename or remove what isn't theirs)";
    else
      writers += ", so they can put files of theirs in the server's place and run code as you";
  }
  const std::string facts = fmt::format("{} belongs to {}, mode {:04o}; {}.", where, owner, l.mode, writers);
  // Tested before `kept`, so a confirmed call is always reported as taken, even for a folder that
  // was already the server's.
  if (use.taken)
    return fmt::format("{} is {}'s folder from now on; its settings, linked projects and snapshots stay. {}",
                       l.folder.string(), use.name, facts);
  if (l.kept) return fmt::format("{} is {}'s folder already. {}", l.folder.string(), use.name, facts);
  return fmt::format(
      "{} Confirm to use it as {}'s folder from now on (its settings, linked projects and snapshots "
      "stay); nothing was changed yet.",
      facts, use.name);
}

// The order matters: refusals come first, then the watchers stop, then the files go, and only then
// does the server leave the registry. If removing the files fails, the server is still registered.
core::Status delete_server(DevManager& manager, std::string_view id) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  auto guard = entry->operation_lock.lock(core::async::Until::forever());
  if (entry->link()) {
    return core::fail(core::CoreError::area("dev_workspace_server",
                                            "This server belongs to a workspace: remove it from its varu-dev.yml."));
  }
  const auto r = current_run(manager, *entry);
  if (std::holds_alternative<CurrentAttached>(r) || std::holds_alternative<CurrentRunning>(r)) {
    return core::fail(core::CoreError::area("dev_server_running", "Stop the server before deleting it."));
  }
  {
    // The inner block releases the watchers' lock before the wait for the file removal. An entry
    // may hold an empty cancel function, hence the test.
    auto watchers = entry->watchers.lock();
    for (auto& [project, cancel] : *watchers) {
      if (cancel) cancel();
    }
    watchers->clear();
  }
  auto removed = core::async::spawn_blocking([folder = entry->record_folder] { return remove_server_record(folder); });
  auto done = removed.join(core::async::Until::forever());
  if (!done) return core::fail(core::CoreError::io_other("blocking task", "the removal didn't end"));
  VARU_TRY_VOID(*done);
  manager.remove_server(entry->id);
  // The manager is captured by reference, so the join below has to stay: it keeps this call from
  // returning while the task still uses it.
  auto forget = core::async::spawn_blocking([&manager, sid = entry->id] {
    manager.note_server_running(sid, false);
  });
  // By now the record is gone and the server unregistered, so the outcome of the note doesn't turn
  // the deletion into a failure.
  core::ignore(forget.join(core::async::Until::forever()), "the note gives nothing back");
  server_statuses_future(manager);
  return {};
}

// Empties the managed server folder first and removes the record folder last. A failure in the
// first part leaves the rest of the record untouched.
core::Status remove_server_record(const fs::path& record_folder) {
  const fs::path files = record_folder / kManagedServerFolder;
  struct stat st {};
  // lstat doesn't follow a link, so a link in the folder's place isn't entered here; neither is a
  // missing folder.
  if (::lstat(files.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const auto folder = VARU_TRY(open_server_folder(files, record_folder));
    // A mount inside (the user's folder bound in, a tmpfs) refuses the
    // deletion before anything goes.
    if (auto mount = VARU_TRY(folder.mount_inside("")))
      return core::fail(core::mount_inside_error(folder.path() / *mount, folder.path()));
    const auto entries = VARU_TRY(folder.list(""));
    if (!entries) return core::fail(leads_out_error(folder, "", "delete the server"));
    for (const auto& e : *entries) {
      // Names are resolved against the opened folder. The first failure ends the loop, and entries
      // removed before it stay removed.
      if (!VARU_TRY(folder.remove(e.name, true)))
        return core::fail(leads_out_error(folder, e.name, "delete the server"));
    }
  }
  // The rest is the user's own, in the dev home's servers folder.
  const auto servers = VARU_TRY(core::FolderHandle::open(record_folder.parent_path()));
  if (!VARU_TRY(servers.remove(record_folder.filename(), true)))
    return core::fail(
        core::CoreError::io(record_folder, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
  return {};
}

core::Result<std::size_t> clear_server_runs(DevManager& manager, std::string_view id) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  return entry->clear_past_runs();
}

// Gives the samples strictly later than `since`: with samples at 4, 5 and 6 and `since` 5, only 6
// is left. A caller can thus pass the time of its last sample without getting it twice. The filter
// works on a local vector, so the entry's history stays whole.
core::Result<std::vector<ServerStats>> server_stats(DevManager& manager, std::string_view id, std::uint64_t since) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  std::vector<ServerStats> out = entry->stats_history();
  std::erase_if(out, [since](const ServerStats& s) { return s.t <= since; });
  return out;
}

}  // namespace varu::dev
