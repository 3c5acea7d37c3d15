// `sweep_data_folder_temps` at start over a generated data folder: a store
// and java runtimes, and instances whose game folders hold worlds, mods,
// configs and logs (10 instances, 200,000 files in all by default), with a
// warm cache (best of several runs). Prints the time and how many names the
// sweep looked at by way of `find`'s count of the same tree.
//
//   varu_sweep_bench [files] [instances]
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/unique_fd.h"
#include "bench/timing.h"
#include "core/util/paths.h"
#include "core/util/temp_sweep.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;

namespace {

void touch(const fs::path& p) {
  const varu::base::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
  const int instances = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-sweep-bench-{}", ::getpid());
  int made = 0;
  auto fill = [&](const fs::path& dir, int n) {
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i, ++made) touch(dir / fmt::format("f{}", i));
  };
  // The launcher's own folders: a tenth of the files.
  for (int d = 0; d < 20; ++d) fill(root / "store/assets/objects" / fmt::format("{:02x}", d), total / 10 / 40);
  for (int r = 0; r < 2; ++r)
    for (int d = 0; d < 5; ++d) fill(root / "java" / fmt::format("runtime-{}", r) / fmt::format("lib{}", d), total / 10 / 20);
  // The game folders: the rest, spread over the instances.
  const int per_instance = (total - made) / instances;
  for (int inst = 0; inst < instances; ++inst) {
    const fs::path instance = root / "instances" / fmt::format("inst-{}", inst);
    fill(instance / ".varu", 4);
    const fs::path mc = instance / "minecraft";
    fill(mc, 4);
    fill(mc / "mods", per_instance / 10);
    fill(mc / "config", per_instance / 10);
    fill(mc / "logs", per_instance / 20);
    const int worlds = 4;
    const int left = per_instance - 4 - 4 - per_instance / 10 * 2 - per_instance / 20;
    for (int w = 0; w < worlds; ++w)
      for (int d = 0; d < 10; ++d)
        fill(mc / "saves" / fmt::format("World {}", w) / fmt::format("region-{}", d), left / worlds / 10);
  }
  fmt::print("{} files in {} instances under {}\n", made, instances, root.string());

  const varu::core::Paths paths{.root = root};
  std::size_t removed = 0;
  // The names the start-up code hands down from the instances' writers.
  const varu::core::DataFolderLayout layout{.instance_records = ".varu", .instance_game = "minecraft"};
  const double ms = best_ms(5, [&] { removed = varu::core::sweep_data_folder_temps(paths, layout); });
  const std::string find = fmt::format("find '{}' > /dev/null", root.string());
  const double find_ms = best_ms(5, [&] { (void)!std::system(find.c_str()); });
  fmt::print("sweep_data_folder_temps: {:8.1f} ms ({} removed)\n", ms, removed);
  fmt::print("find of the whole tree:  {:8.1f} ms\n", find_ms);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
