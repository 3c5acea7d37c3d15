#include "dev/manager/server_files_op.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "core/command_error.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "dev/clients/client_folder.h"
#include "dev/clients/connection.h"
#include "dev/manager/registry.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/settings_store.h"
#include "dev/records/owner_only.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_test_support.h"
#include "dev/sources/proxy_setup.h"
#include "dev/sources/server_setup.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using varu::testing::TempDir;
namespace fs = std::filesystem;

// The one refusal of a way out of the server's folder `root`, at `part`.
std::string leads_out(const fs::path& root, const std::string& part, const std::string& doing) {
  return fmt::format(
      "{} leads out of the server's folder, so the launcher didn't {}: put a file or folder of the server's own there "
      "in place of the link, then try again.",
      (root / part).string(), doing);
}

TEST(ServerFiles, ListReadWriteBeneathTheRoot) {
  TempDir home;
  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  manager->register_server(new_registry_entry("s", home / "dev" / "servers" / "s", ServerConfig{{.id = "s", .name = "s"}}));
  const fs::path root = home / "dev" / "servers" / "s" / "server";
  home.write("dev/servers/s/server/server.properties", "motd=hello world\n");
  home.write("dev/servers/s/server/b/inner.txt", "x");
  home.write("outside/secret.txt", "secret");
  fs::create_directory_symlink(home / "outside", root / "out");

  // Folders first, then byte order: "B" before "a", files after "z".
  home.write("dev/servers/s/server/a.txt", "a");
  home.write("dev/servers/s/server/B.txt", "b");
  fs::create_directory(root / "z");
  auto list = server_files(*manager, "s", {.action = "list", .path = " ./ "});
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_TRUE(list->entries);
  std::vector<std::string> names;
  for (const auto& e : *list->entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "z", "B.txt", "a.txt", "out", "server.properties"}));
  EXPECT_TRUE(list->entries->at(0).dir);
  EXPECT_FALSE(list->entries->at(4).dir);  // a link out isn't followed
  EXPECT_EQ(list->entries->at(4).link, "out");
  EXPECT_EQ(list->entries->at(4).size, 0u);
  EXPECT_EQ(list->path, "");
  EXPECT_EQ(files_result_json(*list).dump().substr(0, 30), R"({"path":"","entries":[{"name":)");
  EXPECT_FALSE(files_result_json(*list)["truncated"].get<bool>());

  auto part = server_files(*manager, "s", {.action = "read", .path = "./server.properties", .offset = 5, .max_bytes = 5});
  ASSERT_TRUE(part);
  EXPECT_EQ(files_result_json(*part).dump(),
            R"({"path":"server.properties","content":"hello","size":17,"truncated":true})");

  auto wrote = server_files(*manager, "s", {.action = "write", .path = "plugins/Demo/config.yml", .content = "a: 1\n"});
  ASSERT_TRUE(wrote) << wrote.error().to_string();
  EXPECT_EQ(files_result_json(*wrote).dump(), R"({"path":"plugins/Demo/config.yml","size":5,"truncated":false})");
  EXPECT_EQ(TempDir::read(root / "plugins" / "Demo" / "config.yml"), "a: 1\n");

  // An edited file keeps its mode: server.properties, with the RCON
  // password, stays owner-only, and a start script stays runnable.
  home.write("dev/servers/s/server/start.sh", "#!/bin/sh\n");
  fs::permissions(root / "server.properties", fs::perms(0600));
  fs::permissions(root / "start.sh", fs::perms(0750));
  ASSERT_TRUE(server_files(*manager, "s", {.action = "write", .path = "server.properties", .content = "motd=x\n"}));
  ASSERT_TRUE(server_files(*manager, "s", {.action = "write", .path = "start.sh", .content = "#!/bin/sh\nexit\n"}));
  EXPECT_EQ(TempDir::read(root / "server.properties"), "motd=x\n");
  EXPECT_EQ(fs::status(root / "server.properties").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(root / "start.sh").permissions(), fs::perms(0750));
  fs::remove(root / "start.sh");

  // A time before the epoch shows as 0; a name that isn't UTF-8 is mended.
  home.write("dev/servers/s/server/b/old\xff.txt", "o");
  const struct timespec before[2] = {{.tv_sec = -5, .tv_nsec = 0}, {.tv_sec = -5, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "b" / "old\xff.txt").c_str(), before, 0), 0);
  auto inner = server_files(*manager, "s", {.action = "list", .path = "b"});
  ASSERT_TRUE(inner && inner->entries);
  ASSERT_EQ(inner->entries->size(), 2u);
  EXPECT_EQ(inner->entries->at(1).name, "old\uFFFD.txt");
  EXPECT_EQ(inner->entries->at(1).modified, 0u);
  EXPECT_GT(inner->entries->at(0).modified, 0u);

  // Nothing leads outside: "..", an absolute path, or a link out, which is
  // named with the way on.
  struct Case {
    std::string action, path, message;
  };
  const Case refused[] = {
      {"read", "../server.json", "Unsafe path \"../server.json\"."},
      {"read", "/etc/passwd", "Unsafe path \"/etc/passwd\"."},
      {"read", "out/secret.txt", leads_out(root, "out", "open out/secret.txt")},
      {"list", "out", leads_out(root, "out", "list out")},
      {"write", "out/new.txt", leads_out(root, "out", "save out/new.txt")},
      {"write", "out/deep/new.txt", leads_out(root, "out", "save out/deep/new.txt")},
  };
  for (const auto& c : refused) {
    auto r = server_files(*manager, "s", {.action = c.action, .path = c.path, .content = "x"});
    ASSERT_FALSE(r) << c.action << " " << c.path;
    EXPECT_EQ(core::error_code(r.error()), c.path.starts_with("out") ? "dev_leads_out" : "invalid_input");
    EXPECT_EQ(core::error_user_message(r.error()), c.message);
  }
  EXPECT_FALSE(fs::exists(home / "outside" / "new.txt"));
  EXPECT_FALSE(fs::exists(home / "outside" / "deep"));

  auto big = server_files(*manager, "s", {.action = "write", .path = "big.bin", .content = std::string(kMaxFileWrite + 1, 'x')});
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().to_string().find("8 MB at most"), std::string::npos);
  auto folder = server_files(*manager, "s", {.action = "write", .path = "b", .content = "x"});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().to_string().find("That path is a folder."), std::string::npos);

  ServerConfig ext{{.id = "e", .name = "e"}};
  ext.location = ExternalLocation{.address = "127.0.0.1:1"};
  manager->register_server(new_registry_entry("e", home / "e", ext));
  auto far = server_files(*manager, "e", {.action = "list", .path = ""});
  ASSERT_FALSE(far);
  EXPECT_NE(far.error().to_string().find("runs elsewhere"), std::string::npos);
}

