/*
 * Checks the machine probes against fixture trees. Most tests make a temporary folder, write
 * imitation proc, sys, etc, run and bin files into it, and pass roots that point there together
 * with a fixed environment, so results don't depend on the machine. Files are often added or
 * rewritten between calls on the same roots, which shows that the probes taking roots read afresh.
 * A few checks do touch the real system: the remembered memory total, the CPU count, the test's
 * own executable, and a forked child that reports its priority.
 */
#include "core/sys.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "core/util/proc.h"
#include "core/util/spawn.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {
namespace fs = std::filesystem;
using varu::testing::TempDir;

// Roots that read only below one fixture folder, with a fixed environment.
SysRoots fixture_roots(const TempDir& tmp, std::map<std::string, std::string> env = {}) {
  // Every path is replaced, since one left at its default would read the real machine. None of
  // them exists until a test writes it, so fresh roots stand for a system where nothing can be
  // found.
  SysRoots r;
  r.meminfo = tmp / "proc/meminfo";
  r.os_release = tmp / "etc/os-release";
  r.os_release_fallback = tmp / "usr/lib/os-release";
  r.drm = tmp / "sys/class/drm";
  r.proc_self = tmp / "proc/self";
  r.proc_self_exe = tmp / "proc/self/exe";
  r.run_user = tmp / "run/user";
  r.x11_sockets = tmp / "tmp/.X11-unix";
  // The function owns its map, so the roots can outlive the caller's argument. Even with an empty
  // map the function itself is set, so a missing name reads as unset and the process environment
  // is not consulted.
  r.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return r;
}

// One display adapter folder with its class and vendor files.
fs::path add_adapter(const TempDir& tmp, std::string_view id, std::string_view cls, std::string_view vendor) {
  fs::path dev = tmp / fmt::format("sys/devices/pci/{}", id);
  tmp.write(fmt::format("sys/devices/pci/{}/class", id), fmt::format("{}\n", cls));
  // An empty vendor writes no file at all, which is how a test gets an adapter whose vendor can't
  // be read.
  if (!vendor.empty()) tmp.write(fmt::format("sys/devices/pci/{}/vendor", id), fmt::format("{}\n", vendor));
  return dev;
}

// The link is what ties an entry to its adapter: two names linked to the same device folder are
// two entries of one adapter. A name can be added once per fixture, because creating a link that
// exists throws.
void add_card(const TempDir& tmp, std::string_view name, const fs::path& device) {
  fs::create_directories(tmp / "sys/class/drm" / name);
  fs::create_directory_symlink(device, tmp / "sys/class/drm" / name / "device");
}

