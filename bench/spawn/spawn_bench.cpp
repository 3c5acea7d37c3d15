// Eight stand-in test clients spawned by `spawn_test_clients` against a
// stand-in server, the template prepared and the class-data archives warm,
// until all are in game; against the same eight command lines, with their
// environments and priority, started by `xargs -P8` in the same folders and
// in the bench's session, each timed until its `client-mcp.json` says
// in_game. Run alternately,
// best of 3 each; prints the ratio (goal: at most 1.5, since the spawn also
// sets up the folders, writes the records and watches the clients).
//
// The bench runs as a supervisor and a worker. The supervisor only waits:
// it is the subreaper of everything the worker starts (servers, their
// peers, clients, their Steward mods, xargs), and when the worker ends, by
// itself, by a failure or because the supervisor got SIGINT, SIGTERM or
// SIGHUP (it then kills the worker), it kills whatever is left below it and
// removes the bench's scratch folder (the worker's TMPDIR).
//
//   varu_spawn_bench [runs]      (VARU_TEST_SOURCE_DIR: the source tree, for the npm peers)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "core/util/child_process.h"
#include "core/util/spawn.h"
#include "dev/clients/headless_clients.h"
#include "dev/manager/dev_manager.h"
#include "dev/spawn/launch_client.h"
#include "dev/spawn/spawn_clients.h"
#include "dev/spawn/spawn_records.h"
#include "dev/spawn/spawn_world_test_support.h"
#include "dev/templates/template_services.h"
#include "tests/support/fake_game.h"

namespace fs = std::filesystem;
using namespace varu;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kClients = 8;
// How long every client of a round may take to be in game, on either side.
constexpr seconds kInGame{300};
// How long a process the bench ends may take to be gone.
constexpr seconds kEnded{30};

std::string cut(std::string text, std::size_t at = 300) {
  if (text.size() > at) text = text.substr(0, at) + "...";
  return text;
}

// ---- the processes below this one, from /proc ----

struct Proc {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';
};

std::optional<Proc> proc_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  Proc p{.pid = pid};
  if (!(rest >> p.state >> p.ppid)) return std::nullopt;
  return p;
}

// A zombie has ended; only its reaping is left.
bool alive(pid_t pid) {
  const auto p = proc_of(pid);
  return p && p->state != 'Z' && p->state != 'X';
}

std::vector<Proc> all_processes() {
  std::vector<Proc> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), varu::base::is_ascii_digit)) continue;
    if (auto p = proc_of(static_cast<pid_t>(std::stol(name)))) out.push_back(*p);
  }
  return out;
}

// The processes below `root` that haven't ended.
std::vector<pid_t> live_descendants(pid_t root) {
  std::map<pid_t, std::vector<Proc>> children;
  for (const Proc& p : all_processes()) children[p.ppid].push_back(p);
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    for (const Proc& c : children[parent]) {
      if (c.state != 'Z' && c.state != 'X') out.push_back(c.pid);
      todo.push_back(c.pid);
    }
  }
  return out;
}