// A server registered at home/dev/servers/s, its folder made.
struct OneServer {
  TempDir home;
  std::unique_ptr<DevManager> manager;
  fs::path root;

  OneServer() : manager(std::move(*DevManager::open(home / "dev", with_workspaces({})))) {
    manager->register_server(
        new_registry_entry("s", home / "dev" / "servers" / "s", ServerConfig{{.id = "s", .name = "s"}}));
    root = home / "dev" / "servers" / "s" / "server";
    fs::create_directories(root);
  }

  core::Result<FilesResult> files(std::string action, std::string path, std::string content = {}) {
    return server_files(*manager, "s", {.action = std::move(action), .path = std::move(path), .content = content});
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A save at a link inside the server's folder lands where the read came
// from: the link's target gets the edit with its own mode, and the link
// stays; the listing shows the link as its target.
TEST(ServerFiles, ASaveAtALinkInsideWritesItsTarget) {
  struct Case {
    std::string link, to, target;  // the link's path, what it holds, the target's path
    mode_t mode;
    std::string before, after;
  };
  const Case cases[] = {
      {"alias.txt", "server.properties", "server.properties", 0640, "motd=old\n", "motd=new\n"},
      {"plugins/Db/config.yml", "../../shared/db.yml", "shared/db.yml", 0600, "password: hunter2\n",
       "password: hunter3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    OneServer s;
    const fs::path target = s.home.write("dev/servers/s/server/" + c.target, c.before);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    fs::create_directories((s.root / c.link).parent_path());
    fs::create_symlink(c.to, s.root / c.link);

    auto read = s.files("read", c.link);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->content, c.before);
    auto saved = s.files("write", c.link, c.after);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(TempDir::read(target), c.after);
    EXPECT_EQ(mode_of(target), c.mode);
    ASSERT_TRUE(fs::is_symlink(s.root / c.link));
    EXPECT_EQ(fs::read_symlink(s.root / c.link), c.to);
    auto again = s.files("read", c.link);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->content, c.after);

    auto listed = s.files("list", fs::path(c.link).parent_path().string());
    ASSERT_TRUE(listed && listed->entries) << (listed ? "" : listed.error().to_string());
    const auto entry = std::ranges::find(*listed->entries, fs::path(c.link).filename().string(), &FileEntry::name);
    ASSERT_NE(entry, listed->entries->end());
    EXPECT_EQ(entry->link, "inside");
    EXPECT_FALSE(entry->dir);
    EXPECT_EQ(entry->size, c.after.size());
  }
}

// A link leading out of the server's folder, or to nothing, is refused in
// words when saved, and nothing inside or outside changes; a folder that
// links out (config/) is listed as a link out, not as a file, and a read,
// a listing or a save there is refused naming it, by either way of
// resolving paths beneath the folder.
TEST(ServerFiles, ALinkOutOrToNothingIsRefusedAndListedAsSuch) {
  // By openat2, and by the walk one part at a time where it is refused.
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "by the walk" : "by openat2");
    std::optional<core::testing::ForceBeneathWalk> forced;
    if (walk) forced.emplace();
    OneServer s;
    const fs::path outside = s.home.write("mine/notes.txt", "my notes\n");
    s.home.write("mine/config/paper-global.yml", "mine: true\n");
    ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    fs::create_symlink(outside, s.root / "notes.txt");
    fs::create_symlink("missing/x.txt", s.root / "gone.txt");
    fs::create_directory_symlink(s.home / "mine/config", s.root / "config");
    const auto tree = [&] {
      std::vector<std::string> out;
      std::vector<fs::path> todo{s.root, s.home / "mine"};
      while (!todo.empty()) {
        const fs::path here = todo.back();
        todo.pop_back();
        for (const auto& e : core::list_folder(here).entries) {
          const fs::path p = e.path();
          std::string what;
          if (fs::is_symlink(p)) {
            what = " -> " + fs::read_symlink(p).string();
          } else if (fs::is_regular_file(p)) {
            what = fmt::format(" {:o} ", mode_of(p)) + TempDir::read(p);
          } else if (fs::is_directory(p)) {
            todo.push_back(p);
          }
          out.push_back(p.string() + what);
        }
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    const auto before = tree();

    const std::pair<std::pair<std::string, std::string>, std::string> refused[] = {
        {{"write", "notes.txt"}, leads_out(s.root, "notes.txt", "save notes.txt")},
        {{"write", "gone.txt"},
         "gone.txt is a link leading to nothing in the server's folder, so it was left as it is: make the file it leads "
         "to, or give the server a file of its own."},
        {{"read", "config"}, leads_out(s.root, "config", "open config")},
        {{"list", "config"}, leads_out(s.root, "config", "list config")},
        {{"read", "config/paper-global.yml"}, leads_out(s.root, "config", "open config/paper-global.yml")},
        {{"write", "config/paper-global.yml"}, leads_out(s.root, "config", "save config/paper-global.yml")},
        {{"write", "config/new.yml"}, leads_out(s.root, "config", "save config/new.yml")},
        {{"write", "config/deeper/new.yml"}, leads_out(s.root, "config", "save config/deeper/new.yml")},
    };
    for (const auto& [request, message] : refused) {
      SCOPED_TRACE(request.first + " " + request.second);
      auto r = s.files(request.first, request.second, "secret: 1\n");
      ASSERT_FALSE(r);
      EXPECT_EQ(core::error_user_message(r.error()), message);
    }
    EXPECT_EQ(tree(), before);

    auto listed = s.files("list", "");
    ASSERT_TRUE(listed && listed->entries);
    std::vector<std::string> shown;
    for (const FileEntry& e : *listed->entries)
      shown.push_back(fmt::format("{} {} {} {}", e.name, e.dir ? "folder" : "file", e.size, e.link.value_or("-")));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"config file 0 out", "gone.txt file 0 nowhere", "notes.txt file 0 out"}));
    EXPECT_EQ(files_result_json(*listed)["entries"][0]["link"], "out");
  }
}

