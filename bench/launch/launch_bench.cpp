// Times a launch of an installed instance, from the driver's call until the
// game's first console line, against starting the same Java command
// directly, in alternating pairs, and prints the medians and, last, the
// median of the pairs' ratios (goal: at most 1.05), over at least 11 pairs
// so that one noisy round can't decide it. Also prints, not as a goal, the
// driver's own median time from its call until the started game is followed,
// which the JVM's start doesn't blur. The game
// is a one-class fake compiled here with the system JDK 17; the upstream
// checks find nobody listening, so the launch goes on from the stored files.
//
//   varu_launch_bench [pairs]     (default and least 11)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/child_process.h"
#include "game/instance/console_log.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_config.h"
#include "game/java/probe.h"
#include "game/java/runtime_store.h"
#include "game/launch/launch.h"
#include "game/state/game.h"

namespace fs = std::filesystem;
using varu::bench::Clock;
using varu::bench::median;
using varu::bench::ms_since;
using namespace varu;

namespace {

constexpr const char* kFirstLine = "fake game up";
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

const char* kSource = R"java(
public class FakeGame {
  public static void main(String[] args) {
    System.out.println("fake game up");
    System.out.flush();
    System.exit(0);
  }
}
)java";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits until `log` holds the first line; gives the time it took.
double wait_first_line(const fs::path& log, Clock::time_point start) {
  for (;;) {
    if (read(log).find(kFirstLine) != std::string::npos)
      return ms_since(start);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// A loopback port nobody listens on.
int closed_port() {
  const varu::base::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(11, std::atoi(argv[1])) : 11;
  const fs::path jdk = "/usr/lib/jvm/java-17-openjdk-amd64/bin";
  if (!fs::exists(jdk / "java")) {
    fmt::print(stderr, "needs the system JDK 17 in {}\n", jdk.string());
    return 1;
  }
  fs::path root = fs::temp_directory_path() / fmt::format("varu-launch-bench-{}", ::getpid());
  fs::create_directories(root / "src");
  write(root / "src" / "FakeGame.java", kSource);
  std::string build = fmt::format("'{0}/javac' -d '{1}/classes' '{1}/src/FakeGame.java' && '{0}/jar' cf '{1}/game.jar' -C '{1}/classes' FakeGame.class",
                                  jdk.string(), root.string());
  if (std::system(build.c_str()) != 0) {
    fmt::print(stderr, "couldn't build the fake game\n");
    return 1;
  }

  core::Paths paths{root / "data"};
  auto config = game::new_instance_config("Bench", "1.21.1");
  config.settings.memory_mb = 512;
  game::InstallStamp stamp;
  stamp.key = "1.21.1|vanilla|";
  stamp.version_id = "1.21.1";
  stamp.vanilla_sha1 = kSha1;
  stamp.java = game::StampJava{"java-runtime-gamma", 17, "java-runtime-gamma", "x86_64"};
  stamp.natives_dir = paths.store_natives_dir("1.21.1").string();
  stamp.installed_at = "2026-01-01T00:00:00Z";
  write(game::install_stamp_path(paths, "inst"), *game::write_install_stamp(stamp));
  fs::create_directories(paths.version_dir("1.21.1"));
  fs::copy_file(root / "game.jar", paths.version_jar_path("1.21.1"));
  write(game::instance_version_json_path(paths, "inst"),
        fmt::format(R"({{"id":"1.21.1","type":"release","mainClass":"FakeGame","libraries":[],
          "javaVersion":{{"component":"java-runtime-gamma","majorVersion":17}},
          "downloads":{{"client":{{"sha1":"{}","size":{},"url":"https://example.invalid/c.jar"}}}},
          "arguments":{{"jvm":["-Djava.library.path=${{natives_directory}}","-cp","${{classpath}}"],
            "game":["--username","${{auth_player_name}}","--accessToken","${{auth_access_token}}","--gameDir","${{game_directory}}"]}}}})",
                    kSha1, fs::file_size(root / "game.jar")));
  write(paths.store_natives_dir("1.21.1") / ".varu-natives", "");
  fs::path runtime = game::java::runtime_dir_for(paths, "java-runtime-gamma", "abc");
  fs::create_directories(runtime / "bin");
  fs::create_symlink(jdk / "java", runtime / "bin" / "java");
  game::java::RuntimeMarker marker{.component = "java-runtime-gamma", .platform = "linux", .version_name = "17",
                                   .manifest_sha1 = "m1", .installed_at = "2026-01-01T00:00:00Z", .major = 17,
                                   .arch = "x86_64"};
  write(runtime / game::java::kMarkerFile, *game::java::runtime_marker_json(marker));
  (void)game::java::write_current_pointer(runtime);
  (void)game::write_config_blocking(paths, "inst", config);

  core::log::Config log;
  log.filter = *core::log::Filter::parse("warn");
  log.file = root / "bench.log";
  log.to_stderr = false;
  (void)core::log::configure(log);

  auto state = game::Game::create(game::GameOptions{.paths = paths});
  game::java::ProbeCache probes(root / "probes.json");
  game::launch::LaunchServices services;
  services.prelaunch.game = state;
  services.prelaunch.probes = &probes;
  std::string nobody = fmt::format("http://127.0.0.1:{}", closed_port());
  services.prelaunch.upstream.http = std::make_shared<core::Http>(core::Http{core::loopback_http_client(), root / "meta"});
  services.prelaunch.upstream.endpoints = core::Endpoints::builtin()
                                              .set(core::Endpoint::MojangMeta, nobody)
                                              .set(core::Endpoint::FabricMeta, nobody);
  services.prelaunch.upstream.java.mojang_meta = nobody;
  // A three-byte token is never blotted out, so the shown command is the real one.
  game::launch::LaunchSession session{.name = "Bench", .uuid = "u", .access_token = "abc", .user_type = "msa"};
  fs::path console = game::console_log_path(paths, "inst");

  std::vector<std::string> command;
  // The driver's own time of each launch, from its call until the started
  // game is followed: steadier than the time to the first line, which the
  // JVM's start dominates.
  std::vector<double> driver_ms;
  // One launch through the driver; gives the time to the first line, or a
  // negative number when the launch failed.
  auto run_launcher = [&]() -> double {
    core::async::CancelToken cancel;
    auto start = Clock::now();
    auto launched = game::launch::launch(services, "inst", {}, session, cancel);
    if (!launched) {
      fmt::print(stderr, "launch failed: {}\n", launched.error().to_string());
      return -1;
    }
    double ms = wait_first_line(console, start);
    auto exit = launched->exit;
    (void)exit.wait_for([](const auto& v) { return v.has_value(); }, core::async::Until::forever());
    command = launched->command_line;
    driver_ms.push_back(launched->prepare_ms + launched->spawn_ms);
    return ms;
  };

  fs::path game_dir = game::instance_game_dir(paths, "inst");
  fs::path bare_log = root / "bare.log";
  // The same Java command started directly.
  auto run_bare = [&]() -> double {
    auto start = Clock::now();
    const varu::base::UniqueFd out(::open(bare_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return -1;
    auto child = core::ChildProcess::start({.argv = command,
                                            .env = core::environment_without({}),
                                            .work_dir = game_dir,
                                            .stdout_fd = out.get(),
                                            .stderr_fd = out.get()});
    if (!child) return -1;
    double ms = wait_first_line(bare_log, start);
    core::ignore(child->wait(), "only the time to the first line is measured");
    return ms;
  };

  // The first launch fills the Java probe cache and gives the command; then
  // the two alternate, launcher first in even pairs and bare first in odd
  // ones, so load drift falls on both alike.
  if (run_launcher() < 0 || run_bare() < 0) return 1;
  driver_ms.clear();
  varu::bench::QuietRounds pairs;
  for (int pair = 0; pair < rounds; ++pair) {
    double l = 0, b = 0;
    varu::bench::in_turns(pair, [&] { l = run_launcher(); }, [&] { b = run_bare(); });
    if (l < 0 || b < 0) return 1;
    pairs.add(l, b);
  }

  fmt::print("launch to first line: launcher {:.1f} ms, bare java {:.1f} ms (medians of {} alternating pairs)\n",
             median(pairs.ours), median(pairs.peer), rounds);
  fmt::print("the driver's own part, from its call until the started game is followed: median {:.2f} ms (not a goal)\n",
             median(driver_ms));
  // Within the launcher's own few milliseconds of noise: judged on a quiet
  // machine only.
  const double ratio = varu::bench::report_quiet("launch: launcher / bare java to first line", pairs, 1.05);
  fmt::print("ratio, median of the pairs' ratios: {:.3f}, {:.3f} to {:.3f} (goal <= 1.05)\n", ratio,
             *std::min_element(pairs.ratio.begin(), pairs.ratio.end()),
             *std::max_element(pairs.ratio.begin(), pairs.ratio.end()));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