// The NUL-separated words of a /proc file.
std::vector<std::string> proc_words(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

std::string command_of(pid_t pid) {
  std::string text;
  for (const auto& w : proc_words(fmt::format("/proc/{}/cmdline", pid))) text += (text.empty() ? "" : " ") + w;
  return cut(text, 160);
}

// ---- the supervisor ----

// Reaps every ended child; notes the worker's status when it is one of them.
void reap_children(pid_t worker, int& status, bool& worker_ended) {
  int st = 0;
  for (pid_t pid; (pid = ::waitpid(-1, &st, WNOHANG)) > 0;) {
    if (pid == worker) {
      status = st;
      worker_ended = true;
    }
  }
}

// Kills every live process below this one until none is left, their
// zombies reaped, within `bound`; names those it finds when `name_them` (on
// a normal end, anything left is a leak worth seeing).
bool end_descendants(const sigset_t& child_signal, milliseconds bound, bool name_them) {
  const auto deadline = bench::Clock::now() + bound;
  std::set<pid_t> named;
  int ignored_status = 0;
  bool ignored_end = false;
  while (true) {
    reap_children(-1, ignored_status, ignored_end);
    const std::vector<pid_t> live = live_descendants(::getpid());
    if (live.empty()) return true;
    for (const pid_t pid : live) {
      if (name_them && named.insert(pid).second)
        fmt::print(stderr, "spawn bench: left running at the end, killed: {} {}\n", pid, command_of(pid));
      ::kill(pid, SIGKILL);
    }
    if (bench::Clock::now() >= deadline) {
      for (const pid_t pid : live) fmt::print(stderr, "spawn bench: still running after SIGKILL: {} {}\n", pid, command_of(pid));
      return false;
    }
    const timespec wait{.tv_sec = 0, .tv_nsec = 50'000'000};
    (void)::sigtimedwait(&child_signal, nullptr, &wait);
  }
}

// Runs `body` in a worker child and waits for it as described at the top,
// for at most `bound` (then it ends the worker as for a signal); gives the
// bench's exit code.
int supervise(const std::function<int()>& body, seconds bound) {
  std::string scratch_name = (fs::temp_directory_path() / "varu-spawn-bench-XXXXXX").string();
  if (::mkdtemp(scratch_name.data()) == nullptr) {
    fmt::print(stderr, "spawn bench: no scratch folder: {}\n", ::strerror(errno));
    return 1;
  }
  const fs::path scratch = scratch_name;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    fmt::print(stderr, "spawn bench: can't adopt the processes it starts: {}\n", ::strerror(errno));
    return 1;
  }
  sigset_t watched;
  sigemptyset(&watched);
  for (const int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, s);
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &watched, &before);

  const pid_t supervisor = ::getpid();
  std::fflush(nullptr);
  const pid_t worker = ::fork();
  if (worker < 0) {
    fmt::print(stderr, "spawn bench: fork: {}\n", ::strerror(errno));
    return 1;
  }
  if (worker == 0) {
    // The worker never outlives the supervisor, which alone cleans up.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != supervisor) ::_exit(1);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }

  int status = 0;
  bool ended = false;
  // Why the worker was killed: a signal's number, or -1 for the bound.
  int killed_for = 0;
  const auto deadline = bench::Clock::now() + bound;
  while (!ended) {
    siginfo_t info;
    int sig = 0;
    if (killed_for != 0) {
      sig = ::sigwaitinfo(&watched, &info);
    } else {
      const auto left = std::max(deadline - bench::Clock::now(), bench::Clock::duration::zero());
      const auto whole = std::chrono::duration_cast<seconds>(left);
      const timespec wait{.tv_sec = static_cast<time_t>(whole.count()),
                          .tv_nsec = static_cast<long>(std::chrono::nanoseconds(left - whole).count())};
      sig = ::sigtimedwait(&watched, &info, &wait);
    }
    if (sig == SIGCHLD) {
      reap_children(worker, status, ended);
    } else if (killed_for == 0 && (sig > 0 || errno == EAGAIN)) {
      killed_for = sig > 0 ? sig : -1;
      if (sig > 0) fmt::print(stderr, "spawn bench: {}: ending every process it started\n", ::strsignal(sig));
      else fmt::print(stderr, "spawn bench: still running after {} s: ending every process it started\n", bound.count());
      ::kill(worker, SIGKILL);
    }
  }
  const bool clean_end = killed_for == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool all_ended = end_descendants(child_signal, kEnded, clean_end);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (killed_for != 0) return killed_for > 0 ? 128 + killed_for : 1;
  if (!WIFEXITED(status)) {
    fmt::print(stderr, "spawn bench: the worker ended by {}\n", core::exit_status_text(status));
    return 1;
  }
  return WEXITSTATUS(status) == 0 && !all_ended ? 1 : WEXITSTATUS(status);
}

// ---- the worker ----

