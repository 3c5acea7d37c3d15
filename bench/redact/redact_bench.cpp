// The log redaction of a shared log or a feedback report over a generated
// 10 MiB game log with the patterns' targets throughout (tokens, signed web
// tokens, e-mail addresses, profile paths, IPv4 and IPv6 addresses, non-ASCII
// text), against `perl -CSDA` running the same ten substitutions in the same
// order on the same file. Each side reads the file and writes its result;
// best of three runs each. Prints both times and their ratio (goal <= 1.0).
//
//   varu_redact_bench [size_mib]     (default 10)
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
#include "online/share_links/log_redaction.h"

namespace fs = std::filesystem;

namespace {

void write_log(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  for (std::size_t i = 0; written < bytes; ++i) {
    std::string line;
    switch (i % 10) {
      case 0:
        line = fmt::format("[12:{:02}:{:02}] [main/INFO]: Setting user: Player{}\n", i % 60, i % 59, i % 1000);
        break;
      case 1:
        line = fmt::format("[12:00:01] [main/INFO]: Launching with --accessToken eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI{}x.SflKxwRJSMeKKF2QT4 --uuid {}\n",
                           i, i);
        break;
      case 2:
        line = fmt::format("[12:00:02] [Server thread/INFO]: player{}[/192.168.{}.{}:5{}] logged in\n", i % 97, i % 256,
                           (i / 3) % 256, i % 9999);
        break;
      case 3:
        line = fmt::format("[12:00:03] [main/WARN]: Reading /home/steve/.minecraft/mods/mod_{}.jar: \"refresh_token\": \"M.C{}_BAY.x\"\n",
                           i % 300, i);
        break;
      case 4:
        line = fmt::format("[12:00:04] [Render thread/INFO]: Connecting to fe80::{:x}:1, port 25565 — café naïve 中文\n",
                           i % 65535);
        break;
      case 5:
        line = fmt::format("[12:00:05] [main/INFO]: Contact: someone.{}@example.org, C:\\Users\\Steve\\AppData\\Roaming\n",
                           i % 500);
        break;
      case 6:
        line = fmt::format("[12:00:06] [Worker-{}/INFO]: Loaded {} recipes in {} ms from 127.0.0.1 and 0.0.0.0\n", i % 8,
                           i % 997, i % 50);
        break;
      default:
        line = fmt::format("[12:00:07] [Render thread/INFO]: [CHAT] <Player{}> hello there, version 1.21.{} éé\n",
                           i % 40, i % 5);
        break;
    }
    out << line;
    written += line.size();
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const fs::path dir = fs::temp_directory_path() / fmt::format("varu-redact-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path log = dir / "latest.log";
  write_log(log, mib << 20);
  const std::string script = std::string(VARU_SOURCE_DIR) + "/tests/peers/redact_reference.pl";
  const varu::online::RedactionContext context{.user_names = {"steve"}};

  std::size_t ours_size = 0;
  const double ours = varu::bench::best_ms(3, [&] {
    const std::string redacted = varu::online::redact_log_text(read_file(log), context);
    std::ofstream(dir / "ours.log", std::ios::binary) << redacted;
    ours_size = redacted.size();
  });
  const std::string command =
      fmt::format("perl -CSDA '{}' steve < '{}' > '{}'", script, log.string(), (dir / "perl.log").string());
  bool perl_ok = true;
  const double perl = varu::bench::best_ms(3, [&] { perl_ok = std::system(command.c_str()) == 0 && perl_ok; });
  const bool same = read_file(dir / "ours.log") == read_file(dir / "perl.log");
  fs::remove_all(dir);
  if (!perl_ok) {
    std::fprintf(stderr, "perl failed\n");
    return 1;
  }
  std::printf("log: %zu MiB, redacted to %zu bytes, same result as perl: %s\n", mib, ours_size, same ? "yes" : "NO");
  varu::bench::report("redact: redact_log_text / perl", ours, perl, 1.0);
  std::printf("redact_log_text: %.1f ms\nperl -CSDA:      %.1f ms\nratio: %.2f (goal <= 1.0)\n", ours, perl, ours / perl);
  return same ? 0 : 1;
}
