#include "dev/machine/cli.h"

#include <gtest/gtest.h>

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::HttpServer;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(CliLocation, BesideTheProgramThenUnderTheDataFolder) {
  TempDir app, data;
  const fs::path self = app.write("launcher", "x");
  EXPECT_EQ(cli_binary_path_for(self), std::nullopt);
  EXPECT_EQ(cli_command_path_for(self, data.path()), std::nullopt);

  fs::create_directories(data / "bin" / "varu");  // a folder is not the tool
  EXPECT_EQ(cli_command_path_for(self, data.path()), std::nullopt);
  TempDir data2;
  const fs::path installed = data2.write("bin/varu", "#!/bin/sh\n");
  EXPECT_EQ(cli_command_path_for(self, data2.path()), installed);
  EXPECT_EQ(cli_command_path_for(std::nullopt, data2.path()), installed);
  EXPECT_EQ(cli_command_path_for(self, std::nullopt), std::nullopt);

  const fs::path beside = app.write("varu", "#!/bin/sh\n");
  EXPECT_EQ(cli_binary_path_for(self), beside);
  EXPECT_EQ(cli_command_path_for(self, data2.path()), beside);  // the one beside the program wins
  EXPECT_EQ(cli_binary_path_for(app / "varu.exe"), app / "varu.exe");
  EXPECT_EQ(cli_binary_path_for(app / "varu"), app / "varu");
}

TEST(CliLocation, TheTestProgramItself) {
  // The test program is not named varu and has no varu beside it.
  EXPECT_EQ(cli_binary_path(), std::nullopt);
}

TEST(CliPublished, BodyNotPublishedAndOtherFailures) {
  HttpServer server;
  server.route("/varu.tar.gz", testing::Reply{.body = "archive"});
  server.route("/varu.tar.gz.sig", testing::Reply{.status = 404});
  server.route("/broken", testing::Reply{.status = 500});
  const core::HttpClient client = core::shared_http_client();

  auto body = check_cli_published(client, server.url("/varu.tar.gz"));
  ASSERT_TRUE(body) << body.error().to_string();
  EXPECT_EQ(*body, "archive");

  auto sig = check_cli_published(client, server.url("/varu.tar.gz.sig"));
  ASSERT_FALSE(sig);
  const auto* area = sig.error().get<core::AreaError>();
  ASSERT_TRUE(area) << sig.error().to_string();
  EXPECT_EQ(area->said.code, "cli_not_published");
  EXPECT_EQ(area->said.english, "This version's varu command isn't published yet.");
  EXPECT_EQ(area->detail, server.url("/varu.tar.gz.sig"));

  auto broken = check_cli_published(client, server.url("/broken"));
  ASSERT_FALSE(broken);
  const auto* net = broken.error().get<core::NetworkError>();
  ASSERT_TRUE(net) << broken.error().to_string();
  EXPECT_EQ(net->status, 500);

  server.stop();
  auto gone = check_cli_published(client, server.url("/varu.tar.gz"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is<core::NetworkError>());
}

}  // namespace
}  // namespace varu::dev
