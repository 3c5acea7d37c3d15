// `varu://` links that aren't UTF-8 given to the real launcher under Xvfb,
// as any program that opens a link can: at its first start and through a
// second start, each is routed as an unknown link, and the launcher goes on
// running and routing links.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/desktop_session.h"
#include "tests/support/launcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;
using varu::testing::eventually;
using varu::testing::TempDir;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

bool launcher_with_front_end() {
  return fs::exists(build_dir() / "varu-launcher") && fs::exists(build_dir() / "web" / "dist" / "index.html");
}

varu::testing::LauncherProcess start_launcher(const fs::path& data, const fs::path& output,
                                              const std::vector<std::string>& args) {
  return varu::testing::start_launcher_process(
      build_dir() / "varu-launcher", args,
      {"VARU_LAUNCHER_HOME=" + data.string(), "VARU_LOG=warn,varu_launcher_lib=debug",
       // Nothing leaves the machine.
       "VARU_API_URL=off", "VARU_MAKER_DOWNLOADS_URL=http://127.0.0.1:9", "VARU_MOJANG_META_URL=http://127.0.0.1:9",
       "VARU_APP_READY_WAIT_MS=" + std::to_string(timeouts::launcher().count())},
      output);
}

std::string read_or_empty(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? TempDir::read(p) : std::string();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The links, each with a byte sequence that isn't UTF-8. The longest one
// is the longest single argument a program can be given (128 KiB with its
// terminating NUL).
std::vector<std::string> bad_links() {
  constexpr std::size_t kMaxArgument = 128 * 1024 - 1;
  return {
      "varu://share/ABCD\xff\xfe",                               // in a share code
      "varu://fo\xfeo/x",                                        // in an unknown action
      "varu://modpack/abc/v\xc3",                                // in a modpack version
      "varu://join/pla\x80y.example.com?ref=abc",                // in a join host
      "varu://share/ABCD\xf4\x90\x80\x80",                       // past U+10FFFF
      "varu://play/abc?ref=x\xe2\x82",                           // a cut 3-byte sequence
      "varu://share/" + std::string(kMaxArgument - 13, '\xff'),  // 0xFF, as long as an argument can be
  };
}

constexpr std::string_view kUnknown = "varu:// link: Unknown";

TEST(DeepLinksWithTheLauncher, LinksThatAreNotUtf8AreUnknownAndTheLauncherRunsOn) {
  if (!launcher_with_front_end()) GTEST_SKIP() << "the launcher wasn't built with its front end";
  VARU_REQUIRE_DESKTOP();
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path log = data / "logs" / "launcher.log";
  const fs::path out = dir / "output.txt";
  const auto links = bad_links();

  // The first start is given them all: each is routed as unknown, and the
  // page, once ready, is sent them.
  varu::testing::LauncherProcess first = start_launcher(data, out, links);
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = read_or_empty(log);
        return count(text, std::string(kUnknown)) >= links.size() && text.find("app_ready ") != std::string::npos;
      },
      timeouts::launcher()))
      << read_or_empty(out) << read_or_empty(log);
  EXPECT_FALSE(first.wait_exit(std::chrono::milliseconds(0))) << read_or_empty(out);

  // Handed over by a second start, which ends at once: all of them in one,
  // then one alone (which the desktop hands over twice, as a link event
  // too); the running launcher routes each as unknown.
  const auto second_start = [&](const std::vector<std::string>& args, std::size_t unknown) {
    const std::size_t before = count(read_or_empty(log), std::string(kUnknown));
    varu::testing::LauncherProcess second = start_launcher(data, out, args);
    ASSERT_GT(second.pid(), 0);
    const auto status = second.wait_exit(timeouts::launcher());
    ASSERT_TRUE(status) << "the second start didn't end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(eventually([&] { return count(read_or_empty(log), std::string(kUnknown)) >= before + unknown; },
                           timeouts::launcher()))
        << read_or_empty(out);
    ASSERT_FALSE(first.wait_exit(std::chrono::milliseconds(0))) << "the launcher ended\n" << read_or_empty(out);
  };
  second_start(links, links.size());
  second_start({links[0]}, 1);

  // A good link after them all still reaches the launcher, and it quits
  // cleanly when asked.
  varu::testing::LauncherProcess good = start_launcher(data, out, {"varu://share/ABCD2345"});
  ASSERT_TRUE(good.wait_exit(timeouts::launcher()));
  EXPECT_TRUE(eventually(
      [&] { return read_or_empty(log).find("varu:// link: Share { code: \"ABCD2345\" }") != std::string::npos; },
      timeouts::launcher()))
      << read_or_empty(log);
  first.kill(SIGTERM);
  const auto status = first.wait_exit(timeouts::launcher());
  ASSERT_TRUE(status) << "the launcher didn't quit on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_or_empty(out);
}

}  // namespace
}  // namespace varu::app