// A save that fails for a reason of the system's names the file and that
// reason, never only "a file it needs".
TEST(ServerFiles, AFailedSaveNamesTheFileAndTheReason) {
  OneServer s;
  s.home.write("dev/servers/s/server/a.txt", "a");
  auto r = s.files("write", "a.txt/x.yml", "x: 1\n");
  ASSERT_FALSE(r);
  const core::CommandError said = core::command_error_from_core(r.error());
  EXPECT_EQ(said.code, "dev_file_not_saved");
  EXPECT_EQ(said.message,
            "a.txt/x.yml couldn't be saved: " + std::error_code(ENOTDIR, std::generic_category()).message() + ".");
  EXPECT_EQ(TempDir::read(s.root / "a.txt"), "a");
  if (::geteuid() == 0) return;  // root may write a read-only folder
  fs::create_directories(s.root / "plugins/Ro");
  ASSERT_EQ(::chmod((s.root / "plugins/Ro").c_str(), 0555), 0);
  auto denied = s.files("write", "plugins/Ro/config.yml", "x: 1\n");
  ASSERT_EQ(::chmod((s.root / "plugins/Ro").c_str(), 0755), 0);
  ASSERT_FALSE(denied);
  EXPECT_EQ(
      core::command_error_from_core(denied.error()).message,
      "plugins/Ro/config.yml couldn't be saved: " + std::error_code(EACCES, std::generic_category()).message() + ".");
  EXPECT_FALSE(fs::exists(s.root / "plugins/Ro/config.yml"));
}

