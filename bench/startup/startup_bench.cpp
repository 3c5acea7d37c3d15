// Start-up cost of the launcher against a bare WebKitGTK window loading the
// same page: for each, the time from exec until its window is viewable and
// the resident memory once it is up (the process alone, and with its web
// processes). Both windows are shown when the page says it is ready (its
// `app_ready` call, once its shell is mounted: bare_window.cpp). Runs each
// several times, alternating, and prints the medians and the launcher's
// ratios (goal: within 1.05x), first with an empty data folder, then with a
// data folder of 1,000 instances copied in before each launcher run. Each
// run starts once the one before it has ended with its web processes. Run it
// inside a display and a session bus (bench/startup/run.sh does).
//   varu_startup_bench <launcher> <bare window> <dist folder> [runs]
// Before Xlib, whose macros (Status, None) would clash with their names.
#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"

namespace fs = std::filesystem;
using varu::bench::Clock;
using varu::bench::median;
using varu::bench::ms_since;
using namespace std::chrono_literals;

extern char** environ;

namespace {

bool window_viewable(Display* d, const char* title) {
  Window root_ret, parent, *children = nullptr;
  unsigned n = 0;
  bool found = false;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name) {
        XWindowAttributes a;
        found = std::string(name) == title && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  return found;
}

// VmRSS of a process in KiB.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The children of a process, made by any of its threads.
std::vector<pid_t> children_of(pid_t p) {
  std::vector<pid_t> out;
  for (const auto& task : varu::core::folder_paths("/proc/" + std::to_string(p) + "/task")) {
    std::ifstream children(task / "children");
    pid_t c;
    while (children >> c) out.push_back(c);
  }
  return out;
}

// Every descendant of a process.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<pid_t> out, todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children_of(p)) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// The process and every descendant.
long tree_rss_kib(pid_t root) {
  long total = rss_kib(root);
  for (pid_t p : descendants_of(root)) total += rss_kib(p);
  return total;
}

// Waits until every process of `fds` (pidfds) has ended, at most `bound`;
// kills those still there after it.
void wait_gone(std::vector<varu::base::UniqueFd>& fds, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  std::vector<pollfd> left;
  for (auto& fd : fds)
    if (fd) left.push_back({fd.get(), POLLIN, 0});
  while (!left.empty()) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (rest <= 0 || ::poll(left.data(), left.size(), static_cast<int>(rest)) <= 0) break;
    std::erase_if(left, [](const pollfd& p) { return p.revents != 0; });
  }
  for (const auto& p : left) ::syscall(SYS_pidfd_send_signal, p.fd, SIGKILL, nullptr, 0);
  for (auto& p : left) p.revents = 0;
  if (!left.empty()) ::poll(left.data(), left.size(), 1000);
}

struct Sample {
  double ms = 0;
  long rss = 0;
  long tree_rss = 0;
};

// A data folder of `count` instances, as the launcher writes them.
bool make_instances(const fs::path& data, int count) {
  varu::core::Paths paths{data};
  for (int i = 0; i < count; ++i) {
    const std::string id = "instance-" + std::to_string(i);
    auto config = varu::game::new_instance_config("Instance number " + std::to_string(i),
                                                  "1.21." + std::to_string(i % 5));
    if (!varu::game::write_config_blocking(paths, id, config)) return false;
  }
  return true;
}

