#include "dev/manager/server_files_op.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "dev/manager/registry.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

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
  EXPECT_FALSE(list->entries->at(4).dir);  // a link isn't followed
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

  // Nothing leads outside: "..", an absolute path, or a link out.
  struct Case {
    std::string action, path;
  };
  const Case refused[] = {{"read", "../server.json"}, {"read", "/etc/passwd"}, {"read", "out/secret.txt"},
                          {"list", "out"},            {"write", "out/new.txt"}, {"write", "out/deep/new.txt"}};
  for (const auto& c : refused) {
    auto r = server_files(*manager, "s", {.action = c.action, .path = c.path, .content = "x"});
    ASSERT_FALSE(r) << c.action << " " << c.path;
    EXPECT_NE(r.error().to_string().find("Unsafe path"), std::string::npos) << r.error().to_string();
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