// Ends the worker at once; the supervisor ends what it started.
[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "spawn bench: {}\n", what);
  std::fflush(nullptr);
  ::_exit(1);
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string last_lines(const fs::path& file, std::size_t count) {
  const std::string text = file_text(file);
  std::size_t at = text.size();
  for (std::size_t n = 0; at > 0 && n <= count; --at)
    if (text[at - 1] == '\n') ++n;
  return text.substr(at);
}

// What xargs and the scripts wrote on standard error, as the end of a
// failure's message.
std::string said_text(const fs::path& file) {
  const std::string text = last_lines(file, 12);
  return text.empty() ? std::string() : "\nxargs said:\n" + cut(text, 4000);
}

// The state `client-mcp.json` in `dir` says, "" while there is none.
std::string client_state(const fs::path& dir) {
  const auto doc = nlohmann::json::parse(file_text(dir / "config" / "steward" / "client-mcp.json"), nullptr, false);
  return doc.is_object() && doc.contains("state") && doc["state"].is_string() ? doc["state"].get<std::string>() : "";
}

// Waits within `bound` until no process of group `pgid` is left (reaped).
void wait_group_gone(pid_t pgid, milliseconds bound, const std::string& what) {
  const auto deadline = bench::Clock::now() + bound;
  for (auto nap = milliseconds(1); ::kill(-pgid, 0) == 0 || errno != ESRCH;
       nap = std::min(nap * 2, milliseconds(50))) {
    if (bench::Clock::now() >= deadline)
      fail(fmt::format("{} (process group {}) still running {} s after it was stopped", what, pgid,
                       std::chrono::duration_cast<seconds>(bound).count()));
    ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(nap).count()));
  }
}

// One client of the reference: its folder and the script that starts its
// command line there.
struct ReferenceClient {
  std::string name;
  fs::path dir;
  fs::path script;
  fs::path pid_file;

  std::optional<pid_t> pid() const {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    if (in >> pid && pid > 1) return pid;
    return std::nullopt;
  }
};

// The command line, environment and priority of the spawned client `c`
// (read from /proc) as a script run in its folder: its pid written, then
// the shell replaced by the client with its output in a fresh
// `console.log`, as the launcher starts it. It stays in the session of
// xargs, which is the bench's, as the launcher's clients stay in the
// launcher's: where the scheduler groups processes by session, a session
// of its own would give each client a share of the machine of its own.
ReferenceClient reference_client(const dev::ClientInfo& c, const fs::path& scripts) {
  if (!c.pid) fail(c.id + " has no pid");
  const auto pid = static_cast<pid_t>(*c.pid);
  const auto argv = proc_words(fmt::format("/proc/{}/cmdline", pid));
  const auto env = proc_words(fmt::format("/proc/{}/environ", pid));
  if (argv.empty()) fail(fmt::format("can't read the command line of {} (pid {})", c.id, pid));
  errno = 0;
  const int ours = ::getpriority(PRIO_PROCESS, 0);
  const int theirs = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (errno != 0) fail(fmt::format("can't read the priority of {} (pid {})", c.id, pid));

  ReferenceClient r{.name = c.name, .dir = c.dir, .script = scripts / (c.id + ".sh"), .pid_file = scripts / (c.id + ".pid")};
  std::string command = "exec";
  if (theirs != ours) command += fmt::format(" nice -n {}", theirs - ours);
  command += " env -i";
  for (const auto& e : env) command += " " + shell_quoted(e);
  for (const auto& a : argv) command += " " + shell_quoted(a);
  std::ofstream(r.script) << "cd " << shell_quoted(r.dir.string()) << " || exit 1\n"
                          << "echo $$ > " << shell_quoted(r.pid_file.string()) << "\n"
                          << command << " >console.log 2>&1 </dev/null\n";
  return r;
}

