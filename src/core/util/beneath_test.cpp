#include "core/util/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/util/fs.h"
#include "tests/support/child_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the process umask for one scope.
struct UmaskScope {
  explicit UmaskScope(mode_t m) : old(::umask(m)) {}
  ~UmaskScope() { ::umask(old); }
  mode_t old;
};

// Every entry below `folder` (links not followed) with its bytes or target.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::vector<fs::path> todo{folder};
  while (!todo.empty()) {
    const fs::path here = todo.back();
    todo.pop_back();
    for (const auto& e : list_folder(here).entries) {
      const std::string rel = e.path().lexically_relative(folder).string();
      if (e.is_symlink()) {
        out[rel] = "-> " + fs::read_symlink(e.path()).string();
      } else if (e.is_directory()) {
        out[rel] = "/";
        todo.push_back(e.path());
      } else {
        out[rel] = TempDir::read(e.path());
      }
    }
  }
  return out;
}

FolderHandle open_folder(const TempDir& dir) {
  auto folder = FolderHandle::open(dir.path());
  EXPECT_TRUE(folder) << folder.error().to_string();
  return std::move(*folder);
}

// How paths beneath the folder are resolved: by openat2, or by the walk
// one part at a time used where openat2 is refused. Every test of the
// folder runs both ways.
enum class Resolution { Openat2, Walk };

class HeldFolder : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    if (GetParam() == Resolution::Walk) walk_.emplace();
  }

 private:
  std::optional<testing::ForceBeneathWalk> walk_;
};

INSTANTIATE_TEST_SUITE_P(BothWays, HeldFolder, ::testing::Values(Resolution::Openat2, Resolution::Walk),
                         [](const ::testing::TestParamInfo<Resolution>& info) {
                           return info.param == Resolution::Walk ? std::string("Walk") : std::string("Openat2");
                         });

