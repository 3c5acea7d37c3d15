// A small coverage-guided fuzzing driver for targets written against the
// libFuzzer interface (`LLVMFuzzerTestOneInput`), for compilers without
// libFuzzer: the code under test is built with
// `-fsanitize-coverage=trace-pc,trace-cmp` (GCC and clang both have it), and
// this file, built without it, receives the callbacks.
//
// Coverage is AFL's: each pair of consecutive basic blocks hashes into a map
// of hit counters, read in power-of-two buckets; an input that reaches a
// bucket no input reached before joins the corpus. Constants the code
// compares against become a dictionary for the mutations.
//
//   fuzz_x [-max_total_time=S] [-runs=N] [-max_len=N] [-seed=N]
//          [-artifact_prefix=DIR/] [-timeout=S] DIR_OR_FILE...
//
// Folders are corpora: read first, and the first one receives the inputs
// that add coverage. Files given alone are run once each (reproducing a
// crash). A crash, a sanitizer report or a trapped property check writes
// the input to "{artifact_prefix}crash-{hash}" (so do an abort and an
// uncaught exception) and ends the run with an
// error; an input running past the timeout writes "timeout-{hash}".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMapSize = 1 << 16;
std::uint8_t g_hits[kMapSize];
std::uint8_t g_seen[kMapSize];  // bucket bits reached by some input
thread_local std::uintptr_t g_previous = 0;

constexpr std::size_t kCmpSlots = 512;
std::uint64_t g_cmp_values[kCmpSlots];
std::uint8_t g_cmp_sizes[kCmpSlots];

// The input being run, for the crash handlers.
const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;
std::string g_artifact_prefix;

__attribute__((no_sanitize_coverage)) inline void record_constant(std::uint64_t value, std::uint8_t size) {
  if (value == 0 || value == 1) return;
  const std::size_t slot = (value * 0x9E3779B97F4A7C15ull >> 40) % kCmpSlots;
  g_cmp_values[slot] = value;
  g_cmp_sizes[slot] = size;
}

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

// Async-signal-safe enough for a dying process: open, write, close.
void write_artifact(const char* kind) {
  if (!g_current) return;
  char name[4096];
  std::snprintf(name, sizeof name, "%s%s-%016llx", g_artifact_prefix.c_str(), kind,
                static_cast<unsigned long long>(fnv1a(g_current, g_current_size)));
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(g_current, 1, g_current_size, f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: the input was written to %s\n", name);
  }
}

void on_death() { write_artifact("crash"); }

// An exception no one caught ends the run through std::terminate, then
// abort(): the sanitizers leave SIGABRT alone, so the input is kept here.
[[noreturn]] void on_terminate() {
  write_artifact("crash");
  std::fprintf(stderr, "fuzz: an uncaught exception\n");
  std::_Exit(72);
}

void on_signal(int sig) {
  write_artifact(sig == SIGALRM ? "timeout" : "crash");
  std::fprintf(stderr, "fuzz: %s\n", sig == SIGALRM ? "an input ran past the timeout" : "deadly signal");
  std::_Exit(sig == SIGALRM ? 70 : 71);
}