TEST(Meminfo, ValueParsing) {
  struct Case {
    std::string_view text;
    std::string_view field;
    std::optional<std::uint64_t> want;
  };
  // The first matching line wins (12, not 99), a plus sign is accepted and a minus sign is not.
  // The twenty-digit number is above the 64-bit limit of about 1.8e19 and gives none rather than a
  // wrapped value. The field must start its line, so one leading space is enough to miss it.
  const Case cases[] = {
      {"MemTotal:       16314488 kB\nMemFree: 1 kB\n", "MemTotal:", 16314488},
      {"MemFree: 1 kB\nMemAvailable:   +2048 kB", "MemAvailable:", 2048},
      {"MemTotal: 12 kB\nMemTotal: 99 kB\n", "MemTotal:", 12},
      {"MemTotal: abc kB\n", "MemTotal:", std::nullopt},
      {"MemTotal: -5 kB\n", "MemTotal:", std::nullopt},
      {"MemTotal: 99999999999999999999 kB\n", "MemTotal:", std::nullopt},
      {"MemTotal:\n", "MemTotal:", std::nullopt},
      {"SwapTotal: 5 kB\n", "MemTotal:", std::nullopt},
      {" MemTotal: 5 kB\n", "MemTotal:", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(proc::figure(c.text, c.field), c.want) << c.text;
}

TEST(Meminfo, MiBFromTheFile) {
  TempDir tmp;
  SysRoots roots = fixture_roots(tmp);
  EXPECT_EQ(total_memory_mb(roots), std::nullopt);
  tmp.write("proc/meminfo", "MemTotal: 999 kB\nMemAvailable: 2048 kB\n");
  // 999 kB is less than one MiB and rounds down to 0. That is a known zero, unlike the missing
  // file above, which gives none.
  EXPECT_EQ(total_memory_mb(roots), 0u);
  EXPECT_EQ(available_memory_mb(roots), 2u);
  // 16777216 / 1024 = 16384 and 4096 / 1024 = 4. The same roots give the new figures, so neither
  // call remembers the old file.
  tmp.write("proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 4096 kB\n");
  EXPECT_EQ(total_memory_mb(roots), 16384u);
  EXPECT_EQ(available_memory_mb(roots), 4u);

  // The machine's own total is read once and stays the same.
  EXPECT_EQ(system_memory_mb(), system_memory_mb());
  EXPECT_TRUE(system_memory_mb().has_value());
}

TEST(Memory, RecommendedAndBucket) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint32_t recommended;
    std::uint32_t bucket;
  };
  // Recommendation: 11000 / 4 = 2750, rounded down to 5 * 512 = 2560; 8000 / 4 = 2000 is raised to
  // 2048; 32768 / 4 = 8192 is cut to 6144. The buckets change halfway between sizes: 6144 is 6
  // GiB, midway from 4 to 8, so 6143 still gives 4. The other steps are at 12288, 24576 and 49152.
  // An unknown total differs from a total of 0 in both columns.
  const Case cases[] = {
      {std::nullopt, 4096, 8}, {0, 2048, 4},       {6143, 2048, 4},     {6144, 2048, 8},
      {8000, 2048, 8},         {8192, 2048, 8},    {10240, 2560, 8},    {12288, 3072, 16},
      {16384, 4096, 16},       {24576, 6144, 32},  {32768, 6144, 32},   {49151, 6144, 32},
      {49152, 6144, 64},       {1 << 20, 6144, 64}, {11000, 2560, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recommended_memory_mb(c.total), c.recommended) << c.total.value_or(0);
    EXPECT_EQ(ram_bucket_gb(c.total), c.bucket) << c.total.value_or(0);
  }
}

TEST(OsRelease, Values) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // The name comes first whatever the order of the lines, and an empty name gives none even when a
  // version is present. Keys match whole, so neither NAME_EXTRA nor PRETTY_NAME stands in for
  // NAME. Spaces around a quoted value go before the quotes do.
  const Case cases[] = {
      {"NAME=\"Arch Linux\"\nID=arch\n", "Arch Linux"},
      {"NAME=\"Fedora Linux\"\nVERSION_ID=40\n", "Fedora Linux 40"},
      {"VERSION_ID=\"12\"\nNAME=Debian GNU/Linux\n", "Debian GNU/Linux 12"},
      {"NAME=\nVERSION_ID=40\n", std::nullopt},
      {"NAME=\"\"\nVERSION_ID=40\n", std::nullopt},
      {"NAME_EXTRA=x\nNAME= \"Gentoo\" \nVERSION_ID=\n", "Gentoo"},
      {"PRETTY_NAME=\"Ubuntu 24.04\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    tmp.write("etc/os-release", c.text);
    EXPECT_EQ(os_release(fixture_roots(tmp)), c.want) << c.text;
  }
  EXPECT_EQ(os_release_value("A=1\nAB=2\n", "AB"), "2");
  // Repeated quotes are stripped from both ends, not just one pair.
  EXPECT_EQ(os_release_value("K=\"\"quoted\"\"\n", "K"), "quoted");
}

