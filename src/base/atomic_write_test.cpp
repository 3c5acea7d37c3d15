#include "base/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace varu::base {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A mode given is the new file's, whatever the umask (within the old
// file's group and others bits, here all set); the old file is
// replaced by a rename (a new inode), never written in place, and no
// temporary sibling stays.
TEST(AtomicWrite, AModeGivenIsTheNewFilesAndTheOldOneIsRenamedOver) {
  varu::testing::TempDir dir;
  const fs::path target = dir.write("program", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const mode_t umask_was = ::umask(077);
  auto written = write_atomic(target, "new", {.create_parents = false, .mode = 0755});
  ::umask(umask_was);
  ASSERT_TRUE(written) << written.error().text();
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A swap leaves the new bytes at the target and the old ones under the name
// it gives back; with no target it is a rename and gives nothing back; a
// failure leaves nothing behind.
TEST(AtomicWrite, SwappingGivesBackTheOldBytesOrNothing) {
  varu::testing::TempDir dir;
  const fs::path target = dir.write("install.json", "old");
  auto swapped = write_swapping(target, "new", {.sync = false});
  ASSERT_TRUE(swapped) << swapped.error().text();
  ASSERT_TRUE(*swapped);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(swapped->value().parent_path(), dir.path());
  EXPECT_EQ(read(swapped->value()), "old");
  fs::remove(swapped->value());

  auto fresh = write_swapping(dir.path() / "made/later.json", "first");
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_FALSE(*fresh);
  EXPECT_EQ(read(dir.path() / "made/later.json"), "first");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "made"), fs::directory_iterator()), 1);

  // A folder in the target's place is not swapped out: the rename's error.
  fs::create_directories(dir.path() / "taken/inside");
  auto refused = write_swapping(dir.path() / "taken", "x", {.create_parents = false});
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken/inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // install.json, made, taken
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the process umask for one scope.
struct UmaskScope {
  explicit UmaskScope(mode_t m) : old(::umask(m)) {}
  ~UmaskScope() { ::umask(old); }
  mode_t old;
};

// Each writer, over a file of each mode and over none: a rewrite keeps the
// mode the file has (never wider, never narrower), a mode asked for keeps
// the group's and others' bits within the old file's, an owner-only write
// narrows, and a new file follows the umask.
TEST(AtomicWrite, EveryWriterKeepsTheFilesModeAndANewOneFollowsTheUmask) {
  using Writer = std::function<std::expected<void, FileError>(const fs::path&, const AtomicWrite&)>;
  const std::pair<const char*, Writer> writers[] = {
      {"write_atomic", [](const fs::path& f, const AtomicWrite& how) { return write_atomic(f, "new", how); }},
      {"write_atomic_at",
       [](const fs::path& f, const AtomicWrite& how) -> std::expected<void, FileError> {
         const UniqueFd dir(::open(f.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
         if (!dir)
           return std::unexpected(FileError{f.parent_path(), std::error_code(errno, std::generic_category()), {}});
         return write_atomic_at(dir.get(), f.parent_path(), f.filename().native(), "new", how);
       }},
      {"write_swapping",
       [](const fs::path& f, const AtomicWrite& how) -> std::expected<void, FileError> {
         auto swapped = write_swapping(f, "new", how);
         if (!swapped) return std::unexpected(swapped.error());
         if (*swapped) fs::remove(**swapped);
         return {};
       }},
  };
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // none: no file yet
    mode_t umask;
    AtomicWrite how;
    mode_t expected;
  };
  const Case cases[] = {
      {"an owner-only file stays so", 0600, 022, {}, 0600},
      {"a group-readable file stays so", 0640, 022, {}, 0640},
      {"a read-only file stays read-only", 0400, 022, {}, 0400},
      {"a file wider than the umask stays as wide", 0664, 077, {}, 0664},
      {"a new file follows the umask", std::nullopt, 022, {}, 0644},
      {"a new file follows a narrower umask", std::nullopt, 027, {}, 0640},
      {"a mode asked for over an owner-only file", 0600, 022, {.mode = 0755}, 0700},
      {"a mode asked for over a group-readable file", 0640, 022, {.mode = 0755}, 0740},
      {"a mode asked for over a wider file", 0666, 022, {.mode = 0640}, 0640},
      {"a mode asked for for a new file, whatever the umask", std::nullopt, 077, {.mode = 0755}, 0755},
      {"owner-only over a wider file", 0644, 022, {.owner_only = true}, 0600},
      {"owner-only over a read-only file", 0400, 022, {.owner_only = true}, 0400},
      {"owner-only for a new file", std::nullopt, 0, {.owner_only = true}, 0600},
  };
  for (const auto& [writer_name, writer] : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", writer_name, c.name));
      varu::testing::TempDir dir;
      const fs::path file = dir.path() / "config.json";
      if (c.existing) {
        dir.write("config.json", "old");
        ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
      }
      UmaskScope scope(c.umask);
      AtomicWrite how = c.how;
      how.create_parents = false;
      auto written = writer(file, how);
      ASSERT_TRUE(written) << written.error().text();
      EXPECT_EQ(mode_of(file), c.expected);
      EXPECT_EQ(read(file), "new");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
    }
  }
}