// One input run; true when it reached a bucket never reached before.
bool run_one(const std::vector<std::uint8_t>& input, unsigned timeout) {
  std::memset(g_hits, 0, sizeof g_hits);
  g_previous = 0;
  // A copy of exactly its size, so a read past the end is an ASan report;
  // never a null pointer, even when empty (as libFuzzer passes it).
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
  std::copy(input.begin(), input.end(), copy.get());
  g_current = input.data();
  g_current_size = input.size();
  if (timeout) ::alarm(timeout);
  LLVMFuzzerTestOneInput(copy.get(), input.size());
  if (timeout) ::alarm(0);
  bool fresh = false;
  for (std::size_t i = 0; i < kMapSize; ++i) {
    const std::uint8_t n = g_hits[i];
    if (!n) continue;
    const std::uint8_t bucket = n == 1 ? 1 : n == 2 ? 2 : n == 3 ? 4 : n < 8 ? 8 : n < 16 ? 16 : n < 32 ? 32 : n < 128 ? 64 : 128;
    if (!(g_seen[i] & bucket)) {
      g_seen[i] |= bucket;
      fresh = true;
    }
  }
  return fresh;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void save(const fs::path& folder, const std::vector<std::uint8_t>& input) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(input.data(), input.size())));
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

  std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> in, const std::vector<std::vector<std::uint8_t>>& corpus) {
    const int rounds = 1 + static_cast<int>(below(4));
    for (int r = 0; r < rounds; ++r) step(in, corpus);
    if (in.size() > max_len_) in.resize(max_len_);
    return in;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

  void insert_bytes(std::vector<std::uint8_t>& in, const std::uint8_t* bytes, std::size_t n) {
    const std::size_t at = below(in.size() + 1);
    in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), bytes, bytes + n);
  }

  void step(std::vector<std::uint8_t>& in, const std::vector<std::vector<std::uint8_t>>& corpus) {
    static constexpr std::array<std::uint8_t, 10> kInteresting = {0, 1, 0x7f, 0x80, 0xff, '"', '{', '}', '\n', '<'};
    switch (below(11)) {
      case 0:  // flip a bit
        if (!in.empty()) in[below(in.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // a random byte
        if (!in.empty()) in[below(in.size())] = byte();
        break;
      case 2:  // an interesting byte
        if (!in.empty()) in[below(in.size())] = kInteresting[below(kInteresting.size())];
        break;
      case 3: {  // insert random bytes
        std::uint8_t bytes[8];
        const std::size_t n = 1 + below(sizeof bytes);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = byte();
        insert_bytes(in, bytes, n);
        break;
      }
      case 4:  // delete a range
        if (!in.empty()) {
          const std::size_t at = below(in.size());
          const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 16));
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 5:  // duplicate a range somewhere else
        if (!in.empty()) {
          const std::size_t at = below(in.size());
          const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 64));
          std::vector<std::uint8_t> piece(in.begin() + static_cast<std::ptrdiff_t>(at),
                                          in.begin() + static_cast<std::ptrdiff_t>(at + n));
          insert_bytes(in, piece.data(), piece.size());
        }
        break;
      case 6: {  // a constant the code compared against, little or big endian
        const std::size_t slot = below(kCmpSlots);
        if (!g_cmp_sizes[slot]) break;
        std::uint8_t bytes[8];
        const std::size_t n = g_cmp_sizes[slot];
        const bool big = below(2) == 1;
        for (std::size_t i = 0; i < n; ++i)
          bytes[big ? n - 1 - i : i] = static_cast<std::uint8_t>(g_cmp_values[slot] >> (8 * i));
        if (!in.empty() && below(2) == 0) {
          const std::size_t at = below(in.size());
          for (std::size_t i = 0; i < n && at + i < in.size(); ++i) in[at + i] = bytes[i];
        } else {
          insert_bytes(in, bytes, n);
        }
        break;
      }
      case 7:  // splice with another input
        if (!corpus.empty()) {
          const auto& other = corpus[below(corpus.size())];
          if (other.empty()) break;
          const std::size_t cut = below(in.size() + 1);
          const std::size_t from = below(other.size());
          in.resize(cut);
          in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        }
        break;
      case 8:  // an ASCII digit run becomes another number
        if (!in.empty()) {
          const std::size_t at = below(in.size());
          static constexpr std::string_view kNumbers[] = {"0", "-1", "255", "65536", "2147483648", "18446744073709551616",
                                                          "1e400", "9223372036854775807"};
          const auto n = kNumbers[below(std::size(kNumbers))];
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), n.begin(), n.end());
        }
        break;
      case 9:  // cut the end
        if (!in.empty()) in.resize(below(in.size()));
        break;
      default: {  // copy a piece of another input over this one
        if (corpus.empty() || in.empty()) break;
        const auto& other = corpus[below(corpus.size())];
        if (other.empty()) break;
        const std::size_t from = below(other.size());
        const std::size_t to = below(in.size());
        const std::size_t n = std::min({other.size() - from, in.size() - to, std::size_t{32}});
        std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from), n, in.begin() + static_cast<std::ptrdiff_t>(to));
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
};

struct Options {
  double max_total_time = 10;
  std::uint64_t runs = 0;  // 0: until the time is up
  std::size_t max_len = 4096;
  std::uint64_t seed = 0;
  unsigned timeout = 20;
  std::vector<fs::path> inputs;
};