// A colleague's file in a team folder is theirs to keep: a save of it, a
// plain file or a secret one, is refused naming its owner, and the file
// keeps its bytes, its owner and its mode.
TEST(ServerFiles, ASaveOfAnotherUsersFileIsRefusedNamingTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  for (const std::string rel : {"plugins/Team/config.yml", "server.properties"}) {
    SCOPED_TRACE(rel);
    OneServer s;
    const fs::path file = s.home.write("dev/servers/s/server/" + rel, "colleague: true\n");
    ASSERT_EQ(::chown(file.c_str(), testing::kOtherUser, testing::kOtherGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    auto saved = s.files("write", rel, "mine: true\n");
    ASSERT_FALSE(saved);
    const core::CommandError said = core::command_error_from_core(saved.error());
    EXPECT_EQ(said.code, "dev_file_of_another_user");
    EXPECT_EQ(said.message, core::error_user_message(file_of_another_user_error(file, testing::kOtherUser)));
    EXPECT_NE(said.message.find("nobody"), std::string::npos) << said.message;
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testing::kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(TempDir::read(file), "colleague: true\n");
  }
}

// A colleague's link inside a team folder, at the file's name, on its way
// or as the next link of the user's own, is not followed by a Files save:
// refused naming the link and its owner, the file it leads to unchanged.
// The user's own link there is still written through.
TEST(ServerFiles, ASaveFollowsOnlyTheUsersOwnLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  struct Case {
    const char* name;
    const char* save;    // the path saved
    const char* theirs;  // the colleague's link, in the server's folder
    const char* to;      // what it holds
    const char* mine;    // a link of the user's before it; empty: none
    const char* mine_to;
  };
  const Case cases[] = {
      {"a link at the name", "config/a.yml", "config/a.yml", "../start.sh", "", ""},
      {"a folder link on the way", "plugins/Team/config.yml", "plugins/Team", "../kept", "", ""},
      {"the user's link to the colleague's", "config/b.yml", "config/c.yml", "../start.sh", "config/b.yml", "c.yml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneServer s;
    const fs::path& root = s.root;
    s.home.write("dev/servers/s/server/start.sh", "#!/bin/sh\n");
    s.home.write("dev/servers/s/server/kept/config.yml", "kept: true\n");
    fs::create_directories(root / "config");
    fs::create_directories(root / "plugins");
    fs::create_symlink(c.to, root / c.theirs);
    ASSERT_EQ(::lchown((root / c.theirs).c_str(), testing::kOtherUser, testing::kOtherGroup), 0);
    if (*c.mine) fs::create_symlink(c.mine_to, root / c.mine);
    auto saved = s.files("write", c.save, "mine: true\n");
    ASSERT_FALSE(saved);
    const core::CommandError said = core::command_error_from_core(saved.error());
    EXPECT_EQ(said.code, "dev_file_of_another_user");
    EXPECT_NE(said.message.find((root / c.theirs).string()), std::string::npos) << said.message;
    EXPECT_EQ(TempDir::read(root / "start.sh"), "#!/bin/sh\n");
    EXPECT_EQ(TempDir::read(root / "kept/config.yml"), "kept: true\n");
  }
  OneServer s;
  const fs::path& root = s.root;
  s.home.write("dev/servers/s/server/config/real.yml", "old\n");
  fs::create_symlink("real.yml", root / "config/mine.yml");
  ASSERT_TRUE(s.files("write", "config/mine.yml", "new\n"));
  EXPECT_EQ(TempDir::read(root / "config/real.yml"), "new\n");
}

// Which of `r` (read) the group and the others get for `file` walking down
// from `top`: a bit stays only when every folder on the way lets them in.
unsigned readable_to_others(const fs::path& top, const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  unsigned r = st.st_mode & 044;
  for (fs::path dir = file.parent_path();; dir = dir.parent_path()) {
    EXPECT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    if ((st.st_mode & 010) == 0) r &= ~040u;
    if ((st.st_mode & 001) == 0) r &= ~004u;
    if (dir == top || dir == dir.parent_path()) break;
  }
  return r;
}

// Every secret file the launcher writes, and any temporary copy of one, is
// readable by its owner alone after the real set-ups under umask 022: a
// server's, a proxy's, a workspace's secret setting saved through the store,
// a test client's Steward token as the mod writes it, and Files saves of
// server.properties through a link and of a new paper-global.yml.
TEST(SecretFiles, NoneIsReadableByOthersAfterTheSetUps) {
  TempDir home;
  const mode_t umask_was = ::umask(022);
  struct Restore {
    mode_t was;
    ~Restore() { ::umask(was); }
  } restore{umask_was};

  // Adopted folders lie outside the owner-only dev folder.
  const fs::path server = home / "adopted" / "backend";
  const fs::path proxy = home / "adopted" / "proxy";
  const fs::path workspace = home / "adopted" / "workspace";
  const fs::path client = home / "adopted" / "client";
  fs::create_directories(server);
  ASSERT_TRUE(sources::write_server_files(server, "Backend", {.game = 25565, .rcon = 25575}, "hunter2", true,
                                          "forwarding-secret", "2026-01-01T00:00:00Z", {"Alex"}));
  ASSERT_TRUE(sources::write_velocity_files(proxy, proxy / "velocity.jar", {}, 25577, "forwarding-secret"));

  home.write("adopted/workspace/varu-dev.yml",
             "version: 1\nid: ws\nenv_files: [.env]\nsettings:\n  - {key: API_TOKEN, secret: true}\n");
  auto loaded = load_workspace_manifest(workspace, std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  for (int i = 0; i < 2; ++i) {  // made by the store, then saved over
    auto saved = store_workspace_settings(*loaded, {{"API_TOKEN", fmt::format("token-{}", i)}});
    ASSERT_TRUE(saved) << saved.error().to_string();
  }

  ASSERT_TRUE(ensure_client_dirs(client));
  std::ofstream(client / kClientConnectionFile) << R"({"url":"http://127.0.0.1:1/mcp","token":"t"})";

  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  ServerConfig adopted{{.id = "a", .name = "a"}};
  adopted.location = FolderLocation{.path = server.string()};
  manager->register_server(new_registry_entry("a", home / "dev" / "servers" / "a", adopted));
  fs::create_directories(server / "kept");
  fs::rename(server / "server.properties", server / "kept" / "server.properties");
  fs::create_symlink(fs::path("kept") / "server.properties", server / "server.properties");
  fs::remove(server / "config" / "paper-global.yml");
  for (const auto& [path, text] : {std::pair{"server.properties", "rcon.password=saved\n"},
                                   std::pair{"config/paper-global.yml", "proxies: {}\n"}}) {
    auto saved = server_files(*manager, "a", {.action = "write", .path = path, .content = text});
    ASSERT_TRUE(saved) << path << ": " << saved.error().to_string();
  }
  EXPECT_TRUE(fs::is_symlink(server / "server.properties"));
  EXPECT_EQ(TempDir::read(server / "kept" / "server.properties"), "rcon.password=saved\n");

  // The secret files found, by the names they hold as their last part.
  std::vector<std::string> secret_names = {".env"};
  for (const ServerFolderFile& f : kServerFolderFiles) {
    if (!f.secret.empty()) secret_names.push_back(fs::path(f.path).filename().string());
  }
  for (const SecretFile& f : kSecretFiles) {
    if (f.home == SecretHome::ClientFolder) secret_names.push_back(fs::path(f.path).filename().string());
  }
  std::vector<std::string> found;
  std::vector<fs::path> folders{home / "adopted"};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    for (const auto& entry : core::list_folder(folder).entries) {
      if (fs::is_directory(entry.symlink_status())) folders.push_back(entry.path());
      if (!fs::is_regular_file(entry.symlink_status())) continue;
      const std::string name = entry.path().filename().string();
      for (const auto& secret : secret_names) {
        if (name != secret && !(name.starts_with("." + secret + ".") && name.ends_with(".tmp"))) continue;
        found.push_back(entry.path().lexically_relative(home / "adopted").string());
        EXPECT_EQ(readable_to_others(home / "adopted", entry.path()), 0u) << found.back();
      }
    }
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"backend/config/paper-global.yml", "backend/kept/server.properties",
                                             "client/config/steward/client-mcp.json", "proxy/forwarding.secret",
                                             "workspace/.env"}));
}

// A Files read or save of server.properties that is a link leading out of
// the server's folder is refused by name, saying why and the way on, and
// changes nothing.
TEST(SecretFiles, AFilesReadOrSaveLeavesALinkOutOfTheFolder) {
  TempDir home;
  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  manager->register_server(
      new_registry_entry("s", home / "dev" / "servers" / "s", ServerConfig{{.id = "s", .name = "s"}}));
  const fs::path root = home / "dev" / "servers" / "s" / "server";
  const fs::path shared = home.write("shared/server.properties", "rcon.password=shared\n");
  fs::create_directories(root);
  fs::create_symlink(shared, root / "server.properties");
  const std::pair<std::string, std::string> cases[] = {
      {"read", leads_out(root, "server.properties", "open server.properties")},
      {"write", leads_out(root, "server.properties", "save server.properties")},
  };
  for (const auto& [action, message] : cases) {
    auto refused = server_files(*manager, "s", {.action = action, .path = "server.properties", .content = "x\n"});
    ASSERT_FALSE(refused) << action;
    EXPECT_EQ(core::error_code(refused.error()), "dev_leads_out");
    EXPECT_EQ(core::error_user_message(refused.error()), message);
  }
  EXPECT_TRUE(fs::is_symlink(root / "server.properties"));
  EXPECT_EQ(TempDir::read(shared), "rcon.password=shared\n");
}

// Another user who can write the server's folder swaps its config folder
// for a link to a folder of the user's while the Files tab saves a secret
// file and a plain one there, again and again: nothing in the user's
// folder is written or removed, and no copy of the secret lies there. As a
// thread of this process (the race any user can show), and as nobody in
// each kind of shared folder (root only).
void files_saves_stay_inside(testing::Swapper who, const testing::SharedFolder& shared) {
  SCOPED_TRACE(shared.name);
  TempDir home;
  const fs::path server = home / "adopted" / "server";
  testing::share_folder(server, shared);
  home.write("mine/paper-global.yml", "my own settings\n");
  home.write("mine/notes.yml", "my own notes\n");
  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  ServerConfig adopted{{.id = "a", .name = "a"}};
  adopted.location = FolderLocation{.path = server.string()};
  manager->register_server(new_registry_entry("a", home / "dev" / "servers" / "a", adopted));
  int save = 0;
  testing::expect_writes_stay_inside(
      server, "config", home / "mine", who, "secret-0123", 300, [&](testing::FolderSwap&) {
        const bool secret = save++ % 2 == 0;
        return server_files(*manager, "a",
                            {.action = "write",
                             .path = secret ? "config/paper-global.yml" : "config/notes.yml",
                             .content = "secret: secret-0123\n"})
            .has_value();
      });
}

TEST(SecretFiles, FilesSavesStayInsideWhileAFolderIsSwappedForALinkOut) {
  files_saves_stay_inside(testing::Swapper::Thread, testing::shared_folders().front());
}

TEST(SecretFiles, FilesSavesStayInsideWhileAnotherUserSwapsAFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const auto& shared : testing::shared_folders()) files_saves_stay_inside(testing::Swapper::OtherUser, shared);
}