// Starts the program with a fresh home (its data folder a copy of `seed`
// when given) and times it until its window is viewable.
std::optional<Sample> measure(const std::vector<std::string>& argv_in, const fs::path& home,
                              const fs::path& seed = {}) {
  fs::remove_all(home);
  fs::create_directories(home);
  if (!seed.empty()) fs::copy(seed, home / "data", fs::copy_options::recursive);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("VARU_") || v.starts_with("XDG_")) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("VARU_LAUNCHER_HOME=" + (home / "data").string());
  // Nothing leaves the machine: no service API, signed documents from a
  // closed loopback port.
  env.push_back("VARU_API_URL=off");
  env.push_back("VARU_MAKER_DOWNLOADS_URL=http://127.0.0.1:9");
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  const auto start = Clock::now();
  auto child = varu::core::ChildProcess::start({.argv = argv_in, .env = env});
  if (!child) {
    XCloseDisplay(d);
    return std::nullopt;
  }
  const pid_t pid = child->pid();
  std::optional<Sample> out;
  while (Clock::now() - start < 30s) {
    if (window_viewable(d, "Varu Launcher")) {
      Sample s;
      s.ms = ms_since(start);
      std::this_thread::sleep_for(1s);  // settled memory, page painted
      s.rss = rss_kib(pid);
      s.tree_rss = tree_rss_kib(pid);
      out = s;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  XCloseDisplay(d);
  // Its web processes end after it: the next run starts once they have, so
  // that it never shares the machine with this one's teardown.
  std::vector<varu::base::UniqueFd> helpers;
  for (pid_t p : descendants_of(pid)) helpers.emplace_back(static_cast<int>(::syscall(SYS_pidfd_open, p, 0)));
  // Five seconds to stop, then killed.
  child->kill(SIGTERM);
  child->wait_for(5s);
  if (!child->try_wait()) {
    child->kill(SIGKILL);
    varu::core::ignore(child->wait(), "the program is killed: only its reaping matters");
  }
  wait_gone(helpers, 5s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <launcher> <bare window> <dist folder> [runs]\n", argv[0]);
    return 2;
  }
  // Windows come and go while the tree is read: ignore their errors.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const fs::path scratch = fs::temp_directory_path() / ("varu-startup-bench-" + std::to_string(::getpid()));
  const fs::path seed = scratch / "seed-data";
  if (!make_instances(seed, 1000)) {
    std::fprintf(stderr, "couldn't write the 1,000 instances\n");
    return 1;
  }
  // One untimed start first: the session's accessibility bus is started by
  // the first WebKit window and stays, which would otherwise fall on the
  // launcher's first run.
  if (!measure({argv[2], argv[3]}, scratch / "bare")) {
    std::fprintf(stderr, "the bare window never showed\n");
    fs::remove_all(scratch);
    return 1;
  }
  std::vector<double> lt, bt, dt;
  std::vector<long> lr, br, ltr, btr, dr, dtr;
  varu::bench::QuietRounds empty_rounds, full_rounds;
  for (int i = 0; i < runs; ++i) {
    // The three take turns at going first, so a round's drift of the machine
    // falls on each alike.
    std::optional<Sample> l, b, d;
    for (int k = 0; k < 3; ++k) {
      switch ((k + i) % 3) {
        case 0: l = measure({argv[1]}, scratch / "launcher"); break;
        case 1: b = measure({argv[2], argv[3]}, scratch / "bare"); break;
        default: d = measure({argv[1]}, scratch / "launcher", seed); break;
      }
    }
    if (!l || !b || !d) {
      std::fprintf(stderr, "run %d: a window never showed\n", i + 1);
      fs::remove_all(scratch);
      return 1;
    }
    lt.push_back(l->ms), lr.push_back(l->rss), ltr.push_back(l->tree_rss);
    bt.push_back(b->ms), br.push_back(b->rss), btr.push_back(b->tree_rss);
    dt.push_back(d->ms), dr.push_back(d->rss), dtr.push_back(d->tree_rss);
    empty_rounds.add(l->ms, b->ms);
    full_rounds.add(d->ms, b->ms);
  }
  fs::remove_all(scratch);
  const double l_ms = median(lt), b_ms = median(bt), d_ms = median(dt);
  const long l_rss = median(lr), b_rss = median(br), l_tree = median(ltr), b_tree = median(btr);
  const long d_rss = median(dr), d_tree = median(dtr);
  std::printf("medians of %d runs, exec to window shown and resident memory once shown\n", runs);
  std::printf("%-22s %9s %12s %16s\n", "", "shown ms", "RSS KiB", "with web KiB");
  std::printf("%-22s %9.1f %12ld %16ld\n", "launcher", l_ms, l_rss, l_tree);
  std::printf("%-22s %9.1f %12ld %16ld\n", "launcher, 1,000 inst.", d_ms, d_rss, d_tree);
  std::printf("%-22s %9.1f %12ld %16ld\n", "bare webkit", b_ms, b_rss, b_tree);
  // Within the launcher's own ±10 ms of noise: the medians of the rounds'
  // ratios, judged on a quiet machine only.
  varu::bench::report_quiet("startup: launcher / bare window to first paint, 1,000 instances", full_rounds, 1.05);
  varu::bench::report_quiet("startup: launcher / bare window to first paint, empty", empty_rounds, 1.05);
  std::printf("%-22s %8.2fx %11.2fx %15.2fx   (goal: within 1.05x)\n", "ratio, 1,000 inst.", d_ms / b_ms,
              static_cast<double>(d_rss) / b_rss, static_cast<double>(d_tree) / b_tree);
  std::printf("%-22s %8.2fx %11.2fx %15.2fx   (goal: within 1.05x)\n", "ratio", l_ms / b_ms,
              static_cast<double>(l_rss) / b_rss, static_cast<double>(l_tree) / b_tree);
  return 0;
}