// The owner-only write's edges, each on a small folder of its own: the file
// that must end up with the new text, its mode, and what must be left as
// it was.
TEST_P(HeldFolder, EdgesOfTheOwnerOnlyWrite) {
  struct Case {
    std::string name;
    // Lays out the folder; gives the name written and the file the new
    // text must land in.
    std::function<std::pair<fs::path, fs::path>(TempDir&)> lay_out;
    unsigned mode;  // of the file landed in
    std::function<void(TempDir&)> check = [](TempDir&) {};
  };
  // A user who can write the folder plants files at the temporaries' names
  // that a counter would give: they are another's, and no write waits on them.
  const auto planted = [](const TempDir& t, int n) {
    return t / fmt::format(".server.properties.{}-{}.tmp", ::getpid(), n);
  };
  const Case cases[] = {
      {"files planted at the temporaries' predictable names block nothing",
       [&](TempDir& t) {
         for (int n = 0; n < 256; ++n) t.write(planted(t, n).filename().string(), "planted");
         return std::pair{fs::path("server.properties"), t / "server.properties"};
       },
       0600,
       [&](TempDir& t) {
         for (int n = 0; n < 256; ++n) EXPECT_EQ(TempDir::read(planted(t, n)), "planted") << n;
         EXPECT_EQ(list_folder(t.path()).entries.size(), 257u);
       }},
      {"an existing file's narrower mode stays",
       [](TempDir& t) {
         const fs::path f = t.write("forwarding.secret", "old");
         EXPECT_EQ(::chmod(f.c_str(), 0400), 0);
         return std::pair{f.filename(), f};
       },
       0400},
      {"an existing file's wider mode is narrowed",
       [](TempDir& t) {
         const fs::path f = t.write("forwarding.secret", "old");
         EXPECT_EQ(::chmod(f.c_str(), 0664), 0);
         return std::pair{f.filename(), f};
       },
       0600},
      {"a new file in a new folder is owner-only",
       [](TempDir& t) {
         return std::pair{fs::path("config/paper-global.yml"), t / "config" / "paper-global.yml"};
       },
       0600},
      {"a link inside the folder is written through",
       [](TempDir& t) {
         const fs::path real = t.write("kept/server.properties", "old");
         EXPECT_EQ(::chmod(real.c_str(), 0640), 0);
         fs::create_symlink("kept/server.properties", t / "server.properties");
         return std::pair{fs::path("server.properties"), real};
       },
       0600, [](TempDir& t) { EXPECT_TRUE(fs::is_symlink(t / "server.properties")); }},
      {"a link's \"..\" is taken from where its folder really is",
       [](TempDir& t) {
         const fs::path real = t.write("shared/paper-global.yml", "old");
         t.write("deep/er/keep", "");
         fs::create_directory_symlink("deep/er", t / "config");
         fs::create_symlink("../../shared/paper-global.yml", t / "deep/er/paper-global.yml");
         return std::pair{fs::path("config/paper-global.yml"), real};
       },
       0600, [](TempDir& t) { EXPECT_TRUE(fs::is_symlink(t / "deep/er/paper-global.yml")); }},
      {"an absolute link to a file inside, through a chain of links",
       [](TempDir& t) {
         const fs::path real = t.write("kept/server.properties", "old");
         fs::create_symlink(fs::canonical(real), t / "middle");
         fs::create_symlink("middle", t / "server.properties");
         return std::pair{fs::path("server.properties"), real};
       },
       0600,
       [](TempDir& t) {
         EXPECT_TRUE(fs::is_symlink(t / "server.properties"));
         EXPECT_TRUE(fs::is_symlink(t / "middle"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    UmaskScope scope(022);
    const auto [name, lands] = c.lay_out(tmp);
    auto r = open_folder(tmp).write_private(name, "rcon.password=hunter2\n");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(*r);
    EXPECT_EQ(TempDir::read(lands), "rcon.password=hunter2\n");
    EXPECT_EQ(mode_of(lands), c.mode);
    c.check(tmp);
  }
}

// Whatever way leads out of the folder (a link at the name, absolute or
// up out of it, a folder on the way, a ".." of the caller's, a link to
// nothing) is left as it is, and so is everything outside: the answer is
// false, for the secret writer and the plain one alike.
TEST_P(HeldFolder, LeavesWhatIsNotItsOwn) {
  struct Case {
    std::string name;
    std::function<void(const TempDir& folder, const TempDir& outside)> lay_out;
    fs::path written;
  };
  const Case cases[] = {
      {"an absolute link out at the name",
       [](const TempDir& f, const TempDir& o) { fs::create_symlink(o / "team.secret", f / "forwarding.secret"); },
       "forwarding.secret"},
      {"a relative link up out of the folder",
       [](const TempDir& f, const TempDir& o) {
         fs::create_symlink(fs::relative(o / "team.secret", f.path()), f / "forwarding.secret");
       },
       "forwarding.secret"},
      {"a folder on the way that is a link out",
       [](const TempDir& f, const TempDir& o) { fs::create_directory_symlink(o.path(), f / "config"); },
       "config/paper-global.yml"},
      {"a folder on the way whose parent link leads out",
       [](const TempDir& f, const TempDir& o) {
         fs::create_directory_symlink(o.path(), f / "out");
         fs::create_directory_symlink("out/sub", f / "config");
       },
       "config/paper-global.yml"},
      {"a \"..\" out of the folder", [](const TempDir&, const TempDir&) {}, "../paper-global.yml"},
      {"an absolute path", [](const TempDir&, const TempDir&) {}, "/etc/paper-global.yml"},
      {"a link to nothing",
       [](const TempDir& f, const TempDir&) { fs::create_symlink("kept/none", f / "server.properties"); },
       "server.properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside;
    outside.write("team.secret", "theirs");
    outside.write("paper-global.yml", "theirs");
    outside.write("sub/paper-global.yml", "theirs");
    TempDir tmp;
    c.lay_out(tmp, outside);
    const auto outside_was = tree(outside.path());
    const auto inside_was = tree(tmp.path());
    const FolderHandle folder = open_folder(tmp);

    auto secret = folder.write_private(c.written, "ours");
    ASSERT_TRUE(secret) << secret.error().to_string();
    EXPECT_FALSE(*secret);
    EXPECT_EQ(tree(tmp.path()), inside_was);
    auto found = folder.find(c.written, {.follow_link = true});
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_FALSE(*found);
    auto opened = folder.open_file(c.written, O_RDONLY);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_FALSE(*opened);

    auto plain = folder.write(c.written, "ours");
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_FALSE(*plain);
    EXPECT_EQ(tree(tmp.path()), inside_was);
    EXPECT_EQ(tree(outside.path()), outside_was);
  }
}

// The plain write through a link inside the folder, relative or absolute:
// the target gets the bytes with its own mode, and the link stays.
TEST_P(HeldFolder, APlainWriteAtALinkInsideWritesItsTarget) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute" : "relative");
    TempDir tmp;
    const fs::path real = tmp.write("kept/eula.txt", "eula=false\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const fs::path to = absolute ? fs::canonical(real) : fs::path("kept/eula.txt");
    fs::create_symlink(to, tmp / "eula.txt");
    auto written = open_folder(tmp).write("eula.txt", "eula=true\n");
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_TRUE(*written);
    EXPECT_EQ(TempDir::read(real), "eula=true\n");
    EXPECT_EQ(mode_of(real), 0640u);
    ASSERT_TRUE(fs::is_symlink(tmp / "eula.txt"));
    EXPECT_EQ(fs::read_symlink(tmp / "eula.txt"), to);
  }
}

// The first part of a path that leads out, as the refusals name it.
TEST_P(HeldFolder, TheWayOutIsThePartThatLeadsOut) {
  TempDir outside;
  TempDir tmp;
  tmp.write("config/kept.yml", "");
  fs::create_directory_symlink(outside.path(), tmp / "config/out");
  fs::create_symlink(outside / "x", tmp / "server.properties");
  fs::create_symlink("config/kept.yml", tmp / "inside.yml");
  const FolderHandle folder = open_folder(tmp);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"config/out/a/b.yml", "config/out"}, {"./config/out", "config/out"}, {"server.properties", "server.properties"},
      {"config/kept.yml", std::nullopt},    {"inside.yml", std::nullopt},   {"missing/out", std::nullopt},
  };
  for (const auto& [path, out] : cases) EXPECT_EQ(folder.way_out(path), out) << path;
}

// The missing folders on the way are made one at a time inside; one that
// is a file fails naming it.
TEST_P(HeldFolder, MakesTheMissingFoldersInside) {
  TempDir tmp;
  tmp.write("file", "x");
  const FolderHandle folder = open_folder(tmp);
  auto made = folder.write("plugins/Demo/config.yml", "a: 1\n");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(*made);
  EXPECT_EQ(TempDir::read(tmp / "plugins/Demo/config.yml"), "a: 1\n");
  auto through_file = folder.write_private("file/x.yml", "s");
  ASSERT_FALSE(through_file);
  EXPECT_NE(through_file.error().to_string().find((tmp / "file").string()), std::string::npos)
      << through_file.error().to_string();
  auto no_name = folder.find("config/", {});
  ASSERT_FALSE(no_name);
  auto missing = folder.open_file("none/x", O_RDONLY);
  ASSERT_FALSE(missing);
  auto gone = FolderHandle::open(tmp / "none");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().to_string().find((tmp / "none").string()), std::string::npos);
}

// A file from outside put in the folder, linked or copied: it lands whole
// under its name with the mode it should have, a link at the name is
// replaced (what it led to left as it was), and no temporary stays beside
// it; a way out of the folder places nothing.
TEST_P(HeldFolder, PlacesAFileFromOutside) {
  struct Case {
    std::string name;
    bool link;    // asked to link
    bool placed;  // else refused, nothing changed
    bool linked;  // the source's own inode at the name
    unsigned mode;
    // Lays out the folder; gives the name placed.
    std::function<fs::path(const TempDir& folder, const TempDir& outside)> lay_out;
  };
  const auto plugin = [](const TempDir&, const TempDir&) { return fs::path("plugins/a.jar"); };
  const Case cases[] = {
      {"a new file linked", true, true, true, 0600, plugin},
      {"a new file copied has 0666 less the umask", false, true, false, 0644, plugin},
      {"a copy over a file keeps that file's mode", false, true, false, 0640,
       [](const TempDir& f, const TempDir&) {
         EXPECT_EQ(::chmod(f.write("a.jar", "old").c_str(), 0640), 0);
         return fs::path("a.jar");
       }},
      {"a link at the name is replaced, not written through", false, true, false, 0644,
       [](const TempDir& f, const TempDir& o) {
         fs::create_symlink(o / "mine.jar", f / "a.jar");
         return fs::path("a.jar");
       }},
      {"linked again over the same file", true, true, true, 0600,
       [](const TempDir& f, const TempDir& o) {
         fs::create_hard_link(o / "cache.jar", f / "a.jar");
         return fs::path("a.jar");
       }},
      {"a folder on the way that is a link out", true, false, false, 0,
       [](const TempDir& f, const TempDir& o) {
         fs::create_directory_symlink(o.path(), f / "plugins");
         return fs::path("plugins/mine.jar");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UmaskScope scope(022);
    TempDir outside;
    const fs::path source = outside.write("cache.jar", "new jar");
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    outside.write("mine.jar", "my own jar");
    TempDir tmp;
    const fs::path name = c.lay_out(tmp, outside);
    const auto inside_was = tree(tmp.path());
    const auto outside_was = tree(outside.path());

    auto r = open_folder(tmp).place_file(name, source, {.link = c.link});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.placed);
    EXPECT_EQ(tree(outside.path()), outside_was);
    if (!c.placed) {
      EXPECT_EQ(tree(tmp.path()), inside_was);
      continue;
    }
    const fs::path at = tmp.path() / name;
    EXPECT_FALSE(fs::is_symlink(at));
    EXPECT_EQ(TempDir::read(at), "new jar");
    EXPECT_EQ(fs::equivalent(at, source), c.linked);
    EXPECT_EQ(mode_of(at), c.mode);
    EXPECT_EQ(list_folder(at.parent_path()).entries.size(), 1u) << "a temporary stayed";
  }

  // A source that can't be read places nothing and says which file it was for.
  TempDir tmp;
  auto missing = open_folder(tmp).place_file("plugins/x.jar", tmp / "none.jar", {.link = true});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find((tmp / "plugins/x.jar").string()), std::string::npos);
  EXPECT_NE(missing.error().to_string().find((tmp / "none.jar").string()), std::string::npos)
      << missing.error().to_string();
  EXPECT_TRUE(list_folder(tmp.path()).entries.empty());
}

// Each way resolves a path as openat2 with RESOLVE_BENEATH does, and fails
// with its errno: a relative link from where it lies (its ".." from the
// folder it really is in), ".." inside, 40 links at most, an absolute link
// or a ".." above the folder leading out; with no links, any link refused.
TEST_P(HeldFolder, ResolvesAsTheKernelDoes) {
  TempDir outside;
  outside.write("x", "theirs");
  TempDir tmp;
  tmp.write("file", "top");
  tmp.write("a/file2", "two");
  tmp.write("a/b/file", "deep");
  fs::create_directory_symlink("a/b", tmp / "in");
  fs::create_symlink("a/b/file", tmp / "in_file");
  fs::create_symlink("../file2", tmp / "a/b/back");
  fs::create_directory_symlink(".", tmp / "dot");
  fs::create_symlink("../" + outside.path().filename().string() + "/x", tmp / "up");
  fs::create_symlink(outside / "x", tmp / "abs");
  fs::create_directory_symlink(tmp / "a", tmp / "abs_in");
  fs::create_symlink("loop2", tmp / "loop1");
  fs::create_symlink("loop1", tmp / "loop2");
  fs::create_symlink("none/x", tmp / "dangling");
  // A chain of 40 links to "file", and one more before it.
  for (int i = 0; i < 40; ++i)
    fs::create_symlink(i == 39 ? "file" : fmt::format("c{}", i + 1), tmp / fmt::format("c{}", i));
  fs::create_symlink("c0", tmp / "d");
  const FolderHandle folder = open_folder(tmp);

  struct Case {
    std::string path;
    bool no_links;
    int flags;
    std::string opens;  // the entry opened, from the folder ("." itself), else:
    int err = 0;
  };
  const Case cases[] = {
      {"a/b/file", false, O_RDONLY, "a/b/file"},
      {"", false, O_RDONLY | O_DIRECTORY, "."},
      {"a/b/..", false, O_PATH, "a"},
      {"in/file", false, O_RDONLY, "a/b/file"},
      {"in/../file2", false, O_RDONLY, "a/file2"},
      {"a/b/back", false, O_RDONLY, "a/file2"},
      {"in_file", false, O_RDONLY, "a/b/file"},
      {"dot/dot/file", false, O_RDONLY, "file"},
      {"in", false, O_RDONLY | O_DIRECTORY, "a/b"},
      {"in_file", false, O_PATH | O_NOFOLLOW, "in_file"},
      {"c0", false, O_RDONLY, "file"},
      {"d", false, O_RDONLY, "", ELOOP},
      {"loop1", false, O_RDONLY, "", ELOOP},
      {"loop1/x", false, O_PATH, "", ELOOP},
      {"in_file", false, O_RDONLY | O_NOFOLLOW, "", ELOOP},
      {"up", false, O_RDONLY, "", EXDEV},
      {"abs", false, O_RDONLY, "", EXDEV},
      {"abs_in/file2", false, O_RDONLY, "", EXDEV},
      {"../x", false, O_RDONLY, "", EXDEV},
      {"a/../../x", false, O_PATH, "", EXDEV},
      {"/etc/hostname", false, O_RDONLY, "", EXDEV},
      {"none", false, O_RDONLY, "", ENOENT},
      {"a/none/x", false, O_PATH, "", ENOENT},
      {"dangling", false, O_RDONLY, "", ENOENT},
      {"file/x", false, O_RDONLY, "", ENOTDIR},
      {"file/", false, O_RDONLY, "", ENOTDIR},
      {"in_file/x", false, O_PATH, "", ENOTDIR},
      {"file", false, O_RDONLY | O_DIRECTORY, "", ENOTDIR},
      {"a/b/file", true, O_RDONLY, "a/b/file"},
      {"a/../file", true, O_RDONLY, "file"},
      {"in_file", true, O_PATH | O_NOFOLLOW, "in_file"},
      {"in/file", true, O_RDONLY, "", ELOOP},
      {"in_file", true, O_RDONLY, "", ELOOP},
      {"abs", true, O_RDONLY, "", ELOOP},
      {"../x", true, O_RDONLY, "", EXDEV},
      {"a/none", true, O_RDONLY, "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.path, c.no_links ? " with no links" : ""));
    const base::UniqueFd fd =
        c.no_links ? folder.open_beneath_no_links(c.path, c.flags) : folder.open_beneath(c.path, c.flags);
    const int err = fd ? 0 : errno;
    EXPECT_EQ(err, c.err) << std::error_code(err, std::generic_category()).message();
    if (!fd || c.err != 0) continue;
    struct stat got {
    }, want{};
    ASSERT_EQ(::fstat(fd.get(), &got), 0);
    ASSERT_EQ(::lstat((tmp.path() / c.opens).c_str(), &want), 0);
    EXPECT_EQ(got.st_ino, want.st_ino) << "not " << c.opens;
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
}

// A folder in the held one swapped again and again for a link out, in one
// step (the name never misses), while files are written and read through
// it: nothing outside is ever written, and writes still go through.
TEST_P(HeldFolder, AFolderSwappedForALinkOutIsNeverWrittenThrough) {
  TempDir outside;
  outside.write("x.yml", "theirs");
  outside.write("s.yml", "theirs");
  TempDir tmp;
  fs::create_directory(tmp / "config");
  fs::create_directory_symlink(outside.path(), tmp / ".config-link");
  const auto outside_was = tree(outside.path());
  const FolderHandle folder = open_folder(tmp);

  base::UniqueFd dir(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  std::atomic<bool> stop{false};
  std::promise<void> first;
  std::int64_t swaps = 0;
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(dir.get(), "config", dir.get(), ".config-link", RENAME_EXCHANGE) != 0) break;
      if (++swaps == 1) first.set_value();
    }
    if (swaps == 0) first.set_value();
    if (swaps % 2 == 1) ::renameat2(dir.get(), "config", dir.get(), ".config-link", RENAME_EXCHANGE);
  });
  first.get_future().wait();
  int written = 0;
  const auto deadline = std::chrono::steady_clock::now() + varu::testing::timeouts::event();
  for (int i = 0; i < 300 || (written == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
    auto plain = folder.write("config/x.yml", "ours");
    auto secret = folder.write_private("config/../config/s.yml", "ours");
    auto read = folder.open_file("config/x.yml", O_RDONLY);
    written += (plain && *plain ? 1 : 0) + (secret && *secret ? 1 : 0);
    if (read && *read) {
      char buf[16] = {};
      EXPECT_NE(std::string_view(
                    buf, static_cast<std::size_t>(std::max<ssize_t>(0, ::read((*read)->get(), buf, sizeof buf)))),
                "theirs");
    }
  }
  stop.store(true);
  swapper.join();
  SCOPED_TRACE(fmt::format("{} writes went through, {} swaps", written, swaps));
  EXPECT_GT(swaps, 0);
  EXPECT_GT(written, 0);
  EXPECT_EQ(tree(outside.path()), outside_was);
  EXPECT_FALSE(fs::is_symlink(tmp / "config"));
}

// The same swaps, answered as the kernel answers them: a folder swapped for
// a link out between a look at it and its open is refused as leading out
// (EXDEV, no place), never as the kind it was looked at as ("Not a
// directory").
TEST_P(HeldFolder, AFolderSwappedForALinkOutIsRefusedAsLeadingOut) {
  TempDir outside;
  outside.write("x.yml", "theirs");
  TempDir tmp;
  tmp.write("config/x.yml", "ours");
  fs::create_directory_symlink(outside.path(), tmp / ".config-link");
  const FolderHandle folder = open_folder(tmp);
  base::UniqueFd dir(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  std::atomic<bool> stop{false};
  std::promise<void> first;
  std::int64_t swaps = 0;
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(dir.get(), "config", dir.get(), ".config-link", RENAME_EXCHANGE) != 0) break;
      if (++swaps == 1) first.set_value();
    }
    if (swaps == 0) first.set_value();
    if (swaps % 2 == 1) ::renameat2(dir.get(), "config", dir.get(), ".config-link", RENAME_EXCHANGE);
  });
  first.get_future().wait();
  std::map<std::string, int> answers;
  for (int i = 0; i < 20'000; ++i) {
    for (const auto& [path, flags] : {std::pair<std::string, int>{"config", O_PATH | O_DIRECTORY},
                                      {"config", O_RDONLY | O_DIRECTORY},
                                      {"config/x.yml", O_RDONLY}}) {
      const base::UniqueFd fd = folder.open_beneath(path, flags);
      if (!fd) ++answers[path + ": " + std::error_code(errno, std::generic_category()).message()];
    }
    if (i % 20 == 0) {
      auto place = folder.find("config/x.yml", {.follow_link = true, .make_folders = true});
      if (!place) ++answers["find: " + place.error().to_string()];
    }
  }
  stop.store(true);
  swapper.join();
  SCOPED_TRACE(fmt::format("{} swaps", swaps));
  EXPECT_GT(swaps, 0);
  const std::string out = std::error_code(EXDEV, std::generic_category()).message();
  for (const auto& [answer, times] : answers)
    EXPECT_TRUE(answer == "config: " + out || answer == "config/x.yml: " + out) << answer << " (" << times << " times)";
}