// Another user of a team folder swaps the server's plugins folder for a
// link out and back, again and again, while the Files tab saves a file in
// it, by openat2 and by the walk: every refusal names plugins, the part
// that flipped, as leading out, or says a folder on the way kept changing
// (when every look found the swap undone again); none names the file
// itself or calls it a link to nothing.
TEST(ServerFiles, RefusalsUnderAnotherUsersSwapsNameThePartThatFlipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "by the walk" : "by openat2");
    std::optional<core::testing::ForceBeneathWalk> forced;
    if (walk) forced.emplace();
    TempDir home;
    const fs::path server = home / "adopted" / "team";
    testing::share_folder(server, testing::shared_folders().back());
    home.write("mine/x.yml", "my own\n");
    auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
    ServerConfig adopted{{.id = "a", .name = "a"}};
    adopted.location = FolderLocation{.path = server.string()};
    manager->register_server(new_registry_entry("a", home / "dev" / "servers" / "a", adopted));
    const std::string right = leads_out(server, "plugins", "save plugins/x.yml");
    const std::string kept_changing = "plugins/x.yml couldn't be saved: a folder on its way kept being changed meanwhile.";
    int saved = 0;
    std::vector<std::string> wrong;
    {
      testing::FolderSwap swap(server, "plugins", home / "mine", testing::Swapper::OtherUser);
      ASSERT_TRUE(swap.started());
      for (int i = 0; i < 200; ++i) {
        auto r = server_files(*manager, "a", {.action = "write", .path = "plugins/x.yml", .content = "ours\n"});
        if (r) {
          ++saved;
        } else if (const std::string said = core::error_user_message(r.error());
                   said != right && said != kept_changing) {
          wrong.push_back(said);
        }
      }
    }
    SCOPED_TRACE(fmt::format("{} of 200 saves went through", saved));
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(TempDir::read(home / "mine/x.yml"), "my own\n");
  }
}

}  // namespace
}  // namespace varu::dev

