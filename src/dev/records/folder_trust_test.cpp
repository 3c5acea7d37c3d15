#include "dev/records/folder_trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/area_code.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

// The `system.posix_acl_access` bytes of `entries` (version 2,
// little-endian), as setfacl hands them to the kernel.
std::string acl_bytes(const std::vector<AclEntry>& entries, std::uint32_t version = 2) {
  std::string out;
  auto put = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(version, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// `user:{uid}:rwx` on `folder` beside its mode bits, the mask `mask`.
bool add_user_acl(const fs::path& folder, std::uint32_t uid, std::uint16_t mask = 7) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  const auto bits = [&](int shift) { return static_cast<std::uint16_t>((st.st_mode >> shift) & 7); };
  const std::string value = acl_bytes({{kUserObj, bits(6), 0xffffffff},
                                       {kUser, 7, uid},
                                       {kGroupObj, bits(3), 0xffffffff},
                                       {kMask, mask, 0xffffffff},
                                       {kOther, bits(0), 0xffffffff}});
  return ::setxattr(folder.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}
std::string group_name(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

const core::ParamValue* param(const core::CoreError& e, std::string_view name) {
  const auto* a = e.get<core::AreaError>();
  if (!a) return nullptr;
  for (const auto& p : a->said.params)
    if (p.name == name) return &p.value;
  return nullptr;
}
std::string param_text(const core::CoreError& e, std::string_view name) {
  const auto* v = param(e, name);
  return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "(none)";
}
std::int64_t param_int(const core::CoreError& e, std::string_view name) {
  const auto* v = param(e, name);
  return v && std::holds_alternative<std::int64_t>(*v) ? std::get<std::int64_t>(*v) : -1;
}
std::string said_of(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->said.english : "";
}

bool own_group_alone() {
  const group* own = ::getgrgid(::getegid());
  return own && (!own->gr_mem || !own->gr_mem[0]);
}

// The ACL's bytes read as the kernel keeps them: who may write after the
// mask, the user and root left out.
TEST(FolderTrust, AclEntriesReadFromTheirBytes) {
  const std::uint32_t me = ::geteuid();
  using K = AclWriter::Kind;
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<AclWriter> want;
  };
  const std::vector<Case> cases = {
      {"a named user who may write",
       acl_bytes({{kUserObj, 7, 0}, {kUser, 7, 65534}, {kMask, 7, 0}, {kOther, 5, 0}}),
       {{K::User, 65534}}},
      {"the mask takes the write away",
       acl_bytes({{kUserObj, 7, 0}, {kUser, 7, 65534}, {kGroupObj, 7, 0}, {kMask, 5, 0}}),
       {}},
      {"a named group and the owning group",
       acl_bytes({{kUserObj, 7, 0}, {kGroupObj, 6, 0}, {kGroup, 3, 4242}, {kMask, 7, 0}}),
       {{K::OwningGroup, 0}, {K::Group, 4242}}},
      {"read only", acl_bytes({{kUserObj, 7, 0}, {kUser, 5, 65534}, {kGroup, 4, 4242}, {kMask, 7, 0}}), {}},
      {"the user and root named", acl_bytes({{kUser, 7, me}, {kUser, 7, 0}, {kMask, 7, 0}}), {}},
      {"no mask: the mode bits alone", acl_bytes({{kUserObj, 7, 0}, {kGroupObj, 7, 0}, {kOther, 7, 0}}), {}},
      {"another version", acl_bytes({{kUser, 7, 65534}, {kMask, 7, 0}}, 1), {}},
      {"too short", std::string("\x02\x00", 2), {}},
      {"a cut entry is left", acl_bytes({{kUser, 7, 65534}, {kMask, 7, 0}}).substr(0, 4 + 8 + 8 - 3), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(acl_writers(c.bytes), c.want) << c.name;
}

// The layouts a server's folder may stand in, made for real, and who the
// check names for each: of the folders inside the test's own (what lies
// above it is the machine's).
TEST(FolderTrust, WhoCanChangeTheChainInEachLayout) {
  const bool root = ::geteuid() == 0;
  const std::string every = "every user of this computer";
  const std::string team = fmt::format("the members of the group {}", group_name(65534));
  const std::string nobody = user_name(65534);
  const std::string acl_user = fmt::format("the user {} (by an ACL entry)", nobody);
  struct Case {
    std::string name;
    unsigned top = 0755, middle = 0755, server = 0755;
    bool team_group = false;        // the folders of the group 65534 (root only)
    bool middle_theirs = false;     // top/middle owned by 65534 (root only)
    bool own_group = false;         // the folders of the user's own group, which has no other member
    bool acl_middle = false;        // user:65534:rwx on top/middle
    bool acl_server = false;        // user:65534:rwx on the server folder
    bool acl_masked = false;        // ... with a mask that takes the write away
    unsigned plugins = 0;           // a server/plugins of this mode, when not 0
    std::vector<std::string> want;  // "<folder from the test's>|<who, joined by ' and '>|<mode>"
  };
  const std::vector<Case> cases = {
      {.name = "a 0755 chain"},
      {.name = "a 0777 server folder", .server = 0777, .want = {"top/middle/server|" + every + "|0777"}},
      {.name = "a 0777 folder on the way", .top = 0777, .want = {"top|" + every + "|0777"}},
      {.name = "a 2775 team folder holding it",
       .middle = 02775,
       .team_group = true,
       .want = {"top/middle|" + team + "|2775"}},
      {.name = "a 1777 folder on the way", .middle = 01777},
      {.name = "a 3775 team folder on the way", .middle = 03775, .team_group = true},
      {.name = "a sticky server folder others can add to (1777)",
       .server = 01777,
       .want = {"top/middle/server|" + every + "|1777"}},
      {.name = "a sticky team server folder (3775)",
       .server = 03775,
       .team_group = true,
       .want = {"top/middle/server|" + team + "|3775"}},
      {.name = "an ACL on the way", .acl_middle = true, .want = {"top/middle|" + acl_user + "|0775"}},
      {.name = "an ACL on the folder", .acl_server = true, .want = {"top/middle/server|" + acl_user + "|0775"}},
      {.name = "an ACL whose mask leaves no write", .acl_server = true, .acl_masked = true},
      {.name = "another user's folder on the way",
       .middle_theirs = true,
       .want = {"top/middle|its owner " + nobody + "|0755"}},
      {.name = "the user's own private group", .top = 0775, .middle = 0775, .server = 0775, .own_group = true},
      {.name = "a folder inside others can write (a sticky plugins/)",
       .plugins = 01777,
       .want = {"top/middle/server/plugins|" + every + "|1777"}},
  };
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.team_group || c.middle_theirs) && !root) {
      skipped.push_back(c.name + " (another user's folder and a team's group need root)");
      continue;
    }
    if (c.own_group && !own_group_alone()) continue;  // the user's group has other members here
    varu::testing::TempDir dir;
    const fs::path server = dir / "top/middle/server";
    fs::create_directories(server);
    if (c.plugins) fs::create_directory(server / "plugins");
    for (const auto& [folder, mode] :
         {std::pair{dir / "top", c.top}, std::pair{dir / "top/middle", c.middle}, std::pair{server, c.server}}) {
      if (c.team_group) {
        ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), 65534), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    }
    if (c.plugins) {
      ASSERT_EQ(::chmod((server / "plugins").c_str(), c.plugins), 0);
    }
    if (c.middle_theirs) {
      ASSERT_EQ(::chown((dir / "top/middle").c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    if (c.acl_middle || c.acl_server) {
      const fs::path at = c.acl_middle ? dir / "top/middle" : server;
      if (!add_user_acl(at, 65534, c.acl_masked ? 5 : 7)) {
        skipped.push_back(fmt::format("{} (the test's file system keeps no ACLs: {})", c.name, std::strerror(errno)));
        continue;
      }
    }

    const auto chain = check_folder_chain(server);
    ASSERT_TRUE(chain) << chain.error().to_string();
    ASSERT_FALSE(chain->chain.empty());
    EXPECT_EQ(chain->chain.front().path, fs::canonical(server).string());
    EXPECT_EQ(chain->chain.back().path, "/");
    const std::string mine = fs::canonical(dir.path()).string() + "/";
    std::vector<std::string> said;
    for (const FolderWriters& w : chain->writers) {
      if (!w.path.starts_with(mine)) continue;
      said.push_back(fmt::format("{}|{}|{:04o}", w.path.substr(mine.size()),
                                 fmt::format("{}", fmt::join(w.who, " and ")), w.mode));
    }
    EXPECT_EQ(said, c.want);
    // The held folder's check is the same check.
    const auto held = core::FolderHandle::open(server);
    ASSERT_TRUE(held);
    const auto by_handle = check_folder_chain(*held);
    ASSERT_TRUE(by_handle);
    EXPECT_EQ(*by_handle, *chain);
  }
  if (!skipped.empty()) GTEST_SKIP() << "rows not run: " << fmt::format("{}", fmt::join(skipped, "; "));
}

// The folders a server folder's handle holds are those it stands in now,
// not those its path names: renamed away, the check follows it.
TEST(FolderTrust, TheHeldFolderIsCheckedWhereItStandsNow) {
  varu::testing::TempDir dir;
  fs::create_directories(dir / "open/server");
  fs::create_directories(dir / "shut");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  const auto held = core::FolderHandle::open(dir / "open/server");
  ASSERT_TRUE(held);
  fs::rename(dir / "open/server", dir / "shut/server");
  fs::create_directories(dir / "open/server");
  const auto chain = check_folder_chain(*held);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->chain.front().path, fs::canonical(dir / "shut/server").string());
  for (const auto& w : chain->writers) EXPECT_NE(w.path, fs::canonical(dir / "open").string());
}

// Trust is asked for, recorded with the chain as it is, holds while the
// chain stays so, and is asked for again after any change of it.
TEST(FolderTrust, TrustHoldsOnlyWhileTheChainIsTheRecordedOne) {
  varu::testing::TempDir dir;
  const fs::path home = dir / "dev";
  fs::create_directories(home);
  const fs::path team = dir / "team";
  const fs::path server = team / "server";
  fs::create_directories(server);
  ASSERT_EQ(::chmod(team.c_str(), 0777), 0);
  const std::string doing = "start this server";

  auto refusal = [&](bool trust_now) { return require_folder_trust(home, server, doing, trust_now); };

  // Asked for: nothing recorded.
  auto first = refusal(false);
  ASSERT_FALSE(first);
  EXPECT_EQ(varu::testing::code_of(first.error()), "dev_folder_others_can_change");
  EXPECT_EQ(param_text(first.error(), "folder"), fs::canonical(team).string());
  EXPECT_EQ(param_text(first.error(), "who"), "every user of this computer");
  EXPECT_EQ(param_text(first.error(), "mode"), "0777");
  EXPECT_EQ(param_text(first.error(), "doing"), doing);
  EXPECT_EQ(param_text(first.error(), "trusting"), fs::canonical(server).string());
  EXPECT_EQ(param_int(first.error(), "askedAgain"), 0);
  EXPECT_NE(said_of(first.error()).find("chmod go-w " + fs::canonical(team).string()), std::string::npos)
      << said_of(first.error());
  EXPECT_NE(said_of(first.error()).find("they could run code as you"), std::string::npos);
  EXPECT_FALSE(fs::exists(trusted_folders_path(home)));

  // Trusted: recorded owner-only, and it holds.
  ASSERT_TRUE(refusal(true));
  struct stat st {};
  ASSERT_EQ(::stat(trusted_folders_path(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(refusal(false));
  EXPECT_TRUE(refusal(false)) << "the trust is kept, not used up";

  auto asked_again = [&](const std::string& change) {
    SCOPED_TRACE(change);
    const auto again = refusal(false);
    ASSERT_FALSE(again);
    EXPECT_EQ(varu::testing::code_of(again.error()), "dev_folder_others_can_change");
    EXPECT_EQ(param_int(again.error(), "askedAgain"), 1);
    ASSERT_TRUE(refusal(true)) << "trusted again as it is now";
    EXPECT_TRUE(refusal(false));
  };

  ASSERT_EQ(::chmod(team.c_str(), 0775 | S_IWOTH | S_ISGID), 0);
  asked_again("a mode changed");

  if (add_user_acl(team, 65534)) {
    asked_again("an ACL entry added");
  } else {
    ADD_FAILURE() << "the test's file system keeps no ACLs, so that change is untried";
  }

  // A folder swapped: the server folder itself, then the one holding it.
  fs::rename(server, team / "server-old");
  fs::create_directories(server);
  asked_again("the server folder swapped");
  const fs::path team_old = dir / "team-old";
  fs::rename(team, team_old);
  fs::create_directories(server);
  ASSERT_EQ(::chmod(team.c_str(), 0777), 0);
  asked_again("the folder holding it swapped");

  // A folder inside that others may write comes in.
  fs::create_directory(server / "plugins");
  ASSERT_EQ(::chmod((server / "plugins").c_str(), 01777), 0);
  asked_again("a plugins folder others can add to");

  // A folder only the user can change needs no trust, and records none.
  const fs::path own = dir / "own/server";
  fs::create_directories(own);
  EXPECT_TRUE(require_folder_trust(home, own, doing, false));
  const auto chain = check_folder_chain(own);
  ASSERT_TRUE(chain);
  EXPECT_FALSE(folder_trust_recorded(home, chain->chain.front().path));
}

// A record that can't be read trusts nothing: the folder is asked for
// again, never taken as trusted.
TEST(FolderTrust, ADamagedRecordTrustsNothing) {
  varu::testing::TempDir dir;
  const fs::path home = dir / "dev";
  fs::create_directories(home);
  fs::create_directories(dir / "open/server");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_TRUE(require_folder_trust(home, dir / "open/server", "adopt this folder", true));
  dir.write("dev/trusted-folders.json", "{\"folders\": [ {");
  const auto refused = require_folder_trust(home, dir / "open/server", "adopt this folder", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(varu::testing::code_of(refused.error()), "dev_folder_others_can_change");
}

}  // namespace
}  // namespace varu::dev