TEST(OsRelease, FallbackFileAndNone) {
  TempDir tmp;
  SysRoots roots = fixture_roots(tmp);
  EXPECT_EQ(os_release(roots), std::nullopt);
  tmp.write("usr/lib/os-release", "NAME=openSUSE Tumbleweed\nVERSION_ID=\"20240601\"\n");
  EXPECT_EQ(os_release(roots), "openSUSE Tumbleweed 20240601");
  // Now both files exist and the first one wins outright: its missing version is not filled in
  // from the fallback.
  tmp.write("etc/os-release", "NAME=Primary\n");
  EXPECT_EQ(os_release(roots), "Primary");
}

TEST(DisplayAdapters, CountAndVendor) {
  TempDir tmp;
  fs::path drm = tmp / "sys/class/drm";
  EXPECT_EQ(count_display_devices(drm), 0u);
  EXPECT_EQ(gpu_vendor(drm), std::nullopt);

  // Beside card0 stand a connector entry, a name without digits and a render node, all linked to
  // the same device. Together they still make one adapter.
  fs::path intel = add_adapter(tmp, "0000:00:02.0", "0x030000", "0x8086");
  add_card(tmp, "card0", intel);
  add_card(tmp, "card0-HDMI-A-1", intel);
  add_card(tmp, "card", intel);
  add_card(tmp, "renderD128", intel);
  EXPECT_EQ(count_display_devices(drm), 1u);
  EXPECT_EQ(gpu_vendor(drm), "intel");

  // An accelerator of another class is not a display adapter.
  add_card(tmp, "card3", add_adapter(tmp, "0000:03:00.0", "0x120000", "0x10de"));
  EXPECT_EQ(count_display_devices(drm), 1u);
  // The skipped accelerator has the vendor number that gives "nvidia" further down, so "intel"
  // here shows that the class filter applies to the vendor as well as to the count.
  EXPECT_EQ(gpu_vendor(drm), "intel");

  // Two entries of one adapter count once.
  add_card(tmp, "card7", intel);
  EXPECT_EQ(count_display_devices(drm), 1u);

  // Class 0x030200 differs from 0x030000 but is still a display class. The answer changes to
  // "nvidia" although card0 has the lower number, so rank decides and not card order.
  add_card(tmp, "card1", add_adapter(tmp, "0000:01:00.0", "0x030200", "0x10de"));
  EXPECT_EQ(count_display_devices(drm), 2u);
  EXPECT_EQ(gpu_vendor(drm), "nvidia");
}

TEST(DisplayAdapters, UnknownOrUnreadableVendorIsOther) {
  TempDir tmp;
  fs::path drm = tmp / "sys/class/drm";
  // This adapter has no vendor file, the next one a vendor number outside the named ones. Both are
  // "other", and both still count as adapters at the end.
  add_card(tmp, "card0", add_adapter(tmp, "a", "0x030000", ""));
  EXPECT_EQ(gpu_vendor(drm), "other");
  add_card(tmp, "card1", add_adapter(tmp, "b", "0x038000", "0x1af4"));
  EXPECT_EQ(gpu_vendor(drm), "other");
  add_card(tmp, "card2", add_adapter(tmp, "c", "0x030000", "0x1002"));
  // A named vendor ranks ahead of "other", even when the others have lower card numbers.
  EXPECT_EQ(gpu_vendor(drm), "amd");
  EXPECT_EQ(count_display_devices(drm), 3u);
}

TEST(LowestNumberedEntry, ByNumberNotByName) {
  TempDir tmp;
  EXPECT_EQ(lowest_numbered_entry(tmp / "missing", "X"), std::nullopt);
  // Only X10 is the prefix followed by digits alone. X1.lock has the smaller number but must not
  // win because of what follows it.
  for (const char* n : {"X10", "X1.lock", "X", "Xa", "Y0"}) tmp.write(n, "");
  EXPECT_EQ(lowest_numbered_entry(tmp.path(), "X"), "X10");
  // As text "X10" sorts before "X9", so this result needs a comparison of numbers.
  tmp.write("X9", "");
  EXPECT_EQ(lowest_numbered_entry(tmp.path(), "X"), "X9");
  // A number far beyond 64 bits must not wrap round to something small and win.
  tmp.write("X99999999999999999999999", "");
  EXPECT_EQ(lowest_numbered_entry(tmp.path(), "X"), "X9");
}