bool flag(std::string_view arg, std::string_view name, std::string_view& value) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  value = arg.substr(name.size() + 1);
  return true;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i], v;
    if (flag(arg, "-max_total_time", v)) o.max_total_time = std::strtod(std::string(v).c_str(), nullptr);
    else if (flag(arg, "-runs", v)) o.runs = std::strtoull(std::string(v).c_str(), nullptr, 10);
    else if (flag(arg, "-max_len", v)) o.max_len = std::strtoull(std::string(v).c_str(), nullptr, 10);
    else if (flag(arg, "-seed", v)) o.seed = std::strtoull(std::string(v).c_str(), nullptr, 10);
    else if (flag(arg, "-timeout", v)) o.timeout = static_cast<unsigned>(std::strtoul(std::string(v).c_str(), nullptr, 10));
    else if (flag(arg, "-artifact_prefix", v)) g_artifact_prefix = v;
    else if (arg.starts_with("-")) std::fprintf(stderr, "fuzz: ignoring %s\n", argv[i]);
    else o.inputs.emplace_back(arg);
  }
  if (o.seed == 0) o.seed = std::random_device{}();
  return o;
}

}  // namespace

// ---- the coverage callbacks ----

extern "C" {

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc(void) {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t h = (pc ^ (pc >> 16)) * 0x9E3779B1u;
  const std::size_t index = (h ^ g_previous) & (kMapSize - 1);
  if (g_hits[index] != 255) ++g_hits[index];
  g_previous = (h >> 1) & (kMapSize - 1);
}

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_const_cmp1(std::uint8_t a, std::uint8_t) { record_constant(a, 1); }
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_const_cmp2(std::uint16_t a, std::uint16_t) { record_constant(a, 2); }
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_const_cmp4(std::uint32_t a, std::uint32_t) { record_constant(a, 4); }
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_const_cmp8(std::uint64_t a, std::uint64_t) { record_constant(a, 8); }
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t* cases) {
  // cases[0]: how many; cases[1]: their width in bits; then the values.
  for (std::uint64_t i = 0; i < cases[0] && i < 64; ++i) record_constant(cases[2 + i], static_cast<std::uint8_t>(cases[1] / 8));
}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  const Options options = parse_options(argc, argv);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_death);
  ::signal(SIGALRM, on_signal);
  // A target's property check traps (`__builtin_trap`): SIGILL on x86,
  // SIGTRAP elsewhere. The sanitizers leave both alone, so the input is
  // kept here.
  ::signal(SIGILL, on_signal);
  ::signal(SIGTRAP, on_signal);
  // A target that aborts (an uncaught exception, a failed assert) keeps its
  // input too.
  std::set_terminate(on_terminate);
  ::signal(SIGABRT, on_signal);

  // Files named alone: run each once.
  std::vector<fs::path> folders;
  bool ran_files = false;
  for (const auto& p : options.inputs) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      folders.push_back(p);
    } else {
      std::fprintf(stderr, "fuzz: running %s\n", p.c_str());
      run_one(read_file(p), options.timeout);
      ran_files = true;
    }
  }
  if (ran_files && folders.empty()) return 0;

  std::vector<std::vector<std::uint8_t>> corpus;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      auto input = read_file(f);
      if (input.size() > options.max_len) input.resize(options.max_len);
      if (run_one(input, options.timeout)) corpus.push_back(std::move(input));
    }
  }
  if (corpus.empty()) {
    corpus.push_back({});
    run_one(corpus.back(), options.timeout);
  }
  const std::size_t seeds = corpus.size();

  Mutator mutator(options.seed, options.max_len);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(options.max_total_time));
  std::mt19937_64 pick(options.seed ^ 0x5bd1e995);
  std::uint64_t runs = 0;
  while (options.runs ? runs < options.runs : std::chrono::steady_clock::now() < until) {
    const auto& parent = corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(pick)];
    auto child = mutator.mutate(parent, corpus);
    ++runs;
    if (run_one(child, options.timeout)) {
      if (!folders.empty()) save(folders.front(), child);
      corpus.push_back(std::move(child));
    }
  }
  g_current = nullptr;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t edges = 0;
  for (std::uint8_t b : g_seen) edges += b != 0;
  std::fprintf(stderr, "fuzz: %llu runs in %.1f s, %zu seeds, corpus %zu, %zu map cells covered (seed %llu)\n",
               static_cast<unsigned long long>(runs), secs, seeds, corpus.size(), edges,
               static_cast<unsigned long long>(options.seed));
  return 0;
}