namespace varu::dev {
namespace {

TEST(ServerFiles, TheRequestReader) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
    FilesRequest expected{};
  };
  const Case cases[] = {
      {R"({"action": "list"})", "", {.action = "list"}},
      {R"({"action": "read", "path": "a.txt", "offset": 0, "maxBytes": 4096, "extra": [1, {"x": null}]})", "",
       {.action = "read", .path = "a.txt", .offset = 0, .max_bytes = 4096}},
      {R"({"action": "write", "content": null})", "", {.action = "write"}},
      {R"({"action": "write", "content": ""})", "", {.action = "write", .content = ""}},
      {R"(["read", "a.txt", "body", 3, 9])", "",
       {.action = "read", .path = "a.txt", .offset = 3, .max_bytes = 9, .content = "body"}},
      {R"({"action": {"read": null}})", "", {.action = "read"}},
      {R"({"path": "a.txt"})", "missing field `action`"},
      {R"({"action": "delete"})", "unknown variant `delete`, expected one of `list`, `read`, `write`"},
      {R"({"action": "list", "action": "read"})", "duplicate field `action`"},
      {R"({"action": "read", "offset": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"action": "list", "path": null})", "invalid type: null, expected a string"},
      {R"({"action": "Read"})", "unknown variant `Read`, expected one of `list`, `read`, `write`"},
      {R"([])", "invalid length 0, expected struct FilesRequest with 5 elements"},
      {R"("list")", "invalid type: string \"list\", expected struct FilesRequest"},
  };
  for (const auto& c : cases) {
    auto doc = core::json::Document::parse(c.json);
    ASSERT_TRUE(doc) << c.json;
    auto read = read_files_request(doc->root());
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.json << ": " << read.error().message;
      EXPECT_EQ(read->action, c.expected.action) << c.json;
      EXPECT_EQ(read->path, c.expected.path) << c.json;
      EXPECT_EQ(read->offset, c.expected.offset) << c.json;
      EXPECT_EQ(read->max_bytes, c.expected.max_bytes) << c.json;
      EXPECT_EQ(read->content, c.expected.content) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error().message, c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace varu::dev
