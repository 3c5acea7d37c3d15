// What the look at the host's process costs before each dev host call:
// `check_before_sending` on a handle of a running process (the bench's
// parent), beside the /proc read it made on every call before and the
// signal-0 probe.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>

#include "app/dev_host/host_call.h"
#include "core/http/factories.h"
#include "core/util/proc.h"

namespace {

std::uint32_t parent_pid() { return static_cast<std::uint32_t>(::getppid()); }

void BM_CheckBeforeSending(benchmark::State& state) {
  const varu::app::HostHandle host{varu::dev::HostInfo{.url = "http://127.0.0.1:1", .pid = parent_pid()},
                                   varu::core::loopback_http_client()};
  for (auto _ : state) benchmark::DoNotOptimize(varu::app::check_before_sending(host));
}

void BM_ProcReadOfTheProcess(benchmark::State& state) {
  const std::uint32_t pid = parent_pid();
  for (auto _ : state) benchmark::DoNotOptimize(varu::core::proc::process_running(pid));
}

void BM_SignalZeroProbe(benchmark::State& state) {
  const std::uint32_t pid = parent_pid();
  for (auto _ : state) benchmark::DoNotOptimize(varu::core::proc::process_alive(pid));
}

BENCHMARK(BM_CheckBeforeSending);
BENCHMARK(BM_ProcReadOfTheProcess);
BENCHMARK(BM_SignalZeroProbe);

}  // namespace