// The reference round: the scripts started by `xargs -P8` in a process
// group of its own, each client timed until its `client-mcp.json` says
// in_game (seen through inotify), then the group killed and gone. Gives the
// time of the last.
double time_reference(const std::vector<ReferenceClient>& clients, const fs::path& list) {
  const base::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch) fail(fmt::format("inotify: {}", ::strerror(errno)));
  std::map<int, std::size_t> watched;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const fs::path steward = clients[i].dir / "config" / "steward";
    std::error_code ec;
    fs::remove(steward / "client-mcp.json", ec);
    fs::remove(clients[i].pid_file, ec);
    fs::create_directories(steward);
    const int wd = ::inotify_add_watch(watch.get(), steward.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (wd < 0) fail(fmt::format("inotify on {}: {}", steward.string(), ::strerror(errno)));
    watched[wd] = i;
  }
  const base::UniqueFd input(::open(list.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) fail(fmt::format("{}: {}", list.string(), ::strerror(errno)));
  // Standard error of xargs and the scripts, kept for a failure's message
  // (the terminal would get xargs's word on the clients killed at the end).
  const fs::path said = list.parent_path() / "xargs.log";
  const base::UniqueFd errors(::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!errors) fail(fmt::format("{}: {}", said.string(), ::strerror(errno)));

  const auto start = bench::Clock::now();
  auto xargs = core::ChildProcess::start({.argv = {"xargs", fmt::format("-P{}", kClients), "-n1", "sh"},
                                          .search_path = true,
                                          .env = core::environment_without({}),
                                          .stdin_fd = input.get(),
                                          .stderr_fd = errors.get(),
                                          .own_group = true});
  if (!xargs) fail(fmt::format("xargs: {}", xargs.error().message()));

  std::vector<std::optional<double>> in_game(clients.size());
  std::size_t left = clients.size();
  const auto deadline = start + kInGame;
  auto look = [&](std::size_t i) {
    if (in_game[i] || client_state(clients[i].dir) != "in_game") return;
    in_game[i] = bench::ms_since(start);
    --left;
  };
  auto next_check = start;
  while (left > 0) {
    const auto now = bench::Clock::now();
    if (now >= deadline) {
      std::string which;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        if (in_game[i]) continue;
        const std::string state = client_state(clients[i].dir);
        which += fmt::format("\n  {}: {}", clients[i].name, state.empty() ? "no client-mcp.json" : state);
      }
      fail(fmt::format("the xargs clients weren't all in game after {} s:{}{}", kInGame.count(), which,
                       said_text(said)));
    }
    // The in-game events wake the poll at once; its bound paces the checks
    // for a client or xargs that ended.
    if (now >= next_check) {
      next_check = now + milliseconds(250);
      for (std::size_t i = 0; i < clients.size(); ++i) {
        look(i);
        if (in_game[i]) continue;
        if (const auto pid = clients[i].pid(); pid && !alive(*pid))
          fail(fmt::format("{} of the xargs clients ended before it was in game; its console.log ends:\n{}{}",
                           clients[i].name, cut(last_lines(clients[i].dir / "console.log", 12), 4000),
                           said_text(said)));
      }
      if (left > 0 && xargs->try_wait())
        fail(fmt::format("xargs ended ({}) before every client was in game{}",
                         core::exit_status_text(*xargs->status()), said_text(said)));
      if (left == 0) break;
    }
    const auto wake = std::min(deadline, next_check);
    pollfd p{.fd = watch.get(), .events = POLLIN, .revents = 0};
    const auto wait = std::chrono::ceil<milliseconds>(wake - bench::Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(wait, 0))) <= 0) continue;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const auto it = watched.find(e->wd);
        if (it != watched.end() && e->len > 0 && std::string_view(e->name) == "client-mcp.json") look(it->second);
      }
    }
  }
  double last = 0;
  for (const auto& t : in_game) last = std::max(last, *t);

  ::kill(-xargs->pid(), SIGKILL);
  xargs->wait_for(kEnded);
  if (!xargs->try_wait()) fail(fmt::format("xargs still running {} s after SIGKILL", kEnded.count()));
  wait_group_gone(xargs->pid(), kEnded, "the xargs clients");
  return last;
}

