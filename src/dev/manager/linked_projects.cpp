#include "dev/manager/linked_projects.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/ascii.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "core/async/cancel_token.h"
#include "core/async/notifier.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/blank.h"
#include "core/util/fs.h"
#include "core/util/glob.h"
#include "core/util/slug.h"
#include "core/util/utf8.h"
#include "dev/manager/project_watch.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_status.h"

namespace varu::dev {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "varu_dev::deploy";

bool has_glob_char(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Sends one signal for every event in one folder (not its sub-folders),
// from a thread of its own, until destroyed.
class FolderWatcher {
 public:
  static std::unique_ptr<FolderWatcher> open(const fs::path& folder, core::async::Notifier signals) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return nullptr;
    base::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!fd) return nullptr;
    if (::inotify_add_watch(
            fd.get(), folder.c_str(),
            IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB) < 0)
      return nullptr;
    auto stop = base::make_pipe();
    if (!stop) return nullptr;
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(fd), std::move(*stop), std::move(signals)));
  }

  ~FolderWatcher() {
    const char byte = 0;
    core::ignore(::write(stop_.write.get(), &byte, 1), "a full pipe already wakes the watcher");
    thread_.join();
  }

 private:
  FolderWatcher(base::UniqueFd fd, base::PipeFds stop, core::async::Notifier signals)
      : fd_(std::move(fd)), stop_(std::move(stop)), signals_(std::move(signals)) {
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    alignas(inotify_event) char buf[4096];
    while (true) {
      pollfd p[2] = {{fd_.get(), POLLIN, 0}, {stop_.read.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      while (true) {
        const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          signals_.notify_all();
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }
  }

  base::UniqueFd fd_;
  base::PipeFds stop_;
  core::async::Notifier signals_;
  std::thread thread_;
};

std::optional<JarFingerprint> newest_jar(const fs::path& project, const std::string& glob) {
  auto job = core::async::spawn_blocking([project, glob] { return list_project_jars(project, glob); });
  auto jars = job.join(core::async::Until::forever());
  if (!jars || jars->empty()) return std::nullopt;
  return jars->front();
}

// Waits until `limit` passed or the token was cancelled; false when cancelled.
bool sleep_unless_cancelled(const core::async::CancelToken& token, std::chrono::milliseconds limit) {
  core::async::Notifier never;
  core::ignore(never.wait(core::async::Until(token, limit)), "the caller reads the token, not how the wait ended");
  return !token.is_cancelled();
}

// A deploy on change, as the run the deployer makes of it, stopped when the
// watch ends; a failure is logged (a stop, by the watch's end or by the
// user, is none). Watches run only with a deployer.
void deploy_on_change(DevManager& manager, std::string_view server_id, const std::string& project_id, bool build,
                      const core::async::CancelToken& token) {
  const auto& deployer = manager.project_deployer();
  if (!deployer) return;
  const std::unique_ptr<DeployRun> run = deployer->run_on_change(manager, server_id, project_id, build, token);
  auto deployed = deploy_linked_project(manager, server_id, project_id, "watch", run->options());
  run->end(deployed);
  if (!deployed && !deployed.error().is_cancelled()) {
    core::log::warn(kTarget, "watch deploy of {} failed: {}", project_id,
                    core::error_detail(deployed.error()).value_or(""));
  }
}

// The watch of a project with a build command: its sources (hidden names,
// jars and the build's output folder, the first folder of the jar glob, left
// out) through a project watch; a settled change builds and deploys. How the
// watch follows the folder is kept for the project's status.
void build_watch(DevManager& manager, const std::shared_ptr<ServerEntry>& entry, const std::string& project_id,
                 const fs::path& path, const std::string& glob, const core::async::CancelToken& token) {
  const fs::path base = glob_base_folder(glob);
  const ProjectWatchOptions options{.root = path,
                                    .output = base.is_relative() && !base.empty() ? path / *base.begin() : fs::path()};
  auto note = [&](std::optional<ProjectWatchNote> now) {
    const bool changed = entry->watch_notes.with([&](auto& notes) {
      auto it = notes.find(project_id);
      if (!now) {
        if (it == notes.end() || !(it->second.first == token)) return false;
        notes.erase(it);
        return true;
      }
      if (token.is_cancelled()) return false;  // a newer watch has the project
      notes[project_id] = {token, *now};
      return true;
    });
    if (changed) server_statuses_future(manager);
  };
  const ProjectWatchHooks hooks{
      .deploy = [&] { deploy_on_change(manager, entry->id, project_id, true, token); },
      .noted = [&](const ProjectWatchNote& now) { note(now); },
  };
  run_project_watch(options, hooks, token);
  note(std::nullopt);
}

void deploy_watch(DevManager& manager, const std::string& server_id, const std::string& project_id,
                  const fs::path& path, const std::string& glob, const core::async::CancelToken& token) {
  const fs::path folder = path / glob_base_folder(glob);
  core::async::Notifier signals;
  std::uint64_t seen = signals.generation();
  auto watcher = FolderWatcher::open(folder, signals);
  std::optional<JarFingerprint> last = newest_jar(path, glob);
  while (!token.is_cancelled()) {
    if (watcher) {
      if (!signals.wait_after(seen, core::async::Until(token))) return;
    } else {
      if (!sleep_unless_cancelled(token, 2000ms)) return;
      watcher = FolderWatcher::open(folder, signals);
    }
    // Settle: 500 ms without a signal.
    seen = signals.generation();
    while (true) {
      auto more = signals.wait_after(seen, core::async::Until(token, 500ms));
      if (token.is_cancelled()) return;
      if (!more) break;
      seen = signals.generation();
    }
    auto now = newest_jar(path, glob);
    if (!now || now == last) continue;
    last = now;
    deploy_on_change(manager, server_id, project_id, false, token);
  }
}

// The server's deploy turn while held: whose it is is cleared before the
// turn is given on.
class DeployTurn {
 public:
  DeployTurn(ServerEntry& entry, core::async::MutexGuard<std::monostate> guard)
      : entry_(&entry), guard_(std::move(guard)) {}
  DeployTurn(DeployTurn&& other) noexcept
      : entry_(std::exchange(other.entry_, nullptr)), guard_(std::move(other.guard_)) {}
  DeployTurn(const DeployTurn&) = delete;
  DeployTurn& operator=(const DeployTurn&) = delete;
  DeployTurn& operator=(DeployTurn&&) = delete;
  ~DeployTurn() {
    if (entry_) entry_->deploy_holder.with([](auto& holder) { holder.reset(); });
  }

 private:
  ServerEntry* entry_;
  core::async::MutexGuard<std::monostate> guard_;
};

// Takes the server's deploy turn for a deploy of the project: at once when
// it is free; else the deploy is told whose turn it waits for, and waits
// (`cancelled` when its cancel fires first).
core::Result<DeployTurn> take_deploy_turn(ServerEntry& entry, const std::string& project_id, const std::string& trigger,
                                          const DeployOptions& options) {
  const DeployTurnHolder mine{.run_id = options.run_id, .project_id = project_id, .trigger = trigger};
  std::optional<core::async::MutexGuard<std::monostate>> guard;
  // A holder sets itself as it takes the turn, and clears itself before it
  // gives it on: one that has just been given it may not be named yet.
  const DeployTurnHolder other = entry.deploy_holder.with([&](auto& holder) {
    guard = entry.deploy_lock.try_lock();
    if (guard) holder = mine;
    return guard ? DeployTurnHolder{} : holder.value_or(DeployTurnHolder{});
  });
  if (!guard) {
    if (options.waiting) options.waiting(other);
    auto waited =
        entry.deploy_lock.lock(options.cancel ? core::async::Until(*options.cancel) : core::async::Until::forever());
    if (!waited) return core::fail(core::CoreError::cancelled());
    guard.emplace(std::move(*waited));
    entry.deploy_holder.with([&](auto& holder) { holder = mine; });
  }
  if (options.turn_taken) options.turn_taken();
  return DeployTurn(entry, std::move(*guard));
}

}  // namespace

namespace {

// A deploy on change with no run of its own: the build when asked and the
// watch's stop.
class PlainDeployRun final : public DeployRun {
 public:
  PlainDeployRun(bool build, core::async::CancelToken cancel) : build_(build), cancel_(std::move(cancel)) {}
  DeployOptions options() override { return {.build = build_, .cancel = cancel_}; }
  void end(const core::Result<DeployResult>&) override {}

 private:
  bool build_;
  core::async::CancelToken cancel_;
};

}  // namespace

std::unique_ptr<DeployRun> ProjectDeployer::run_on_change(DevManager&, std::string_view, const std::string&, bool build,
                                                          const core::async::CancelToken& cancel) {
  return std::make_unique<PlainDeployRun>(build, cancel);
}

fs::path glob_base_folder(std::string_view glob) {
  const fs::path whole{std::string(glob)};
  if (!has_glob_char(glob)) {
    const fs::path last = whole.filename();
    if (last.empty()) return {};
    return whole.parent_path();
  }
  fs::path out;
  for (const auto& part : whole) {
    if (has_glob_char(part.native())) break;
    out /= part;
  }
  return out;
}

std::vector<JarFingerprint> list_project_jars(const fs::path& project, std::string_view glob) {
  while (glob.starts_with("./")) glob.remove_prefix(2);
  const std::string pattern = core::glob_escape(project.string()) + "/" + std::string(glob);
  std::vector<JarFingerprint> out;
  if (auto paths = core::expand_glob(pattern)) {
    for (const fs::path& p : *paths) {
      const std::string name = base::lower_ascii(p.filename().string());
      if (!name.ends_with(".jar") || name.ends_with("-sources.jar") || name.ends_with("-javadoc.jar") ||
          name.ends_with("-plain.jar")) {
        continue;
      }
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) continue;
      out.push_back(JarFingerprint{.path = p,
                                   .seconds = st.st_mtim.tv_sec,
                                   .nanoseconds = st.st_mtim.tv_nsec,
                                   .size = static_cast<std::uint64_t>(st.st_size)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const JarFingerprint& a, const JarFingerprint& b) {
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
  });
  return out;
}

core::Result<DeployResult> deploy_linked_project(DevManager& manager, std::string_view server_id,
                                                 const std::string& project, const std::string& trigger,
                                                 const DeployOptions& options) {
  const auto entry = VARU_TRY(find_dev_server(manager, server_id));
  auto find = [&](auto&& matches) -> std::optional<Project> {
    const ServerConfig config = entry->config();
    auto it = std::ranges::find_if(config.projects, matches);
    if (it == config.projects.end()) return std::nullopt;
    return *it;
  };
  std::optional<Project> found = find([&](const Project& p) { return p.id == project || p.path == project; });
  if (!found) {
    std::error_code ec;
    if (!fs::is_directory(project, ec)) {
      return core::fail(core::CoreError::area("dev_unknown_project",
                                              fmt::format("No project \"{}\" is linked to this server.", project)));
    }
    const fs::path resolved = fs::canonical(project, ec);
    if (!ec) found = find([&](const Project& p) { return p.path == resolved.string(); });
    // A folder named for the first time is linked with the defaults.
    if (!found) found = VARU_TRY(link_server_project(manager, server_id, ProjectSpec{.path = project}));
  }
  std::error_code ec;
  if (!fs::is_directory(found->path, ec)) {
    return core::fail(core::CoreError::area("dev_project_missing", "This project folder doesn't exist.", {}, found->path));
  }
  const auto& deployer = manager.project_deployer();
  if (!deployer) {
    return core::fail(core::CoreError::area("dev_deploy_unavailable", "This dev host has no project deployer."));
  }
  // Two deploys into one plugins folder at once could remove each other's jar.
  const DeployTurn turn = VARU_TRY(take_deploy_turn(*entry, found->id, trigger, options));
  DeployResult result = VARU_TRY(deployer->deploy(manager, entry, *found, trigger, options));
  const DeploySummary summary = deploy_summary(result);
  ServerConfig copy;
  entry->update_config([&](ServerConfig& c) {
    for (auto& p : c.projects) {
      if (p.id == result.project_id) {
        p.last_deploy = summary;
        break;
      }
    }
    copy = c;
  });
  VARU_TRY_VOID(write_server_config(manager.dev_home(), copy, entry->record_folder));
  manager.publish(result);
  return result;
}

void find_project_jar(DevManager& manager, const std::shared_ptr<ServerEntry>& entry, const Project& project) {
  // Without a deployer nothing could deploy what a watch sees.
  if (!manager.project_deployer()) {
    core::log::debug(kTarget, "no watch of {}: this dev host has no project deployer", project.id);
    return;
  }
  core::async::CancelToken token;
  // The old watch is cancelled before the new one starts, so that what it
  // last said of the project never comes after the new one's word.
  std::function<void()> old = entry->watchers.with(
      [&](auto& watchers) { return std::exchange(watchers[project.id], [token] { token.cancel(); }); });
  if (old) old();
  auto held = manager.hold();
  // The watch deploys (copies jars) when the folder changes: a blocking thread of its own.
  core::async::spawn_blocking([&manager, held, token, entry, id = project.id, path = fs::path(project.path),
                               glob = project.jar_glob, builds = project.build_command.has_value()] {
    if (builds) {
      build_watch(manager, entry, id, path, glob, token);
    } else {
      deploy_watch(manager, entry->id, id, path, glob, token);
    }
  }).detach();  // ends on `token` (the entry's watcher); the manager's token is its join
}

void start_project_watches(DevManager& manager) {
  for (const auto& entry : server_handles(manager)) {
    for (const auto& p : entry->config().projects) {
      if (p.watch) find_project_jar(manager, entry, p);
    }
  }
}

namespace {

void stop_watch(ServerEntry& entry, const std::string& project_id) {
  std::function<void()> cancel = entry.watchers.with([&](auto& watchers) {
    std::function<void()> taken;
    if (auto it = watchers.find(project_id); it != watchers.end()) {
      taken = std::move(it->second);
      watchers.erase(it);
    }
    return taken;
  });
  if (cancel) cancel();
}

}  // namespace

core::Result<Project> set_project_watch(DevManager& manager, std::string_view server_id, const std::string& project_id,
                                        bool watch) {
  const auto entry = VARU_TRY(find_dev_server(manager, server_id));
  std::optional<Project> updated;
  ServerConfig copy;
  entry->update_config([&](ServerConfig& c) {
    for (auto& p : c.projects) {
      if (p.id == project_id) {
        p.watch = watch;
        updated = p;
        break;
      }
    }
    copy = c;
  });
  VARU_TRY_VOID(write_server_config(manager.dev_home(), copy, entry->record_folder));
  if (!updated) {
    return core::fail(core::CoreError::area("dev_unknown_project",
                                            fmt::format("No project \"{}\" is linked to this server.", project_id)));
  }
  if (watch) {
    find_project_jar(manager, entry, *updated);
  } else {
    stop_watch(*entry, project_id);
  }
  server_statuses_future(manager);
  return *updated;
}

core::Status unlink_project(DevManager& manager, std::string_view server_id, const std::string& project_id) {
  const auto entry = VARU_TRY(find_dev_server(manager, server_id));
  stop_watch(*entry, project_id);
  ServerConfig copy;
  entry->update_config([&](ServerConfig& c) {
    std::erase_if(c.projects, [&](const Project& p) { return p.id == project_id; });
    copy = c;
  });
  VARU_TRY_VOID(write_server_config(manager.dev_home(), copy, entry->record_folder));
  server_statuses_future(manager);
  return {};
}

namespace {

bool blank(const std::optional<std::string>& text) { return !text || core::is_unicode_blank(*text); }

}  // namespace

core::Result<Project> link_server_project(DevManager& manager, std::string_view server_id, const ProjectSpec& spec) {
  const auto entry = VARU_TRY(find_dev_server(manager, server_id));
  const std::string trimmed(core::trim_unicode(spec.path));
  std::error_code ec;
  if (trimmed.empty() || !fs::is_directory(trimmed, ec)) {
    return core::fail(core::CoreError::area("dev_project_missing", "This project folder doesn't exist.", {}, trimmed));
  }
  const fs::path resolved = fs::canonical(trimmed, ec);
  Project project;
  project.path = ec ? trimmed : resolved.string();
  project.name = blank(spec.name) ? core::utf8_lossy(fs::path(project.path).filename().string()) : *spec.name;
  project.jar_glob = blank(spec.jar_glob) ? std::string("build/libs/*.jar") : *spec.jar_glob;
  if (!blank(spec.build_command)) project.build_command = spec.build_command;
  project.watch = spec.watch;
  const std::string base = core::slug_from_name(project.name);
  ServerConfig copy;
  entry->update_config([&](ServerConfig& c) {
    // The id is chosen and the project appended under one hold of the lock.
    std::string id = base;
    auto taken = [&](const std::string& candidate) {
      return std::ranges::any_of(c.projects, [&](const Project& p) { return p.id == candidate; });
    };
    for (int n = 2; taken(id); ++n) id = fmt::format("{}-{}", base, n);
    project.id = id;
    c.projects.push_back(project);
    copy = c;
  });
  VARU_TRY_VOID(write_server_config(manager.dev_home(), copy, entry->record_folder));
  if (project.watch) find_project_jar(manager, entry, project);
  server_statuses_future(manager);
  return project;
}

}  // namespace varu::dev
