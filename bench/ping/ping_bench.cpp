// `ping_server` over 500 servers on 500 loopback addresses (127.0.1.1
// upwards, so the per-IP lock doesn't serialise them) with a cold cache,
// against a Python asyncio pinger on uvloop of the same servers doing the
// same handshake, status and ping/pong behind a semaphore of 8 (the
// launcher's fixed gate). Asyncio processes on uvloop, one a core up to 8,
// serve every address (one alone was the bound of both pingers); one set
// answers each status after 20 ms, one at once. Prints
// wall and CPU times and the ratio launcher / peer, goal <= 0.8. With 20 ms servers no pinger
// with a gate of 8 can finish before ceil(count / 8) x 20 ms, so there the
// ratio compared is of the time each side takes above that floor: the cost
// of the exchanges themselves.
//
//   varu_ping_bench [count]
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "online/ping/pinger.h"

namespace {

using varu::bench::Clock;
using varu::bench::ms_since;

const std::string kDir = VARU_BENCH_PING_DIR;
// Debian's interpreter, which has python3-uvloop (another python3 on PATH
// may not): the peer pinger and the servers both run on it.
const std::string kPython = "/usr/bin/python3";

double cpu_ms(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

double self_cpu_ms() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return cpu_ms(r);
}

struct Child {
  std::optional<varu::core::ChildProcess> process;
  varu::base::UniqueFd in;
  std::FILE* out = nullptr;
};

// `args` with its standard input and output on pipes to us.
Child start(std::vector<std::string> args) {
  Child c;
  auto in = varu::base::make_pipe();
  auto out = varu::base::make_pipe();
  if (!in || !out) return c;
  auto process = varu::core::ChildProcess::start({.argv = std::move(args),
                                                  .search_path = true,
                                                  .env = varu::core::environment_without({}),
                                                  .stdin_fd = in->read.get(),
                                                  .stdout_fd = out->write.get(),
                                                  .stderr_fd = STDERR_FILENO});
  if (process) c.process.emplace(std::move(*process));
  c.in = std::move(in->write);
  c.out = ::fdopen(out->read.get(), "r");
  if (c.out) out->read.release();  // the FILE owns it now
  return c;
}

std::string read_line(Child& c) {
  if (!c.out) return {};
  char* line = nullptr;
  std::size_t cap = 0;
  std::string s;
  if (::getline(&line, &cap, c.out) > 0) s = line;
  std::free(line);
  return s;
}

// Closes the child's input, waits for its end and gives the CPU time it used
// (the reaped children's usage before and after; no other child ends
// meanwhile).
double finish(Child& c) {
  c.in.reset();
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  if (c.process) varu::core::ignore(c.process->wait(), "only the child's CPU time is read");
  ::getrusage(RUSAGE_CHILDREN, &after);
  if (c.out) std::fclose(c.out);
  c.out = nullptr;
  return cpu_ms(after) - cpu_ms(before);
}

struct Run {
  double wall_ms = 0, cpu_ms = 0;
  int ok = 0, failed = 0;
};

Run launcher(std::uint16_t port, const std::vector<std::string>& hosts) {
  auto pinger = varu::online::new_pinger();  // a cold cache
  const double cpu0 = self_cpu_ms();
  const auto start = Clock::now();
  std::vector<varu::core::async::JoinHandle<bool>> calls;
  for (const auto& h : hosts)
    calls.push_back(varu::core::async::spawn_blocking([pinger, address = h + ":" + std::to_string(port)] {
      const auto r = varu::online::ping_server(pinger, address, 767);
      return r.online && r.latency_ms.has_value();
    }));
  Run run;
  for (auto& c : calls) {
    auto ok = c.join(varu::core::async::Until::timeout(std::chrono::seconds(120)));
    (ok && *ok ? run.ok : run.failed)++;
  }
  run.wall_ms = ms_since(start);
  run.cpu_ms = self_cpu_ms() - cpu0;
  return run;
}

Run peer(std::uint16_t port, const std::vector<std::string>& hosts) {
  std::vector<std::string> args{kPython, kDir + "/peer_pinger.py", std::to_string(port)};
  args.insert(args.end(), hosts.begin(), hosts.end());
  Child c = start(args);
  std::istringstream line(read_line(c));
  Run run;
  line >> run.ok >> run.failed >> run.wall_ms;
  run.cpu_ms = finish(c);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  bool all_ok = true;
  for (int delay : {20, 0}) {
    Child servers = start({kPython, kDir + "/servers.py", std::to_string(count), std::to_string(delay)});
    std::istringstream line(read_line(servers));
    std::uint16_t port = 0;
    line >> port;
    std::vector<std::string> hosts;
    for (std::string h; line >> h;) hosts.push_back(h);
    if (port == 0 || static_cast<int>(hosts.size()) != count) {
      fmt::print(stderr, "the servers didn't start\n");
      return 1;
    }
    // Best of three each, the two taking turns.
    Run ours, theirs;
    for (int i = 0; i < 3; ++i) {
      Run a = launcher(port, hosts);
      Run b = peer(port, hosts);
      if (i == 0 || a.wall_ms < ours.wall_ms) ours = a;
      if (i == 0 || b.wall_ms < theirs.wall_ms) theirs = b;
    }
    varu::core::ignore(finish(servers), "the servers' CPU time isn't compared");
    fmt::print("{} servers answering after {} ms\n", count, delay);
    fmt::print("  launcher: {:8.1f} ms wall, {:8.1f} ms CPU ({} ok, {} failed)\n", ours.wall_ms, ours.cpu_ms, ours.ok,
               ours.failed);
    fmt::print("  peer:     {:8.1f} ms wall, {:8.1f} ms CPU ({} ok, {} failed)\n", theirs.wall_ms, theirs.cpu_ms,
               theirs.ok, theirs.failed);
    if (delay) {
      const double floor_ms = static_cast<double>((count + 7) / 8 * delay);
      fmt::print("  floor for a gate of 8: {:.1f} ms; above it: launcher {:.1f} ms, peer {:.1f} ms\n", floor_ms,
                 ours.wall_ms - floor_ms, theirs.wall_ms - floor_ms);
      varu::bench::report(fmt::format("ping: {} servers answering after {} ms, wall above the floor", count, delay),
                          ours.wall_ms - floor_ms, theirs.wall_ms - floor_ms, 0.8);
      fmt::print("  ratio launcher / peer: {:.3f} wall, {:.3f} above the floor, {:.3f} CPU (goal <= 0.8)\n",
                 ours.wall_ms / theirs.wall_ms, (ours.wall_ms - floor_ms) / (theirs.wall_ms - floor_ms),
                 ours.cpu_ms / theirs.cpu_ms);
    } else {
      varu::bench::report(fmt::format("ping: {} servers answering after {} ms, wall", count, delay), ours.wall_ms,
                          theirs.wall_ms, 0.8);
      fmt::print("  ratio launcher / peer: {:.3f} wall, {:.3f} CPU (goal <= 0.8)\n", ours.wall_ms / theirs.wall_ms,
                 ours.cpu_ms / theirs.cpu_ms);
    }
    all_ok = all_ok && ours.failed == 0 && theirs.failed == 0;
  }
  return all_ok ? 0 : 1;
}
