/*
 * Runs the zone lookup on a made-up machine in a temporary folder, so the result doesn't depend on
 * the zone files of the real one. A table covers linked, copied and missing localtime files, and a
 * second test checks when TZ gets set. That test changes the environment of the whole process and
 * puts it back at its end.
 */
#include "core/util/local_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;

// A zoneinfo folder with two zones of different bytes, and an etc folder.
struct Machine {
  // Declared before files, whose paths are built from it.
  varu::testing::TempDir dir;
  LocalZoneFiles files;
  Machine() {
    dir.write("zoneinfo/Europe/Berlin", "TZif berlin");
    dir.write("zoneinfo/Etc/UTC", "TZif utc");
    fs::create_directories(dir / "etc");
    // Neither localtime nor timezone exists yet; each test creates what it needs.
    files = {dir / "etc/localtime", dir / "etc/timezone", dir / "zoneinfo"};
  }
};

TEST(LocalZone, NamesTheZoneTheMachineIsSetTo) {
  struct Case {
    const char* what;
    std::optional<std::string> link;       // etc/localtime as a link to this
    std::optional<std::string> copy_of;    // etc/localtime as a copy of zoneinfo/<this>
    std::optional<std::string> timezone;   // etc/timezone's text
    std::optional<std::string> expected;
  };
  // The part after the last "zoneinfo/" is what counts. For "../zoneinfo/Etc/UTC" that is Etc/UTC;
  // for the link outside it is "../etc/timezone", refused because of its "..".
  const Case cases[] = {
      {"a link into zoneinfo", "ZONEINFO/Europe/Berlin", {}, "Etc/UTC\n", "Europe/Berlin"},
      {"a relative link", "../zoneinfo/Etc/UTC", {}, {}, "Etc/UTC"},
      {"a link to a zone that isn't there", "ZONEINFO/Mars/Olympus", {}, {}, {}},
      {"a link outside any zoneinfo folder", "ZONEINFO/../etc/timezone", {}, {}, {}},
      {"a copy that /etc/timezone names", {}, "Europe/Berlin", "Europe/Berlin\n", "Europe/Berlin"},
      {"a copy of another zone than /etc/timezone names", {}, "Etc/UTC", "Europe/Berlin\n", {}},
      {"a copy without /etc/timezone", {}, "Etc/UTC", {}, {}},
      {"/etc/timezone climbing out", {}, "Etc/UTC", "../etc/timezone\n", {}},
      {"nothing at all", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder per case, so no link or file is left over from the last one.
    Machine m;
    if (c.link) {
      std::string target = *c.link;
      // Swaps the 8 characters of the placeholder for the real folder, known only at run time.
      if (target.starts_with("ZONEINFO")) target = (m.dir / "zoneinfo").string() + target.substr(8);
      fs::create_symlink(target, m.files.localtime);
    }
    if (c.copy_of) fs::copy_file(m.files.zoneinfo / *c.copy_of, m.files.localtime);
    if (c.timezone) m.dir.write("etc/timezone", *c.timezone);
    EXPECT_EQ(local_zone_name(m.files), c.expected);
  }
}

TEST(LocalZone, PinningKeepsATzTheUserSet) {
  Machine m;
  fs::create_symlink(m.files.zoneinfo / "Europe/Berlin", m.files.localtime);
  const char* before = ::getenv("TZ");
  // Copied, because the setenv calls below may invalidate the pointer from getenv.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

  ::setenv("TZ", "", 1);
  pin_local_zone(m.files);
  EXPECT_STREQ(::getenv("TZ"), "");

  ::unsetenv("TZ");
  pin_local_zone(m.files);
  EXPECT_STREQ(::getenv("TZ"), "Europe/Berlin");

  // Reached even after a failed check, since EXPECT macros don't leave the test.
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace varu::core
