#include "dev/records/server_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <sys/mount.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/records/owner_only.h"
#include "tests/support/loop_device.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// Each file of the description once, as a plain path inside the folder;
// the names directly in it are the top files in the same order; its
// secrets and only those are secret by their path, however it is spelt,
// and no secret of another home is one of a server's folder.
TEST(ServerFolder, TheDescriptionNamesEachFileOnceInsideTheFolder) {
  std::set<std::string> seen;
  std::vector<std::string_view> top;
  for (const ServerFolderFile& f : kServerFolderFiles) {
    SCOPED_TRACE(std::string(f.path));
    EXPECT_TRUE(seen.insert(std::string(f.path)).second);
    const fs::path path(f.path);
    EXPECT_TRUE(path.is_relative());
    EXPECT_EQ(path.lexically_normal(), path);
    EXPECT_FALSE(std::string(f.path).starts_with("../"));
    if (f.path.find('/') == std::string_view::npos) top.push_back(f.path);
    EXPECT_EQ(is_server_secret_file(path), !f.secret.empty());
    EXPECT_EQ(is_server_secret_file(fs::path(".") / path), !f.secret.empty());
    EXPECT_FALSE(is_server_secret_file(fs::path("plugins") / path));
  }
  EXPECT_EQ(std::vector<std::string_view>(kServerFolderTopFiles.begin(), kServerFolderTopFiles.end()), top);
  for (const SecretFile& f : kSecretFiles) EXPECT_FALSE(is_server_secret_file(f.path)) << f.path;
  EXPECT_FALSE(is_server_secret_file("paper-global.yml"));
  EXPECT_FALSE(is_server_secret_file("start.sh"));
}

