// Throughput of the incremental hasher over in-memory buffers.
#include <benchmark/benchmark.h>

#include <string>

#include "core/util/hash.h"

namespace {

using varu::core::HashKind;

// The buffer is filled before the loop, so its allocation isn't timed. `DoNotOptimize` keeps the
// compiler from dropping a digest that nobody reads.
void hash_buffer(benchmark::State& state, HashKind kind) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(varu::core::digest_of_bytes(kind, data));
  }
  // This yields the bytes per second: 1000 iterations over 4096 bytes count as 4,096,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha1(benchmark::State& state) { hash_buffer(state, HashKind::Sha1); }
void BM_Sha512(benchmark::State& state) { hash_buffer(state, HashKind::Sha512); }

BENCHMARK(BM_Sha1)->Arg(64)->Arg(4096)->Arg(262'144);
BENCHMARK(BM_Sha512)->Arg(64)->Arg(4096)->Arg(262'144);

}  // namespace
