// Times the Java list of this machine: cold (a fresh probe cache, so every
// candidate Java is started once), warm in the same process (the map in
// memory) and warm from the cache file (a new process's first listing).
// A counting fake `java` on PATH shows that a warm listing starts nothing.
//
//   varu_java_list_bench [rounds]
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "game/java/discovery.h"
#include "game/java/probe.h"

namespace fs = std::filesystem;
using varu::bench::Clock;
using varu::bench::median;
using varu::game::java::java_list;
using varu::game::java::ProbeCache;

namespace {

// The fake `java` appends one line per start, so the line count is the number of starts. A file
// that doesn't exist yet can't be read and counts as 0.
int runs_of(const fs::path& file) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path root = fs::temp_directory_path() / fmt::format("varu-java-bench-{}", ::getpid());
  fs::create_directories(root / "fake/bin");
  fs::path counter = root / "fake/runs";
  {
    // The block closes the stream, so the whole script is on disk before a listing can run it.
    std::ofstream java(root / "fake/bin/java");
    // The script first records its run, then prints the properties of a Java 21 to stderr. The
    // quoted 'EOF' makes the shell pass that text on unchanged.
    java << "#!/bin/sh\necho run >> '" << counter.string() << "'\n"
         << "cat >&2 <<'EOF'\nProperty settings:\n    java.specification.version = 21\n"
            "    java.runtime.version = 21.0.3+9\n    os.arch = amd64\n    sun.arch.data.model = 64\nEOF\n";
  }
  fs::permissions(root / "fake/bin/java", fs::perms(0755));
  // The fake's folder comes first, ahead of other folders with a `java`. The old PATH stays behind
  // it because the script itself needs `cat`.
  std::string path = (root / "fake/bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
  ::setenv("PATH", path.c_str(), 1);

  varu::core::Paths paths{root / "data"};
  std::vector<double> cold, warm, from_file;
  std::size_t listed = 0;
  int warm_runs = 0;
  for (int r = 0; r < rounds; ++r) {
    // The file goes before the cache object is made, so no round starts with the probes of the one
    // before. In the first round there is nothing to remove, which is no error.
    fs::remove(paths.cache_dir() / "java-probes.json");
    ProbeCache cache(paths.cache_dir() / "java-probes.json");
    auto t0 = Clock::now();
    listed = java_list(paths, cache).size();
    auto t1 = Clock::now();
    // Taken after the cold listing, whose starts are expected and must not count.
    int before = runs_of(counter);
    java_list(paths, cache);
    auto t2 = Clock::now();
    // A second cache object shares nothing in memory with the first and has only the file to go
    // by, as in a new process.
    ProbeCache reread(paths.cache_dir() / "java-probes.json");
    java_list(paths, reread);
    auto t3 = Clock::now();
    // If the counter stood at 1 after the cold listing and still does after both warm ones, this
    // adds 0.
    warm_runs += runs_of(counter) - before;
    cold.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    warm.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    from_file.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  fmt::print("javas listed: {}\n", listed);
  fmt::print("cold (probing every Java):     median {:8.2f} ms\n", median(cold));
  fmt::print("warm (cache in memory):        median {:8.2f} ms\n", median(warm));
  fmt::print("warm (cache read from file):   median {:8.2f} ms\n", median(from_file));
  // The lower bound keeps a warm median of 0 from dividing by zero.
  fmt::print("cold / warm ratio: {:.1f}\n", median(cold) / std::max(median(warm), 1e-6));
  fmt::print("processes started by warm listings: {}\n", warm_runs);
  fs::remove_all(root);
  // The exit status reports the check, not the speed: one start of the fake during a warm listing
  // makes it 1.
  return warm_runs == 0 ? 0 : 1;
}
