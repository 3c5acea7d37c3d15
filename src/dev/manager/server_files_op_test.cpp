#include "dev/manager/server_files_op.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dev/manager/registry.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(ServerFiles, ListReadWriteBeneathTheRoot) {
  TempDir home;
  auto manager = std::move(*DevManager::open(home / "dev"));
  manager->register_server(new_registry_entry("s", home / "dev" / "servers" / "s", ServerConfig{.id = "s", .name = "s"}));
  const fs::path root = home / "dev" / "servers" / "s" / "server";
  home.write("dev/servers/s/server/server.properties", "motd=hello world\n");
  home.write("dev/servers/s/server/b/inner.txt", "x");
  home.write("outside/secret.txt", "secret");
  fs::create_directory_symlink(home / "outside", root / "out");

  auto list = server_files(*manager, "s", {.action = "list", .path = "./"});
  ASSERT_TRUE(list) << list.error().to_string();
  std::vector<std::string> names;
  for (const auto& e : (*list)["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "out", "server.properties"}));
  EXPECT_TRUE((*list)["entries"][0]["dir"].get<bool>());

  auto part = server_files(*manager, "s", {.action = "read", .path = "./server.properties", .offset = 5, .max_bytes = 5});
  ASSERT_TRUE(part);
  EXPECT_EQ((*part)["content"], "hello");
  EXPECT_EQ((*part)["size"], 17);
  EXPECT_TRUE((*part)["truncated"].get<bool>());
  EXPECT_EQ((*part)["path"], "server.properties");

  auto wrote = server_files(*manager, "s", {.action = "write", .path = "plugins/Demo/config.yml", .content = "a: 1\n"});
  ASSERT_TRUE(wrote) << wrote.error().to_string();
  EXPECT_EQ(TempDir::read(root / "plugins" / "Demo" / "config.yml"), "a: 1\n");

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

  ServerConfig ext{.id = "e", .name = "e"};
  ext.location = ExternalLocation{.address = "127.0.0.1:1"};
  manager->register_server(new_registry_entry("e", home / "e", ext));
  auto far = server_files(*manager, "e", {.action = "list", .path = ""});
  ASSERT_FALSE(far);
  EXPECT_NE(far.error().to_string().find("runs elsewhere"), std::string::npos);
}

}  // namespace
}  // namespace varu::dev