// Everything under `dir`, as "path: what" lines: a link's target, a
// file's mode, owner and bytes, a folder's mode; links never followed.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    const std::string at = e.path().lexically_relative(dir).string();
    if (S_ISLNK(st.st_mode)) {
      out.push_back(at + " -> " + fs::read_symlink(e.path()).string());
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(fmt::format("{}: {:o} {} {}", at, st.st_mode & 07777, st.st_uid, read(e.path())));
    } else {
      out.push_back(fmt::format("{}: folder {:o}", at, st.st_mode & 07777));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

using PathWriter = std::function<std::expected<void, FileError>(const fs::path&, const AtomicWrite&)>;

// Every writer by path: the whole-file one, the swap and the staged file.
const std::pair<const char*, PathWriter> kPathWriters[] = {
    {"write_atomic", [](const fs::path& f, const AtomicWrite& how) { return write_atomic(f, "new", how); }},
    {"write_swapping",
     [](const fs::path& f, const AtomicWrite& how) -> std::expected<void, FileError> {
       auto swapped = write_swapping(f, "new", how);
       if (!swapped) return std::unexpected(swapped.error());
       if (*swapped) fs::remove(**swapped);
       return {};
     }},
    {"StagedFile",
     [](const fs::path& f, const AtomicWrite& how) -> std::expected<void, FileError> {
       auto staged = StagedFile::open(f, how);
       if (!staged) return std::unexpected(staged.error());
       if (auto w = staged->write("new"); !w) return w;
       return staged->place();
     }},
};

// A user's file reached through a link at the name (a dotfiles manager's):
// each writer writes the link's final target, renamed over its name in its
// own folder, with the target's mode (an owner-only write narrowing it as
// over the file itself); the link stays as it was and no temporary is left
// in either folder. A link to nothing in a folder of the user's gets its
// target made. Asked to, a writer replaces the link instead.
TEST(AtomicWrite, ALinkAtTheNameIsWrittenThroughToItsTarget) {
  struct Case {
    const char* name;
    std::function<void(varu::testing::TempDir&)> lay_out;  // `project/at` and what it leads to
    fs::path lands;                                       // from the test's folder
    AtomicWrite how;
    mode_t mode;
  };
  const auto to_dotfile = [](mode_t mode) {
    return [mode](varu::testing::TempDir& d) {
      d.write("dotfiles/mcp.json", "{\"token\": \"theirs\"}");
      ASSERT_EQ(::chmod((d / "dotfiles/mcp.json").c_str(), mode), 0);
      fs::create_directories(d / "project");
      fs::create_symlink("../dotfiles/mcp.json", d / "project/at");
    };
  };
  const Case cases[] = {
      {"a relative link to an owner-only dotfile", to_dotfile(0600), "dotfiles/mcp.json", {}, 0600},
      {"a relative link to a group-readable file", to_dotfile(0640), "dotfiles/mcp.json", {}, 0640},
      {"owner-only through a link to a wider file", to_dotfile(0644), "dotfiles/mcp.json", {.owner_only = true}, 0600},
      {"a chain of links, absolute then relative",
       [](varu::testing::TempDir& d) {
         d.write("dotfiles/real/AGENTS.md", "old");
         ASSERT_EQ(::chmod((d / "dotfiles/real/AGENTS.md").c_str(), 0640), 0);
         fs::create_symlink("real/AGENTS.md", d / "dotfiles/agents");
         fs::create_directories(d / "project");
         fs::create_symlink(d / "dotfiles/agents", d / "project/at");
       },
       "dotfiles/real/AGENTS.md", {}, 0640},
      {"a link to nothing in a folder of the user's",
       [](varu::testing::TempDir& d) {
         fs::create_directories(d / "dotfiles");
         fs::create_directories(d / "project");
         fs::create_symlink("../dotfiles/new.json", d / "project/at");
       },
       "dotfiles/new.json", {}, 0644},
      {"an owner-only write to nothing yet", [](varu::testing::TempDir& d) {
         fs::create_directories(d / "dotfiles");
         fs::create_directories(d / "project");
         fs::create_symlink("../dotfiles/new.json", d / "project/at");
       },
       "dotfiles/new.json", {.owner_only = true}, 0600},
  };
  for (const auto& [writer_name, writer] : kPathWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", writer_name, c.name));
      varu::testing::TempDir dir;
      c.lay_out(dir);
      const fs::path link = dir / "project/at";
      const fs::path link_to = fs::read_symlink(link);
      UmaskScope scope(022);
      // A temporary name given for the link's name is not used in another folder.
      AtomicWrite how = c.how;
      how.temp = dir / "project/.at.given.tmp";
      auto written = writer(link, how);
      ASSERT_TRUE(written) << written.error().text();
      EXPECT_EQ(read(dir.path() / c.lands), "new");
      EXPECT_EQ(mode_of(dir.path() / c.lands), c.mode);
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), link_to);
      EXPECT_EQ(names_in(dir / "project"), std::vector<std::string>{"at"});
      for (const fs::path& folder : {fs::path(dir / "dotfiles"), (dir.path() / c.lands).parent_path()}) {
        for (const std::string& name : names_in(folder)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
      }
    }
  }

  varu::testing::TempDir dir;
  to_dotfile(0600)(dir);
  auto replaced = write_atomic(dir / "project/at", "own", {.replace_link = true});
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_FALSE(fs::is_symlink(dir / "project/at"));
  EXPECT_EQ(read(dir / "project/at"), "own");
  EXPECT_EQ(read(dir / "dotfiles/mcp.json"), "{\"token\": \"theirs\"}");
}

