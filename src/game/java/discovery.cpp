/*
 * Collects candidate `java` files from the managed runtimes, the Java homes and PATH, then probes
 * them in parallel and turns the answers into list entries and JSON. The candidate set drops
 * repeats as paths arrive, so the order in which sources are searched decides which path stands
 * for a file and whether it counts as managed. Probing keeps that order because each result goes
 * into the slot of its candidate's index.
 */
#include "game/java/discovery.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/error.h"
#include "core/ignore.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/real_path.h"
#include "game/java/probe.h"
#include "game/java/runtime_store.h"

namespace varu::game::java {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "varu_game::java::detect";
constexpr std::size_t kProbesAtOnce = 8;

// A given lookup function replaces the process environment completely: a name it doesn't know
// counts as unset, with no fallback to getenv.
std::optional<std::string> env_of(const JavaSearchRoots& roots, std::string_view name) {
  if (roots.env) return roots.env(name);
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path home_of(const JavaSearchRoots& roots) {
  if (roots.home) return *roots.home;
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};  // home-relative folders become relative paths
}

// The leading slash is dropped first, since joining an absolute path would discard the root:
// "/tmp/t/sys" and "/opt" give "/tmp/t/sys/opt".
fs::path system_path(const JavaSearchRoots& roots, std::string_view absolute) {
  return roots.system_root / fs::path(absolute).relative_path();
}

class CandidateSet {
 public:
  void add(const fs::path& path, bool managed) {
    std::error_code ec;
    // The check follows links, so a link to a real file passes, while a dangling link or a folder
    // named java doesn't.
    if (!fs::is_regular_file(path, ec)) return;
    std::string lower = base::lower_ascii(core::path_display(path));
    if (lower.find("\\microsoft\\windowsapps\\") != std::string::npos ||
        lower.find("\\program files\\windowsapps\\") != std::string::npos) {
      return;
    }
    // The resolved path serves only as the key; the list keeps the path as given. A managed
    // runtime that PATH also reaches stays managed because it was added first.
    if (!seen_.insert(core::canonical_or_given(path)).second) return;
    out_.push_back({path, managed});
  }
  std::vector<JavaCandidate> take() { return std::move(out_); }

 private:
  std::set<fs::path> seen_;
  std::vector<JavaCandidate> out_;
};

}  // namespace

std::vector<JavaCandidate> find_java_candidates(const core::Paths& paths, const JavaSearchRoots& roots) {
  const auto started = std::chrono::steady_clock::now();
  CandidateSet set;

  for (const fs::path& entry : core::folder_paths(paths.java_root())) {
    auto file = core::last_normal_name(entry);
    if (!file || file->starts_with('.')) continue;
    // Runtimes are folders; the "<name>.current" pointer files beside them aren't.
    std::error_code ec;
    if (!fs::is_directory(entry, ec)) continue;
    auto name = runtime_name_of(entry);
    if (!name || !read_runtime_marker(entry)) continue;
    // Several folders may carry the same runtime name; only the one that is in use for that name
    // is taken, so superseded versions stay out.
    if (current_runtime_dir(paths, *name) != entry) continue;
    set.add(java_binary_in(entry), true);
  }

  std::vector<fs::path> homes;
  if (auto jh = env_of(roots, "JAVA_HOME")) homes.emplace_back(*jh);
  for (const fs::path& e : core::folder_paths(system_path(roots, "/opt"))) {
    auto n = core::last_normal_name(e);
    if (n && n->starts_with("jdk")) homes.push_back(e);
  }
  fs::path home = home_of(roots);
  for (const fs::path& e : core::folder_paths(home / ".local/share/JetBrains/Toolbox/apps"))
    homes.push_back(e / "jbr");
  std::vector<fs::path> folders = {system_path(roots, "/usr/lib/jvm"), system_path(roots, "/usr/lib64/jvm"),
                                   system_path(roots, "/usr/java"),     system_path(roots, "/opt/java"),
                                   home / ".sdkman/candidates/java",    home / ".jdks"};
  for (const fs::path& f : folders) {
    for (fs::path& e : core::folder_paths(f)) homes.push_back(std::move(e));
  }
  for (const fs::path& h : homes) {
    // The clock has run since the start of the function, so listing the folders above counts too.
    // Stopping here drops the remaining homes but still lets PATH be searched.
    if (std::chrono::steady_clock::now() - started > roots.budget) {
      core::log::warn(kTarget, "Java search stopped after {}s", roots.budget.count() / 1000.0);
      break;
    }
    set.add(h / "bin" / "java", false);
  }

  // Empty entries stand for the current folder, so "a::b" gives a/java, ./java and b/java, and a
  // PATH that is set but empty gives ./java alone.
  if (auto path = env_of(roots, "PATH")) {
    std::string_view rest = *path;
    while (true) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      set.add((entry.empty() ? fs::path(".") : fs::path(entry)) / "java", false);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return set.take();
}

std::vector<JavaListEntry> java_list(const core::Paths& paths, ProbeCache& cache, const JavaSearchRoots& roots) {
  std::vector<JavaCandidate> candidates = find_java_candidates(paths, roots);

  // Sized once, before the workers start: each index is handed out once by the counter, so workers
  // write to different slots and need no lock. A slot still empty afterwards means that its probe
  // gave no answer.
  std::vector<std::optional<core::Result<JavaProbe>>> probes(candidates.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // A worker ends at the first index past the end, so the counter may finish above the number of
    // candidates.
    for (std::size_t i; (i = next.fetch_add(1)) < candidates.size();) probes[i] = probe_java_cached(cache, candidates[i].path);
  };
  // Probes wait on child processes: they run on the blocking pool, 8 at most.
  std::vector<decltype(core::async::spawn_blocking(worker))> workers;
  for (std::size_t w = 0; w < std::min(kProbesAtOnce, candidates.size()); ++w) {
    workers.push_back(core::async::spawn_blocking(worker));
  }
  // The workers refer to this function's locals, so they must all be joined before it goes on to
  // read the slots or returns.
  for (auto& w : workers) core::ignore(w.join(core::async::Until::forever()), "their answers are in `probes`");

  std::vector<JavaListEntry> out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (!probes[i] || !*probes[i]) {
      std::string why = probes[i] ? core::error_detail(probes[i]->error()).value_or("") : "the probe didn't finish";
      core::log::debug(kTarget, "skipping Java {}: {}", core::path_display(c.path), why);
      continue;
    }
    const JavaProbe& p = **probes[i];
    // The search yields the versioned folder of a managed runtime, such as name@bbbb/bin/java; the
    // entry shows name/bin/java instead.
    out.push_back({core::path_display(c.managed ? stable_java_path(paths, c.path) : c.path), p.major, p.version,
                   p.vendor, p.arch, c.managed});
  }
  return out;
}

core::Result<std::string> java_list_json(const std::vector<JavaListEntry>& entries) {
  // The ordered kind writes keys in the order they are assigned below, so moving a line changes
  // the text.
  core::json::ordered_json arr = core::json::ordered_json::array();
  for (const auto& e : entries) {
    core::json::ordered_json j = core::json::ordered_json::object();
    j["path"] = e.path;
    j["major"] = e.major;
    j["version"] = e.version;
    core::json::put(j, "vendor", e.vendor, core::json::Absent::Omit);
    j["arch"] = e.arch;
    j["managed"] = e.managed;
    arr.push_back(std::move(j));
  }
  return core::json::write_compact(arr, "java list");
}

}  // namespace varu::game::java