TEST(DisplaySession, FillsWhatIsMissing) {
  TempDir tmp;
  // Folders made here belong to the effective user, the same id that names the runtime folder
  // below.
  fs::create_directories(tmp / "proc/self");
  fs::path runtime = tmp / "run/user" / std::to_string(::geteuid());
  // The higher number is written first, and a lock file lies beside the sockets. Neither may keep
  // wayland-0 from being picked.
  tmp.write(fmt::format("run/user/{}/wayland-1", ::geteuid()), "");
  tmp.write(fmt::format("run/user/{}/wayland-0", ::geteuid()), "");
  tmp.write(fmt::format("run/user/{}/wayland-0.lock", ::geteuid()), "");
  tmp.write("tmp/.X11-unix/X10", "");
  tmp.write("tmp/.X11-unix/X1", "");

  // The pairs are compared as a list, so their order is checked too. Socket X1 becomes ":1".
  EXPECT_EQ(display_session_env(fixture_roots(tmp)),
            (EnvPairs{{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}));

  // Variables already set are not added; a set runtime folder is the one searched.
  tmp.write("elsewhere/wayland-5", "");
  // The default runtime folder still holds wayland-0, so finding wayland-5 proves that the set
  // folder was searched instead.
  EXPECT_EQ(display_session_env(fixture_roots(tmp, {{"XDG_RUNTIME_DIR", (tmp / "elsewhere").string()}})),
            (EnvPairs{{"WAYLAND_DISPLAY", "wayland-5"}, {"DISPLAY", ":1"}}));
  EXPECT_EQ(display_session_env(fixture_roots(tmp, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DISPLAY", ":3"}})),
            (EnvPairs{{"XDG_RUNTIME_DIR", runtime.string()}}));

  // With no runtime folder nothing is added for Wayland.
  fs::remove_all(tmp / "run");
  // The X11 sockets lie outside the runtime folder, so DISPLAY is still found without it.
  EXPECT_EQ(display_session_env(fixture_roots(tmp)), (EnvPairs{{"DISPLAY", ":1"}}));

  // The old DISPLAY is only in the list being filled, not in the environment the roots see, so it
  // doesn't count as already set. It is replaced in its place, and PATH is left alone.
  EnvPairs env{{"PATH", "/bin"}, {"DISPLAY", ":old"}};
  display_server_env(env, fixture_roots(tmp));
  EXPECT_EQ(env, (EnvPairs{{"PATH", "/bin"}, {"DISPLAY", ":1"}}));
}

TEST(FindOnPath, ExecutableRegularFilesOnly) {
  TempDir tmp;
  fs::path plain = tmp.write("a/tool", "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  // A folder normally carries execute bits, so a test of permissions alone would accept this one.
  fs::create_directories(tmp / "b/tool");
  fs::path exec = tmp.write("c/tool", "#!/bin/sh\n");
  // Only "others" may execute this file, yet it counts: any execute bit will do, whether or not it
  // applies to the current user.
  fs::permissions(exec, fs::perms::owner_read | fs::perms::others_exec);

  auto on = [&](std::string path, std::string_view name) {
    return find_on_path(name, fixture_roots(tmp, {{"PATH", std::move(path)}}));
  };
  std::string a = (tmp / "a").string(), b = (tmp / "b").string(), c = (tmp / "c").string();
  EXPECT_FALSE(on(a + ":" + b, "tool"));
  // Empty entries at the start, middle and end are passed over, and the unsuitable candidates in a
  // and b don't stop the search before c.
  EXPECT_TRUE(on("::" + a + "::" + b + ":" + c + ":", "tool"));
  EXPECT_FALSE(on("", "tool"));
  EXPECT_FALSE(find_on_path("tool", fixture_roots(tmp)));  // PATH unset
}

TEST(FindOnPath, FollowsLinks) {
  TempDir tmp;
  fs::path exec = tmp.write("real/tool", "");
  fs::permissions(exec, fs::perms::owner_all);
  fs::create_directories(tmp / "bin");
  fs::create_symlink(exec, tmp / "bin/tool");
  // The link exists but its target doesn't, so the lookup must judge the target and not the link.
  fs::create_symlink(tmp / "nowhere", tmp / "bin/dangling");
  SysRoots roots = fixture_roots(tmp, {{"PATH", (tmp / "bin").string()}});
  EXPECT_TRUE(find_on_path("tool", roots));
  EXPECT_FALSE(find_on_path("dangling", roots));
}

TEST(LanguageTag, Table) {
  // Later pieces may mix case or be all digits, as in "es-419"; only the first piece must be
  // lowercase.
  for (std::string_view ok : {"en", "ast", "pt-BR", "zh-hant-TW", "zh-Hant-TW", "es-419", "de-1996"})
    EXPECT_TRUE(is_language_tag(ok)) << ok;
  // Among the less obvious ones, "en-x" has a piece of one letter, "toolongpiece" has 12 where 8
  // is the limit, and the last has characters outside ASCII.
  for (std::string_view bad : {"", "EN", "e", "english", "en-", "-en", "en-US-x-y", "en-x", "en-toolongpiece",
                               "en_US", "pt-B R", "ja-日本"})
    EXPECT_FALSE(is_language_tag(bad)) << bad;
}

TEST(CurrentExe, DropsTheDeletedEnding) {
  TempDir tmp;
  SysRoots roots = fixture_roots(tmp);
  EXPECT_EQ(current_exe_path(roots), std::nullopt);
  fs::create_directories(tmp / "proc/self");
  // The target need not exist, because the link's text is what counts. Linux adds this ending to
  // the link once the running file has been removed.
  fs::create_symlink("/opt/varu/varu-launcher (deleted)", roots.proc_self_exe);
  EXPECT_EQ(current_exe_path(roots), fs::path("/opt/varu/varu-launcher"));
  fs::remove(roots.proc_self_exe);
  // The same words inside the name are part of the file name and must stay.
  fs::create_symlink("/opt/varu/varu (deleted) copy", roots.proc_self_exe);
  EXPECT_EQ(current_exe_path(roots), fs::path("/opt/varu/varu (deleted) copy"));

  auto self = current_exe_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(fs::is_regular_file(*self));
}

TEST(SystemInfo, FromFixtures) {
  TempDir tmp;
  // There is no MemTotal line, so the total shows as 0 while the recommendation takes its default
  // for an unknown total, not the 2048 that a real total of 0 would give.
  tmp.write("proc/meminfo", "MemAvailable: 1048576 kB\n");
  fs::path intel = add_adapter(tmp, "i", "0x030000", "0x8086");
  add_card(tmp, "card0", intel);
  fs::path tool = tmp.write("bin/gamemoderun", "");
  fs::permissions(tool, fs::perms::owner_all);
  SysRoots roots = fixture_roots(tmp, {{"PATH", (tmp / "bin").string()}});

  SystemInfo info = probe_system_info(roots);
  EXPECT_EQ(info.total_memory_mb, 0u);
  EXPECT_EQ(info.free_memory_mb, 1024u);
  EXPECT_EQ(info.recommended_memory_mb, 4096u);
  // The thread count comes from the real machine, so only its lower limit can be checked.
  EXPECT_GE(info.cpu_threads, 1u);
  EXPECT_FALSE(info.can_choose_gpu);
  EXPECT_TRUE(info.has_gamemode);
  EXPECT_FALSE(info.has_mangohud);

  // Choosing needs at least two adapters, and this is the second.
  add_card(tmp, "card1", add_adapter(tmp, "n", "0x030200", "0x10de"));
  tmp.write("proc/meminfo", "MemTotal: 33554432 kB\nMemAvailable: 1048576 kB\n");
  info = probe_system_info(roots);
  EXPECT_EQ(info.total_memory_mb, 32768u);
  EXPECT_EQ(info.recommended_memory_mb, 6144u);
  EXPECT_TRUE(info.can_choose_gpu);

  // ordered_json keeps the order of insertion, so the comparison below fixes the order of the keys
  // as well as their names.
  nlohmann::ordered_json j = info;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"totalMemoryMb", "freeMemoryMb", "recommendedMemoryMb", "cpuThreads",
                                            "canChooseGpu", "hasGamemode", "hasMangohud"}));
  EXPECT_EQ(j["totalMemoryMb"], 32768);
  EXPECT_EQ(j["canChooseGpu"], true);
}

TEST(SystemSummary, FromFixtures) {
  TempDir tmp;
  SysRoots roots = fixture_roots(tmp);
  SystemSummary bare = system_summary("EN", roots);
  // "EN" is not a valid tag, and the summary holds "en" instead. The version and architecture are
  // literals, so they must change together with the build. Unknown memory counts as 8.
  EXPECT_EQ(bare, (SystemSummary{"0.3.0", "linux", "x86_64", "en", std::nullopt, std::nullopt, 8}));
  // Facts that weren't found are left out of the object rather than written as null.
  EXPECT_EQ(nlohmann::ordered_json(bare).dump(),
            R"({"launcherVersion":"0.3.0","os":"linux","arch":"x86_64","language":"en","ramGb":8})");

  tmp.write("etc/os-release", "NAME=\"Fedora Linux\"\nVERSION_ID=\"41 (Workstation Edition)\"\n");
  // 50331648 / 1024 = 49152 MiB, exactly where the 64 bucket starts.
  tmp.write("proc/meminfo", "MemTotal: 50331648 kB\n");
  add_card(tmp, "card0", add_adapter(tmp, "a", "0x030000", "0x1002"));
  SystemSummary full = system_summary("pt-BR", roots);
  EXPECT_EQ(full, (SystemSummary{"0.3.0", "linux", "x86_64", "pt-BR", "Fedora Linux 41 (Workstation Edition)",
                                 "amd", 64}));
  // The j delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(nlohmann::ordered_json(full).dump(),
            R"j({"launcherVersion":"0.3.0","os":"linux","arch":"x86_64","language":"pt-BR",)j"
            R"j("osVersion":"Fedora Linux 41 (Workstation Edition)","gpuVendor":"amd","ramGb":64})j");

  // A distribution text that cleans to nothing leaves the version out.
  tmp.write("etc/os-release", "NAME=\"ÆØÅ!\"\n");
  EXPECT_EQ(system_summary("en", roots).os_version, std::nullopt);
}

// Runs `nice` (which prints its own nice value) in a child that lowers its
// priority between fork and exec; gives what it printed.
std::string child_nice_value() {
  auto pipe = base::make_pipe();
  if (!pipe) return "pipe failed";
  pid_t pid = ::fork();
  // The child must leave this branch through exec or _exit. Returning would run the rest of the
  // test program a second time.
  if (pid == 0) {
    // Both ends are close-on-exec; only the copy on stdout stays.
    ::dup2(pipe->write.get(), 1);
    // A nice value survives exec, so the program started next reports what was set here.
    lower_child_priority();
    ::execl("/usr/bin/nice", "nice", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The parent must close its own write end first. While it is open, read never reports the end of
  // the pipe and the loop below would wait forever.
  pipe->write.reset();
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(pipe->read.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  pipe->read.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(LowerChildPriority, ChildRunsAtNineteenAndParentIsUntouched) {
  if (!fs::exists("/usr/bin/nice")) GTEST_SKIP() << "no nice program";
  errno = 0;
  int before = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(child_nice_value(), "19\n");
  // The comparison is with the earlier value and not with 0, because the tests may themselves run
  // at a lowered priority.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);
}

}  // namespace
}  // namespace varu::core