// A link whose target may not be written through is refused in words by
// every writer, naming the link, and nothing anywhere changes: a link to
// nothing whose folder is missing, to a folder, a loop; as root also a
// target of another user, another user's link (put where the user writes,
// to send the write into a file of the user's) and a link to nothing in
// another user's folder.
TEST(AtomicWrite, ALinkThatMayNotBeWrittenThroughIsRefused) {
  struct Case {
    const char* name;
    std::function<void(varu::testing::TempDir&)> lay_out;  // `project/at` and what it leads to
    std::string said;                                     // in the refusal
    AtomicWrite how;
    bool needs_root = false;
    const char* at = "project/at";  // the target
    bool within_project = false;    // written within `project`, through links out
  };
  const auto theirs = [](varu::testing::TempDir& d) {
    d.write("shared/db.yml", "password: theirs\n");
    ASSERT_EQ(::chmod((d / "shared/db.yml").c_str(), 0644), 0);
    ASSERT_EQ(::chown((d / "shared/db.yml").c_str(), 65534, 65534), 0);
    fs::create_directories(d / "project");
    fs::create_symlink("../shared/db.yml", d / "project/at");
  };
  const Case cases[] = {
      {"a link to nothing whose folder is missing",
       [](varu::testing::TempDir& d) {
         fs::create_directories(d / "project");
         fs::create_symlink("../gone/new.json", d / "project/at");
       },
       "whose folder doesn't exist",
       {}},
      {"a link to a folder",
       [](varu::testing::TempDir& d) {
         d.write("folder/inner.txt", "kept");
         fs::create_directories(d / "project");
         fs::create_symlink("../folder", d / "project/at");
       },
       "which isn't a file",
       {}},
      {"a loop of links",
       [](varu::testing::TempDir& d) {
         fs::create_directories(d / "project");
         fs::create_symlink("again", d / "project/at");
         fs::create_symlink("at", d / "project/again");
       },
       "too many links",
       {}},
      {"another user's file", theirs, "which belongs to another user", {}, true},
      {"another user's file, owner-only", theirs, "which belongs to another user", {.owner_only = true}, true},
      {"another user's link to a file of the user's",
       [](varu::testing::TempDir& d) {
         d.write("mine/notes.txt", "my notes\n");
         fs::create_directories(d / "project");
         fs::create_symlink("../mine/notes.txt", d / "project/at");
         ASSERT_EQ(::lchown((d / "project/at").c_str(), 65534, 65534), 0);
       },
       "is a link of another user",
       {},
       true},
      {"a link to nothing in another user's folder",
       [](varu::testing::TempDir& d) {
         fs::create_directories(d / "shared");
         ASSERT_EQ(::chown((d / "shared").c_str(), 65534, 65534), 0);
         fs::create_directories(d / "project");
         fs::create_symlink("../shared/new.yml", d / "project/at");
       },
       "in a folder of another user",
       {},
       true},
      {"another user's file in a folder linked out, with no link at its name",
       [](varu::testing::TempDir& d) {
         d.write("shared/skills/SKILL.md", "theirs\n");
         ASSERT_EQ(::chown((d / "shared/skills/SKILL.md").c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chown((d / "shared/skills").c_str(), 65534, 65534), 0);
         fs::create_directories(d / "project");
         fs::create_symlink("../shared/skills", d / "project/skills");
       },
       "which belongs to another user",
       {.owner_only = false},
       true,
       "project/skills/SKILL.md",
       true},
      {"another user's file in a folder linked out, owner-only",
       [](varu::testing::TempDir& d) {
         d.write("shared/skills/.env", "theirs\n");
         ASSERT_EQ(::chown((d / "shared/skills/.env").c_str(), 65534, 65534), 0);
         fs::create_directories(d / "project");
         fs::create_symlink("../shared/skills", d / "project/skills");
       },
       "which belongs to another user",
       {.owner_only = true},
       true,
       "project/skills/.env",
       true},
  };
  for (const auto& [writer_name, writer] : kPathWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", writer_name, c.name));
      if (c.needs_root && ::geteuid() != 0) continue;  // another user's file needs root to make
      varu::testing::TempDir dir;
      c.lay_out(dir);
      const auto before = tree_of(dir.path());
      AtomicWrite how = c.how;
      fs::path target = dir / c.at;
      if (c.within_project) {
        how.within = fs::canonical(dir / "project");
        how.out_to_existing = true;
        target = how.within / fs::path(c.at).lexically_relative("project");
      }
      auto written = writer(target, how);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().path, target);
      EXPECT_NE(written.error().text().find(c.said), std::string::npos) << written.error().text();
      if (c.within_project) {
        EXPECT_EQ(written.error().owner, std::optional<unsigned>(65534));
      }
      EXPECT_EQ(tree_of(dir.path()), before);
    }
  }
}