// Where openat2 itself is refused (a kernel before it, a sandbox's filter),
// the held folder works all the same by the walk, and the log says so once.
// Run in a child under such a filter.
TEST(HeldFolderWhereOpenat2IsRefused, WorksByTheWalkAndSaysSoOnce) {
  const char* refused = std::getenv("VARU_TEST_OPENAT2_REFUSED");
  if (refused == nullptr) GTEST_SKIP() << "run under the filter by EveryRoadWorksUnderAFilter";
  open_how how{};
  how.flags = O_PATH;
  ASSERT_LT(::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how), 0);
  ASSERT_EQ(errno, std::string_view(refused) == "EPERM" ? EPERM : ENOSYS);

  TempDir tmp;
  TempDir outside;
  const varu::testing::LogCapture log(tmp, "varu_core::fs=warn");
  fs::create_directory_symlink(outside.path(), tmp / "out");
  const FolderHandle folder = open_folder(tmp);
  for (int round = 0; round < 2; ++round) {
    auto made = folder.write("plugins/Demo/config.yml", "a: 1\n");
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_TRUE(*made);
    auto opened = folder.open_file("plugins/Demo/config.yml", O_RDONLY);
    ASSERT_TRUE(opened && *opened);
    auto out = folder.write_private("out/secret", "s");
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_FALSE(*out);
    EXPECT_EQ(folder.way_out("out/secret"), "out");
    EXPECT_FALSE(folder.open_beneath("../x", O_PATH));
    EXPECT_EQ(errno, EXDEV);
  }
  EXPECT_EQ(TempDir::read(tmp / "plugins/Demo/config.yml"), "a: 1\n");
  EXPECT_TRUE(list_folder(outside.path()).entries.empty());
  EXPECT_EQ(log.count("openat2 is refused"), 1u) << log.text();
}

TEST(HeldFolderWhereOpenat2IsRefused, EveryRoadWorksUnderAFilter) {
  const fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "varu-refuse-openat2";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  for (const std::string answer : {"ENOSYS", "EPERM"}) {
    SCOPED_TRACE(answer);
    const auto run = varu::testing::run_self("HeldFolderWhereOpenat2IsRefused.WorksByTheWalkAndSaysSoOnce",
                                             {{"VARU_TEST_OPENAT2_REFUSED", answer}},
                                             varu::testing::shell_quote(tool.string()) + " " + answer);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace varu::core