int run_bench(int runs) {
  dev::testing::SpawnWorld world;
  if (!world.ready()) fail(world.error().empty() ? "no JDK on this machine" : world.error());
  if (!varu::testing::stand_in_peers_installed()) fail("the npm peers aren't installed: run scripts/setup");
  if (auto server = world.start_server({.id = "bench"}); !server) fail(server.error().to_string());

  dev::SpawnRequest request{.target = "bench",
                            .version = std::string(dev::testing::SpawnWorld::kMinecraft),
                            .timeout_secs = static_cast<std::uint64_t>(kInGame.count())};
  for (int i = 1; i <= kClients; ++i) request.names.push_back(fmt::format("Bench{}", i));
  auto spawn = [&] {
    auto outcome = dev::spawn_test_clients(*world.manager, request);
    if (!outcome) fail(outcome.error().to_string());
    if (outcome->clients.size() != kClients) {
      std::string failed;
      for (const auto& f : outcome->failed) failed += "\n  " + dev::named_error_value(f).dump();
      fail(fmt::format("{} of {} clients in game:{}", outcome->clients.size(), kClients, failed));
    }
    return std::move(*outcome);
  };
  // Stopped as a host stops them, then waited for until their process
  // groups (the game and its Steward mod) are gone.
  auto stop_all = [&](const std::vector<dev::ClientInfo>& clients) {
    std::vector<std::string> ids;
    for (const auto& c : clients) ids.push_back(c.id);
    if (auto stopped = dev::stop_test_clients(world.manager->test_clients(), ids); !stopped)
      fail(stopped.error().to_string());
    for (const auto& c : clients)
      if (c.pid) wait_group_gone(static_cast<pid_t>(*c.pid), kEnded, "test client " + c.id);
  };

  // The template prepared, and the top archive written by the first
  // spawn's clients as they end.
  stop_all(spawn().clients);

  const fs::path scripts = world.world.rig.dir / "bench-scripts";
  fs::create_directories(scripts);
  const fs::path list = scripts / "list";
  std::vector<ReferenceClient> reference;
  double ours = 0;
  double theirs = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = bench::Clock::now();
    dev::SpawnOutcome outcome = spawn();
    const double o = bench::ms_since(start);
    if (!outcome.cds_warm) fail("the class-data archive isn't warm");
    if (r == 0) {
      std::string lines;
      for (const auto& c : outcome.clients) {
        reference.push_back(reference_client(c, scripts));
        lines += reference.back().script.string() + "\n";
      }
      std::ofstream(list) << lines;
    }
    stop_all(outcome.clients);
    const double load_ours = bench::load_average();

    const double p = time_reference(reference, list);
    fmt::print("round {}: spawn_test_clients {:.1f} ms (load {:.2f}), xargs -P{} {:.1f} ms (load {:.2f})\n", r + 1,
               o, load_ours, kClients, p, bench::load_average());
    std::fflush(stdout);
    ours = r == 0 ? o : std::min(ours, o);
    theirs = r == 0 ? p : std::min(theirs, p);
  }
  fmt::print("{} stand-in clients to in game, template and archives warm, best of {}\n", kClients, runs);
  fmt::print("spawn_test_clients: {:.1f} ms\n", ours);
  fmt::print("xargs -P{}:          {:.1f} ms\n", kClients, theirs);
  bench::report("spawn: 8 clients / xargs -P8", ours, theirs, 1.5);
  fmt::print("ratio spawn/xargs: {:.3f} (goal <= 1.5, load {:.2f})\n", ours / theirs, bench::load_average());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // A bound of last resort (each wait has its own): the set-up, then each
  // spawn and each reference round at their longest.
  const seconds bound = seconds(600) + (2 * runs + 1) * (kInGame + 2 * kEnded);
  return supervise([runs] { return run_bench(runs); }, bound);
}