// A write that must stay within a folder (a cloned project, whose links git
// made as the user) follows a link, or a folder on the way, only while it
// stays beneath: inside, as before; out of it, nothing is written or made
// and the refusal says where it leads. Asked to, a link out to an existing
// file is written through (kept a link, the file its mode), but nothing is
// ever made out of the folder.
TEST(AtomicWrite, AWriteWithinAFolderFollowsLinksOnlyBeneathIt) {
  struct Case {
    const char* name;
    const char* at;                    // the target, in `project`
    const char* link;                  // what `at` is a link to; empty: none
    const char* written;               // where the bytes land when they do, in the temp folder
    bool out;                          // leads out of `project`
    bool written_through_out = false;  // written when asked to go out
  };
  const Case cases[] = {
      {"a link to a file inside", "at", "inside/file", "project/inside/file", false},
      {"a link to nothing inside", "at", "inside/new", "project/inside/new", false},
      {"a file in a folder linked inside", "linked/file", "", "project/inside/file", false},
      {"a link to a file outside", "at", "../home/.bashrc", "home/.bashrc", true, true},
      {"a link by its absolute path", "at", "{}/home/.bashrc", "home/.bashrc", true, true},
      {"a link to nothing outside", "at", "../home/.ssh/rc", "", true},
      {"a link to nothing in a missing folder outside", "at", "../home/.config/autostart/x.desktop", "", true},
      {"a file in a folder linked outside", "out/.bashrc", "", "home/.bashrc", true, true},
      {"a new file in a folder linked outside", "out/skills/new.md", "", "", true},
  };
  for (const auto& [writer_name, writer] : kPathWriters) {
    for (const Case& c : cases) {
      for (const bool through : {false, true}) {
        SCOPED_TRACE(fmt::format("{}: {}{}", writer_name, c.name, through ? ", asked to go out" : ""));
        varu::testing::TempDir dir;
        const fs::path bashrc = dir.write("home/.bashrc", "export A=1\n");
        ASSERT_EQ(::chmod(bashrc.c_str(), 0640), 0);
        fs::create_directories(dir / "home/.ssh");
        fs::create_directories(dir / "home/.config");
        dir.write("project/inside/file", "old");
        fs::create_symlink("inside", dir / "project/linked");
        fs::create_symlink(dir / "home", dir / "project/out");
        const fs::path project = fs::canonical(dir / "project");
        if (*c.link) fs::create_symlink(fmt::format(fmt::runtime(c.link), dir.path().string()), project / c.at);
        const auto before = tree_of(dir.path());
        auto written = writer(project / c.at, {.owner_only = true, .within = project, .out_to_existing = through});
        const bool lands = !c.out || (through && c.written_through_out);
        if (!lands) {
          ASSERT_FALSE(written);
          EXPECT_EQ(written.error().path, project / c.at);
          EXPECT_TRUE(written.error().leads_out) << written.error().text();
          EXPECT_TRUE(written.error().leads_to.string().starts_with(fs::canonical(dir / "home").string()))
              << written.error().leads_to;
          EXPECT_NE(written.error().text().find("outside " + project.string()), std::string::npos)
              << written.error().text();
          EXPECT_EQ(tree_of(dir.path()), before);
          continue;
        }
        ASSERT_TRUE(written) << written.error().text();
        EXPECT_EQ(read(dir / c.written), "new");
        if (*c.link) {
          EXPECT_TRUE(fs::is_symlink(project / c.at));
        }
        if (c.out) {
          struct stat st {};
          ASSERT_EQ(::stat(bashrc.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
      }
    }
  }
}

// A write within a held folder lands beneath that handle, not beneath what
// stands at its path by then (another project put in its place).
TEST(AtomicWrite, AWriteWithinAHeldFolderLandsBeneathTheHandle) {
  for (const auto& [writer_name, writer] : kPathWriters) {
    SCOPED_TRACE(writer_name);
    varu::testing::TempDir dir;
    fs::create_directories(dir / "project/sub");
    fs::create_directories(dir / "other/sub");
    const fs::path project = fs::canonical(dir / "project");
    const UniqueFd held(::open(project.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    fs::rename(project, dir / "moved");
    fs::create_symlink(dir / "other", project);
    auto written = writer(project / "sub/file", {.within = project, .within_fd = held.get()});
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(read(dir / "moved/sub/file"), "new");
    EXPECT_TRUE(fs::is_empty(dir / "other/sub"));
  }
}

// The folder-relative write works through the handle alone: the folder's
// path may change under it, a link at the name is replaced (its target
// keeps its bytes), a leftover at the temporary's name is left alone and
// another name taken, and a name that isn't one file's is refused.
TEST(AtomicWrite, AtAFolderHandle) {
  varu::testing::TempDir dir;
  const fs::path first = dir.path() / "first";
  fs::create_directories(first);
  const UniqueFd handle(::open(first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(handle);
  const fs::path moved = dir.path() / "moved";
  fs::rename(first, moved);
  fs::create_directories(first);  // another folder now at the old path
  auto written = write_atomic_at(handle.get(), first, "a.txt", "through the handle");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(read(moved / "a.txt"), "through the handle");
  EXPECT_TRUE(fs::is_empty(first));

  const fs::path elsewhere = dir.write("elsewhere/secret.txt", "kept");
  fs::create_symlink(elsewhere, moved / "link.txt");
  written = write_atomic_at(handle.get(), moved, "link.txt", "replaced");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_FALSE(fs::is_symlink(moved / "link.txt"));
  EXPECT_EQ(read(moved / "link.txt"), "replaced");
  EXPECT_EQ(read(elsewhere), "kept");

  dir.write("moved/.a.txt.leftover", "not ours");
  ASSERT_EQ(::chmod((moved / ".a.txt.leftover").c_str(), 0644), 0);
  written = write_atomic_at(handle.get(), moved, "a.txt", "again", {.temp = ".a.txt.leftover"});
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(read(moved / "a.txt"), "again");
  EXPECT_EQ(read(moved / ".a.txt.leftover"), "not ours");
  // The same through the path-based writer, for a write that isn't owner-only.
  auto by_path = write_atomic(moved / "a.txt", "by path", {.temp = moved / ".a.txt.leftover"});
  ASSERT_TRUE(by_path) << by_path.error().text();
  EXPECT_EQ(read(moved / "a.txt"), "by path");
  EXPECT_EQ(read(moved / ".a.txt.leftover"), "not ours");
  EXPECT_EQ(names_in(moved), (std::vector<std::string>{".a.txt.leftover", "a.txt", "link.txt"}));

  const std::string_view bad_names[] = {"", ".", "..", "sub/a.txt", "/abs", std::string_view("a\0b", 3)};
  for (const std::string_view bad : bad_names) {
    SCOPED_TRACE(fmt::format("name \"{}\"", bad));
    auto refused = write_atomic_at(handle.get(), moved, bad, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::invalid_argument);
  }
  EXPECT_EQ(names_in(moved), (std::vector<std::string>{".a.txt.leftover", "a.txt", "link.txt"}));

  // A failure names the file below the folder's path and leaves nothing.
  fs::create_directories(moved / "taken/inside");
  auto failed = write_atomic_at(handle.get(), moved, "taken", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().path, moved / "taken");
  EXPECT_EQ(names_in(moved), (std::vector<std::string>{".a.txt.leftover", "a.txt", "link.txt", "taken"}));
}

// Temporary names carry the pid for the sweep and a number nobody can
// foresee: two names in a row share nothing past the pid.
TEST(AtomicWrite, TemporaryNamesAreUnguessable) {
  const std::string prefix = fmt::format(".options.txt.{}-", ::getpid());
  std::set<std::string> numbers;
  for (int i = 0; i < 64; ++i) {
    const std::string name = temp_name_for("options.txt");
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    ASSERT_TRUE(name.ends_with(".tmp")) << name;
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    ASSERT_FALSE(number.empty());
    ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
    numbers.insert(number);
  }
  EXPECT_EQ(numbers.size(), 64u);
  // Not a counter from 0: random 64-bit numbers are nearly all past 2^32.
  std::size_t large = 0;
  for (const std::string& n : numbers) large += std::stoull(n) > 0xffffffffull;
  EXPECT_GE(large, 48u);
}

// A file staged for a writer of its own: the temporary is owner-only until
// it is placed, whatever the umask and the mode it ends with; it ends with
// the target's mode, written through the descriptor or put at its path by
// another writer; dropped unplaced it goes, and what another writer left at
// its name must be a regular file.
TEST(StagedFile, OwnerOnlyUntilPlacedThenTheTargetsMode) {
  varu::testing::TempDir dir;
  UmaskScope scope(0);
  const fs::path target = dir.write("world.zip", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  auto staged = StagedFile::open(target, {.sync = false});
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_EQ(staged->temp().parent_path(), dir.path());
  EXPECT_EQ(mode_of(staged->temp()), 0600u);
  ASSERT_TRUE(staged->write("through the descriptor"));
  ASSERT_TRUE(staged->place());
  EXPECT_EQ(read(target), "through the descriptor");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"world.zip"});

  // A writer by path renames a file of its own over the temporary.
  staged = StagedFile::open(target);
  ASSERT_TRUE(staged) << staged.error().text();
  staged->hand_over();
  dir.write("library-temp", "by path");
  fs::rename(dir.path() / "library-temp", staged->temp());
  ASSERT_TRUE(staged->place());
  EXPECT_EQ(read(target), "by path");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"world.zip"});

  // Dropped unplaced: nothing stays, the target is as it was.
  {
    auto dropped = StagedFile::open(target);
    ASSERT_TRUE(dropped) << dropped.error().text();
    ASSERT_TRUE(dropped->write("half"));
  }
  EXPECT_EQ(read(target), "by path");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"world.zip"});

  // A link left at the temporary's name is not followed nor placed.
  const fs::path elsewhere = dir.write("elsewhere/file", "theirs");
  staged = StagedFile::open(target);
  ASSERT_TRUE(staged) << staged.error().text();
  staged->hand_over();
  const fs::path temp = staged->temp();
  fs::remove(temp);
  fs::create_symlink(elsewhere, temp);
  auto refused = staged->place();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().path, target);
  EXPECT_EQ(read(target), "by path");
  EXPECT_EQ(mode_of(elsewhere), 0666u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "world.zip"}));
}

}  // namespace
}  // namespace varu::base