// A secret file of another user is left as it is, and the refusal says
// whose it is and the way on; through a link inside, it names the file
// the link leads to.
TEST(ServerFolder, ASecretFileOfAnotherUserIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir tmp;
  const fs::path theirs = tmp.write("kept/server.properties", "rcon.password=theirs\n");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
  fs::create_symlink("kept/server.properties", tmp / "server.properties");
  const passwd* pw = ::getpwuid(65534);
  const std::string owner = pw ? pw->pw_name : "65534";

  auto folder = core::FolderHandle::open(tmp.path());
  ASSERT_TRUE(folder);
  auto refused = write_server_secret(*folder, kServerPropertiesFile, "rcon.password=ours\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "dev_file_of_another_user");
  EXPECT_EQ(core::error_user_message(refused.error()),
            theirs.string() + " belongs to " + owner +
                ", so the launcher left it as it is: give the server a file of your own, or have " + owner +
                " change it.");
  EXPECT_EQ(core::error_params(refused.error()), (core::Params{{"path", theirs.string()}, {"owner", owner}}));
  EXPECT_EQ(TempDir::read(theirs), "rcon.password=theirs\n");
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The server's folder is the one it was made or adopted with: a link or
// another folder put in its place is refused by name, with nothing done
// there; a record from before identities were kept takes the folder's at
// its first open.
TEST(ServerFolder, OpensOnlyTheFolderItWasMadeOrAdoptedWith) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> change;  // after the first open
    bool opens;
    bool forget_identity = false;  // the record is from before identities
  };
  const auto move_aside = [](const TempDir& t) { fs::rename(t / "servers/s/server", t / "aside"); };
  const std::vector<Case> cases = {
      {"the same folder", [](const TempDir&) {}, true},
      {"renamed and back",
       [&](const TempDir& t) {
         move_aside(t);
         fs::rename(t / "aside", t / "servers/s/server");
       },
       true},
      {"a link to the user's folder in its place",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_symlink(t / "user", t / "servers/s/server");
       },
       false},
      {"a link to the folder itself",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_symlink(t / "aside", t / "servers/s/server");
       },
       true},
      {"another folder moved there",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_directories(t / "servers/s/server");
         t.write("servers/s/server/server.properties", "motd=other\n");
       },
       false},
      {"an old record: the folder taken at its first open", [](const TempDir&) {}, true, true},
      {"an old record: the user's own link, in a folder only the user can write",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_symlink(t / "user", t / "servers/s/server");
       },
       true, true},
      {"an old record: a link in a folder others can write",
       [&](const TempDir& t) {
         move_aside(t);
         fs::create_symlink(t / "user", t / "servers/s/server");
         fs::permissions(t / "servers/s", fs::perms::all);
       },
       false, true},
      {"the folder replaced by a copy of it (cp -a aside and back)",
       [&](const TempDir& t) {
         ASSERT_EQ(
             std::system(
                 fmt::format("cp -a '{}' '{}'", (t / "servers/s/server").string(), (t / "copy").string()).c_str()),
             0);
         fs::remove_all(t / "servers/s/server");
         ASSERT_EQ(
             std::system(
                 fmt::format("cp -a '{}' '{}'", (t / "copy").string(), (t / "servers/s/server").string()).c_str()),
             0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path folder = t / "servers/s/server";
    const fs::path record = t / "servers/s";
    t.write("user/notes.txt", "mine");
    ASSERT_TRUE(open_server_folder(folder, record, {.make = true}));
    ASSERT_TRUE(fs::exists(record / kServerFolderIdentityFile));
    if (c.forget_identity) fs::remove(record / kServerFolderIdentityFile);
    c.change(t);
    const auto opened = open_server_folder(folder, record);
    if (c.opens) {
      ASSERT_TRUE(opened) << opened.error().to_string();
      EXPECT_TRUE(fs::exists(record / kServerFolderIdentityFile));
      // Kept: the next open agrees.
      EXPECT_TRUE(open_server_folder(folder, record));
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(core::error_code(opened.error()), "dev_server_folder_moved");
    EXPECT_EQ(core::error_params(opened.error()), (core::Params{{"folder", folder.string()}}));
    EXPECT_NE(core::error_user_message(opened.error()).find("use this folder from now on"), std::string::npos);
    EXPECT_FALSE(open_server_folder(folder, record, {.make = true})) << "a setup is refused too";
    EXPECT_EQ(TempDir::read(t / "user/notes.txt"), "mine");
    EXPECT_EQ(core::folder_paths(t / "user").size(), 1u);
    // Adopting it again takes the folder as the server's.
    ASSERT_TRUE(open_server_folder(folder, record, {.take = true}));
    EXPECT_TRUE(open_server_folder(folder, record));
  }
}

// The identity file as the open wrote it, its lines apart.
std::vector<std::string> identity_lines(const fs::path& record) {
  std::vector<std::string> out;
  std::string text = TempDir::read(record / kServerFolderIdentityFile);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// An identity kept in any form it was written in is read: the device and
// inode alone (as before), or with the file system's id and the folder's
// birth time; another device number with the same file system, inode and
// birth time is the same folder (its device kept anew, quietly), while a
// new folder that got the old one's inode number, or another file system,
// is not.
TEST(ServerFolder, AKeptIdentityIsReadInEachFormItWasWritten) {
  TempDir probe;
  struct statx sx {};
  const bool births = ::statx(AT_FDCWD, probe.path().c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
  struct Case {
    std::string name;
    // The kept lines made from the ones the open wrote.
    std::function<std::vector<std::string>(std::vector<std::string>)> kept;
    bool opens;
    bool needs_fsid = false;
    bool needs_btime = false;
  };
  const auto other_dev = [](std::vector<std::string> l) {
    const std::size_t colon = l[0].find(':');
    l[0] = std::to_string(std::stoull(l[0].substr(0, colon)) + 1) + l[0].substr(colon);
    return l;
  };
  const auto drop = [](std::vector<std::string> l, std::string_view key) {
    std::erase_if(l, [&](const std::string& x) { return x.starts_with(key); });
    return l;
  };
  const std::vector<Case> cases = {
      {"as written", [](auto l) { return l; }, true},
      {"the device and inode alone, as before", [](auto l) { return std::vector<std::string>{l[0]}; }, true},
      {"another device on the same file system", other_dev, true, true},
      {"another device, no file system id kept", [&](auto l) { return drop(other_dev(l), "fsid "); }, false},
      {"another device and another file system",
       [&](auto l) {
         for (auto& x : l)
           if (x.starts_with("fsid ")) x = "fsid 00000000deadbeef";
         return other_dev(l);
       },
       false, true},
      {"the same inode born at another time",
       [](auto l) {
         for (auto& x : l)
           if (x.starts_with("btime ")) x = "btime 12.000000000";
         return l;
       },
       false, false, true},
      {"not an identity", [](auto) { return std::vector<std::string>{"garbage"}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path folder = t / "servers/s/server";
    const fs::path record = t / "servers/s";
    ASSERT_TRUE(open_server_folder(folder, record, {.make = true}));
    const auto written = identity_lines(record);
    const bool has_fsid = std::ranges::any_of(written, [](const auto& x) { return x.starts_with("fsid "); });
    EXPECT_EQ(std::ranges::any_of(written, [](const auto& x) { return x.starts_with("btime "); }), births);
    if ((c.needs_fsid && !has_fsid) || (c.needs_btime && !births)) continue;
    t.write("servers/s/" + std::string(kServerFolderIdentityFile), joined(c.kept(written)));
    const auto opened = open_server_folder(folder, record);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (c.opens) {
      EXPECT_EQ(identity_lines(record), written) << "kept anew as it is now";
    } else {
      EXPECT_EQ(core::error_code(opened.error()), "dev_server_folder_moved");
      EXPECT_EQ(TempDir::read(record / kServerFolderIdentityFile), joined(c.kept(written))) << "left as it was";
    }
  }
}

// What the user is shown before a folder becomes the server's again: its
// owner, mode and who else can write it, and where the user's own link
// there leads; nothing changes until it is taken. A link someone else may
// have put there is never taken, nor anything but a folder.
TEST(ServerFolder, ALookSaysWhoCanWriteTheFolderAndATakeKeepsIt) {
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> put;  // what stands at servers/s/server
    std::string error;                        // the refusal's code, "io" for Io
    unsigned mode = 0;
    std::optional<std::string> group;
    bool link = false;
    bool needs_root = false;
  };
  const auto folder_mode = [](mode_t m) {
    return [m](const TempDir& t) {
      fs::create_directories(t / "servers/s/server");
      ASSERT_EQ(::chmod((t / "servers/s/server").c_str(), m), 0);
    };
  };
  const group* g = ::getgrgid(65534);
  const std::string group_name = g ? g->gr_name : "65534";
  const group* mine = ::getgrgid(::getegid());
  const std::string own_group = mine ? mine->gr_name : std::to_string(::getegid());
  const std::vector<Case> cases = {
      {"the user's folder", folder_mode(0755), "", 0755},
      {"a folder every user can write", folder_mode(0777), "", 0777, own_group},
      {"a sticky folder every user can write", folder_mode(01777), "", 01777, own_group},
      {"a team folder",
       [&](const TempDir& t) {
         folder_mode(02775)(t);
         ASSERT_EQ(::chown((t / "servers/s/server").c_str(), ::geteuid(), 65534), 0);
         ASSERT_EQ(::chmod((t / "servers/s/server").c_str(), 02775), 0);
       },
       "", 02775, group_name, false, true},
      {"the user's own link, in a folder only the user can write",
       [](const TempDir& t) {
         fs::create_directories(t / "user");
         ::chmod((t / "user").c_str(), 0700);
         fs::create_symlink(t / "user", t / "servers/s/server");
       },
       "", 0700, std::nullopt, true},
      {"a link in a folder others can write",
       [](const TempDir& t) {
         fs::create_directories(t / "user");
         fs::create_symlink(t / "user", t / "servers/s/server");
         ASSERT_EQ(::chmod((t / "servers/s").c_str(), 0777), 0);
       },
       "dev_server_folder_link"},
      {"another user's link",
       [](const TempDir& t) {
         fs::create_directories(t / "user");
         fs::create_symlink(t / "user", t / "servers/s/server");
         ASSERT_EQ(::lchown((t / "servers/s/server").c_str(), 65534, 65534), 0);
       },
       "dev_server_folder_link", 0, std::nullopt, false, true},
      {"a file", [](const TempDir& t) { t.write("servers/s/server", "x"); }, "io"},
      {"nothing", [](const TempDir&) {}, "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    TempDir t;
    const fs::path folder = t / "servers/s/server";
    const fs::path record = t / "servers/s";
    fs::create_directories(record);
    ASSERT_EQ(::chmod(record.c_str(), 0700), 0);
    const std::string kept = "1:2\n";
    t.write("servers/s/" + std::string(kServerFolderIdentityFile), kept);
    c.put(t);
    const auto look = look_at_server_folder(folder, record);
    EXPECT_EQ(TempDir::read(record / kServerFolderIdentityFile), kept) << "a look changes nothing";
    const auto taken = take_server_folder(folder, record, look ? look->identity : std::string());
    if (!c.error.empty()) {
      ASSERT_FALSE(look);
      ASSERT_FALSE(taken);
      EXPECT_EQ(core::error_code(taken.error()), c.error == "io" ? core::error_code(look.error()) : c.error);
      if (c.error != "io") {
        EXPECT_EQ(core::error_code(look.error()), c.error);
        EXPECT_EQ(core::error_params(look.error()),
                  (core::Params{{"folder", folder.string()}, {"target", (t / "user").string()}}));
      }
      EXPECT_EQ(TempDir::read(record / kServerFolderIdentityFile), kept);
      EXPECT_FALSE(open_server_folder(folder, record));
      continue;
    }
    ASSERT_TRUE(look) << look.error().to_string();
    EXPECT_FALSE(look->kept);
    EXPECT_EQ(look->folder, folder);
    EXPECT_EQ(look->mode, c.mode);
    EXPECT_TRUE(look->owner_is_me);
    EXPECT_EQ(look->group_writes, c.group);
    EXPECT_EQ(look->leads_to.has_value(), c.link);
    if (c.link) {
      EXPECT_EQ(*look->leads_to, t / "user");
    }
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_TRUE(taken->kept);
    EXPECT_TRUE(open_server_folder(folder, record)) << "the server's folder from now on";
    EXPECT_TRUE(look_at_server_folder(folder, record)->kept);
  }
}

// A take keeps only the folder its look showed. Another folder put in its
// place since (exchanged with it in one step, or the user's own link to
// another folder), or a word that isn't the look's, is refused naming the
// folder, and nothing is kept; the folder looked at, back in its place, is
// taken.
TEST(ServerFolder, ATakeKeepsOnlyTheFolderItsLookShowed) {
  TempDir t;
  const fs::path record = t / "servers/s";
  const fs::path folder = record / "server";
  fs::create_directories(folder);
  fs::create_directories(t / "other");
  ASSERT_EQ(::chmod(record.c_str(), 0700), 0);
  const std::string kept = "1:2\n";
  t.write("servers/s/" + std::string(kServerFolderIdentityFile), kept);
  const auto look = look_at_server_folder(folder, record);
  ASSERT_TRUE(look) << look.error().to_string();
  ASSERT_FALSE(look->identity.empty());
  EXPECT_EQ(look->identity.find('\n'), std::string::npos) << "one line, as an answer carries it";
  const auto exchange = [&] {
    ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, (t / "other").c_str(), RENAME_EXCHANGE), 0);
  };
  struct Case {
    std::string name;
    std::function<void()> put, put_back;
    std::string identity;
  };
  const std::vector<Case> cases = {
      {"another folder exchanged into its place", exchange, exchange, look->identity},
      {"the user's own link to another folder in its place",
       [&] {
         fs::rename(folder, t / "aside");
         fs::create_directory_symlink(t / "other", folder);
       },
       [&] {
         fs::remove(folder);
         fs::rename(t / "aside", folder);
       },
       look->identity},
      {"a word that isn't the look's", [] {}, [] {}, "1:2"},
      {"no word at all", [] {}, [] {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.put();
    const auto taken = take_server_folder(folder, record, c.identity);
    ASSERT_FALSE(taken);
    EXPECT_EQ(core::error_code(taken.error()), "dev_server_folder_changed_since_look");
    EXPECT_EQ(core::error_params(taken.error()), (core::Params{{"folder", folder.string()}}));
    EXPECT_EQ(TempDir::read(record / kServerFolderIdentityFile), kept) << "nothing kept";
    c.put_back();
  }
  const auto taken = take_server_folder(folder, record, look->identity);
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_TRUE(taken->kept);
  EXPECT_EQ(taken->identity, look->identity);
  EXPECT_TRUE(open_server_folder(folder, record));
  exchange();
  EXPECT_FALSE(open_server_folder(folder, record)) << "the folder looked at is the one kept";
}

// A server registered from elsewhere keeps its folder's identity from its
// registration: its record folder made, the folder there kept, so that a
// folder put in its place before any start is refused as moved. A kept
// identity stays as it is; a folder not there yet is kept at its first
// open; a link someone else may have put in its place is refused.
TEST(ServerFolder, ARegisteredServerKeepsItsFolderFromItsRegistration) {
  TempDir t;
  const fs::path folder = t / "ws/servers/lobby";
  fs::create_directories(folder);
  fs::create_directories(t / "ws/servers/theirs");
  const fs::path record = t / "home/workspaces/ws/servers/lobby";
  ASSERT_TRUE(register_server_folder(folder, record));
  ASSERT_TRUE(fs::exists(record / kServerFolderIdentityFile));
  const std::string kept = TempDir::read(record / kServerFolderIdentityFile);
  ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, (t / "ws/servers/theirs").c_str(), RENAME_EXCHANGE), 0);
  ASSERT_TRUE(register_server_folder(folder, record)) << "registered again, as at the host's next start";
  EXPECT_EQ(TempDir::read(record / kServerFolderIdentityFile), kept);
  const auto opened = open_server_folder(folder, record);
  ASSERT_FALSE(opened);
  EXPECT_EQ(core::error_code(opened.error()), "dev_server_folder_moved");

  const fs::path later = t / "ws/servers/later";
  const fs::path later_record = t / "home/workspaces/ws/servers/later";
  ASSERT_TRUE(register_server_folder(later, later_record)) << "a folder not there yet";
  EXPECT_TRUE(fs::is_directory(later_record));
  EXPECT_FALSE(fs::exists(later_record / kServerFolderIdentityFile));
  fs::create_directories(later);
  ASSERT_TRUE(open_server_folder(later, later_record));
  EXPECT_TRUE(fs::exists(later_record / kServerFolderIdentityFile)) << "kept at its first open";

  if (::geteuid() == 0) {
    const fs::path linked = t / "ws/servers/linked";
    fs::create_directory_symlink(t / "ws/servers/theirs", linked);
    ASSERT_EQ(::lchown(linked.c_str(), 65534, 65534), 0);
    const auto refused = register_server_folder(linked, t / "home/workspaces/ws/servers/linked");
    ASSERT_FALSE(refused);
    EXPECT_EQ(core::error_code(refused.error()), "dev_server_folder_moved");
    EXPECT_FALSE(fs::exists(t / "home/workspaces/ws/servers/linked" / kServerFolderIdentityFile));
  }
}

// A drive mounted again under another device number (here a loop device of
// the same ext4 image) holds the same folder; a new file system whose
// folder got the same inode number doesn't.
TEST(ServerFolder, AFileSystemMountedAgainUnderAnotherDeviceIsNoMove) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  if (std::system("command -v mkfs.ext4 >/dev/null") != 0) GTEST_SKIP() << "mkfs.ext4 is needed";
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  TempDir t;
  const auto image = [&](const std::string& name) {
    const fs::path at = t / name;
    std::FILE* f = std::fopen(at.c_str(), "w");
    std::fclose(f);
    fs::resize_file(at, 16 << 20);
    EXPECT_EQ(std::system(fmt::format("mkfs.ext4 -q -F '{}' >/dev/null 2>&1", at.string()).c_str()), 0);
    return at;
  };
  // Each loop device is held until the test's end, so that the next one
  // attached is another; the mount is undone before the folder goes (and
  // goes with the test's mount namespace should the test be killed).
  std::vector<varu::testing::LoopDevice> loops;
  const fs::path mnt = t / "mnt";
  fs::create_directories(mnt);
  struct Mounted {
    fs::path at;
    bool on = false;
    ~Mounted() {
      while (on && ::umount2(at.c_str(), MNT_DETACH) == 0) {
      }
    }
  } mounted{mnt};
  const auto attach = [&](const fs::path& img) {
    auto loop = varu::testing::attach_loop(img);
    if (!loop) return std::string();
    loops.push_back(std::move(*loop));
    return loops.back().path;
  };
  const auto mount = [&](const std::string& dev) {
    const bool ok = ::mount(dev.c_str(), mnt.c_str(), "ext4", 0, nullptr) == 0;
    mounted.on = mounted.on || ok;
    return ok;
  };
  const auto unmount = [&] {
    if (::umount2(mnt.c_str(), 0) != 0) return ::testing::AssertionFailure() << std::strerror(errno);
    mounted.on = false;
    return ::testing::AssertionSuccess();
  };

  const fs::path disk = image("disk.img");
  const std::string first = attach(disk);
  if (first.empty() || !mount(first)) GTEST_SKIP() << "no loop device or ext4 mount here";
  const fs::path folder = mnt / "server";
  const fs::path record = t / "record";
  fs::create_directories(record);
  ASSERT_TRUE(open_server_folder(folder, record, {.make = true}));
  t.write("mnt/server/server.properties", "motd=kept\n");
  struct stat was {};
  ASSERT_EQ(::stat(folder.c_str(), &was), 0);
  ASSERT_TRUE(unmount());
  // The image through a second loop device while the first still holds it:
  // another device number.
  const std::string second = attach(disk);
  ASSERT_FALSE(second.empty());
  ASSERT_NE(second, first);
  ASSERT_TRUE(mount(second));
  struct stat now {};
  ASSERT_EQ(::stat(folder.c_str(), &now), 0);
  ASSERT_NE(now.st_dev, was.st_dev);
  ASSERT_EQ(now.st_ino, was.st_ino);
  {
    const auto opened = open_server_folder(folder, record);
    ASSERT_TRUE(opened) << opened.error().to_string();
  }
  EXPECT_TRUE(identity_lines(record)[0].starts_with(std::to_string(now.st_dev) + ":")) << "the new device kept";
  EXPECT_TRUE(open_server_folder(folder, record));
  EXPECT_EQ(TempDir::read(folder / "server.properties"), "motd=kept\n");
  ASSERT_TRUE(unmount());

  // Another file system made the same way: its folder gets the same inode
  // number, and is still not the server's.
  const std::string other = attach(image("other.img"));
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(mount(other));
  fs::create_directories(folder);
  ASSERT_EQ(::stat(folder.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  const auto refused = open_server_folder(folder, record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "dev_server_folder_moved");
}

// An overlay mounted again after another mount took its device number (as
// a container or a boot may order them) holds the same folder.
TEST(ServerFolder, AnOverlayMountedAfterAnotherMountIsNoMove) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  TempDir t;
  for (const char* d : {"lower", "upper", "work", "mnt", "other"}) fs::create_directories(t / d);
  const std::string options = fmt::format("lowerdir={},upperdir={},workdir={}", (t / "lower").string(),
                                          (t / "upper").string(), (t / "work").string());
  // Every mount made here is undone before the folder goes (and goes with
  // the test's mount namespace should the test be killed).
  struct Mounts {
    std::vector<fs::path> at;
    ~Mounts() {
      for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } mounts;
  const auto overlay = [&] {
    if (::mount("overlay", (t / "mnt").c_str(), "overlay", 0, options.c_str()) != 0) return false;
    mounts.at.push_back(t / "mnt");
    return true;
  };
  if (!overlay()) GTEST_SKIP() << "no overlay mount here: " << std::strerror(errno);
  const fs::path folder = t / "mnt/server";
  const fs::path record = t / "record";
  fs::create_directories(record);
  ASSERT_TRUE(open_server_folder(folder, record, {.make = true}));
  struct stat was {};
  ASSERT_EQ(::stat(folder.c_str(), &was), 0);
  ASSERT_EQ(::umount2((t / "mnt").c_str(), 0), 0) << std::strerror(errno);
  mounts.at.pop_back();
  // Another mount first takes the device number the overlay had.
  ASSERT_EQ(::mount("none", (t / "other").c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  mounts.at.push_back(t / "other");
  ASSERT_TRUE(overlay());
  struct stat now {};
  ASSERT_EQ(::stat(folder.c_str(), &now), 0);
  if (now.st_dev == was.st_dev) GTEST_SKIP() << "the overlay got its device number back";
  const auto opened = open_server_folder(folder, record);
  EXPECT_TRUE(opened) << opened.error().to_string();
}

// A part leading out is said one way, naming the part and what wasn't done.
TEST(ServerFolder, TheWayOutIsSaidByItsPart) {
  TempDir t;
  fs::create_directories(t / "server/plugins");
  fs::create_directories(t / "elsewhere");
  fs::create_symlink(t / "elsewhere", t / "server/plugins/Steward");
  auto folder = core::FolderHandle::open(t / "server");
  ASSERT_TRUE(folder);
  const auto e = leads_out_error(*folder, "plugins/Steward/config.yml", "put plugins/Steward/config.yml in it");
  EXPECT_EQ(core::error_code(e), "dev_leads_out");
  const std::string part = (t / "server/plugins/Steward").string();
  EXPECT_EQ(core::error_params(e), (core::Params{{"part", part}, {"doing", "put plugins/Steward/config.yml in it"}}));
  EXPECT_EQ(core::error_user_message(e),
            part +
                " leads out of the server's folder, so the launcher didn't put plugins/Steward/config.yml in it: "
                "put a file or folder of the server's own there in place of the link, then try again.");
}

}  // namespace
}  // namespace varu::dev
