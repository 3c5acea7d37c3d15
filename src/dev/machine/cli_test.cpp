/*
 * Tests the tool's lookup, publication check, status, URLs, install and removal with real files in
 * temporary folders and a local HTTP server. The data folder is passed in as a path, so each case
 * can build its own. The status and URL tests expect a platform tag and so pass only on Linux
 * x86-64; the install test also runs a copy of `/bin/cat` as the tool.
 */
#include "dev/machine/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/http/factories.h"
#include "core/util/child_process.h"

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::HttpServer;
using testing::TempDir;
namespace fs = std::filesystem;

// Later expectations rest on the files the earlier ones left, so the order of the blocks matters.
// `launcher` isn't named `varu`, so just a sibling or the data folder can supply the command.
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
  // `varu.exe` was never created: a program path with the right stem is returned as it is, without
  // a check that it exists.
  EXPECT_EQ(cli_binary_path_for(app / "varu.exe"), app / "varu.exe");
  EXPECT_EQ(cli_binary_path_for(app / "varu"), app / "varu");
}

TEST(CliLocation, TheTestProgramItself) {
  // The test program is not named varu and has no varu beside it.
  EXPECT_EQ(cli_binary_path(), std::nullopt);
}

// Failures are told apart: a 404 becomes the area error, a 500 stays a network error with its
// status, and a stopped server is a network error too.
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

// Each case writes the two files, or leaves some out, in a folder of its own. A bad stamp doesn't
// fail the call; it just leaves `installed` empty, while the other fields stay the same.
TEST(CliStatus, WhatTheFilesSayAndItsJsonForm) {
  struct Case {
    const char* name;
    std::optional<std::string> tool;   // bin/varu's content; none: absent
    std::optional<std::string> stamp;  // bin/varu.json's content; none: absent
    std::optional<std::string> installed;
  };
  // The rows down to `trailing` yield no installed version; the last three are accepted, extra
  // keys and a final newline included.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"stamp alone", std::nullopt, R"({"version":"0.3.0"})", std::nullopt},
      {"tool alone", "x", std::nullopt, std::nullopt},
      {"not json", "x", "version 0.3.0", std::nullopt},
      {"not a string", "x", R"({"version":3})", std::nullopt},
      {"repeated", "x", R"({"version":"0.2.0","version":"0.3.0"})", std::nullopt},
      {"no version", "x", R"({"v":"0.2.0"})", std::nullopt},
      {"trailing", "x", R"({"version":"0.2.0"} x)", std::nullopt},
      {"older with more keys", "x", "{\"at\": 5, \"version\": \"0.2.9\"}\n", "0.2.9"},
      {"one-element array", "x", R"(["0.2.0"])", "0.2.0"},
      {"current", "x", R"({"version":"0.3.0"})", "0.3.0"},
  };
  for (const Case& c : cases) {
    TempDir data;
    if (c.tool) data.write("bin/varu", *c.tool);
    if (c.stamp) data.write("bin/varu.json", *c.stamp);
    const CliStatus status = read_cli_stamp(data.path(), "0.3.0", std::nullopt);
    EXPECT_EQ(status.installed, c.installed) << c.name;
    EXPECT_TRUE(status.supported) << c.name;
    EXPECT_EQ(status.path, (data / "bin" / "varu").string()) << c.name;
    EXPECT_EQ(status.current, "0.3.0") << c.name;
  }
  TempDir data;
  fs::create_directories(data / "bin" / "varu");  // a folder is no tool
  // The stamp itself is valid here, so the empty result comes from the folder check alone.
  data.write("bin/varu.json", R"({"version":"0.2.0"})");
  EXPECT_EQ(read_cli_stamp(data.path(), "0.3.0", std::nullopt).installed, std::nullopt);

  CliStatus all{true, "/d/bin/varu", "0.2.0", "0.3.0", "/opt/varu"};
  EXPECT_EQ(write_cli_status(all).dump(),
            R"({"supported":true,"path":"/d/bin/varu","installed":"0.2.0","current":"0.3.0","bundled":"/opt/varu"})");
  CliStatus bare{false, "/d/bin/varu", std::nullopt, "0.3.0", std::nullopt};
  EXPECT_EQ(write_cli_status(bare).dump(), R"({"supported":false,"path":"/d/bin/varu","current":"0.3.0"})");
}

TEST(CliDownload, AssetAndUrlsOfAVersion) {
  EXPECT_EQ(cli_platform_tag(), "linux-x86_64");
  EXPECT_EQ(cli_asset_name("0.3.0"), "varu-0.3.0-linux-x86_64");
  // No, one or three trailing slashes must give the same URLs. Removing just one from the third
  // base would leave three before the version, as the format adds its own.
  for (const char* base :
       {"https://dl.example/launcher", "https://dl.example/launcher/", "https://dl.example/launcher///"}) {
    const CliUrls urls = cli_download_urls(base, "0.3.0", "varu-0.3.0-linux-x86_64");
    EXPECT_EQ(urls.tool, "https://dl.example/launcher/0.3.0/varu-0.3.0-linux-x86_64") << base;
    EXPECT_EQ(urls.signature, "https://dl.example/launcher/0.3.0/varu-0.3.0-linux-x86_64.sig") << base;
  }
}

// Three installs go over each other: a script, a real program that is then started, and another
// script while that program runs. The echoes before and after the last one show that the running
// process is unaffected.
TEST(CliFiles, InstallWritesTheExecutableThenTheStampAndReplacesARunningTool) {
  TempDir data;
  ASSERT_TRUE(install_cli_files(data.path(), "#!/bin/sh\necho one\n", "0.2.0"));
  const fs::path tool = data / "bin" / "varu";
  struct stat st {};
  ASSERT_EQ(::stat(tool.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(TempDir::read(data / "bin" / "varu.json"), R"({"version":"0.2.0"})");
  EXPECT_EQ(read_cli_stamp(data.path(), "0.3.0", std::nullopt).installed, "0.2.0");

  // A running tool (a real program: writing over it would fail as busy) is
  // replaced while it runs, and runs on.
  ASSERT_TRUE(install_cli_files(data.path(), TempDir::read("/bin/cat"), "0.2.5"));
  int in[2], out[2];
  // Close-on-exec keeps the test's own pipe ends out of the child. If it held a copy of in[1], its
  // input would never end and the wait below would hang.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto running = core::ChildProcess::start(
      {.argv = {tool.string()}, .env = core::environment_without({}), .stdin_fd = in[0], .stdout_fd = out[1]});
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_TRUE(running) << running.error().message();
  // Sends a line and reads back as many bytes, one at a time. The test closed its copy of out[1],
  // so if the child dies the read meets the end of the pipe and the loop stops instead of
  // blocking.
  auto echo = [&](std::string_view line) {
    EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string got;
    char c = 0;
    while (got.size() < line.size() && ::read(out[0], &c, 1) == 1) got += c;
    return got;
  };
  EXPECT_EQ(echo("before\n"), "before\n");
  ASSERT_TRUE(install_cli_files(data.path(), "#!/bin/sh\necho three\n", "0.3.0"));
  // The process keeps running from the old file; only the name now leads to the new script.
  EXPECT_EQ(echo("after\n"), "after\n");
  ::close(in[1]);
  // in[1] is closed by now, so cat sees the end of its input and exits.
  EXPECT_TRUE(running->wait());
  ::close(out[0]);
  EXPECT_EQ(TempDir::read(tool), "#!/bin/sh\necho three\n");
  EXPECT_EQ(read_cli_stamp(data.path(), "0.3.0", std::nullopt).installed, "0.3.0");
  for (const auto& entry : fs::directory_iterator(data / "bin"))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();

  // A folder in the way of bin/varu fails the install and leaves no
  // temporary file.
  TempDir blocked;
  // A file can't be renamed over a folder, so the step that puts the tool in place fails, before
  // the stamp is written.
  fs::create_directories(blocked / "bin" / "varu" / "inside");
  auto failed = install_cli_files(blocked.path(), "x", "0.3.0");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find((blocked / "bin" / "varu").string()), std::string::npos)
      << failed.error().to_string();
  EXPECT_FALSE(fs::exists(blocked / "bin" / "varu.json"));
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(blocked / "bin")) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

TEST(CliFiles, RemovalTakesTheToolItsCopiesAndTheStampAndKeepsTheRest) {
  struct Case {
    const char* name;
    bool removed;
  };
  // `varu.old` is the shortest name that counts as a copy. The kept ones each miss a part:
  // `varu.older` and `varu.old.keep` the ending, `varu-old` the dot after the name, `other.old`
  // and `.varu.12-0.tmp` the beginning.
  const Case files[] = {
      {"varu", true},       {"varu.json", true},      {"varu.old", true},  {"varu.4821.old", true},
      {"varu.x.old", true}, {"varu.older", false},    {"varu-old", false}, {".varu.12-0.tmp", false},
      {"other.old", false}, {"varu.old.keep", false},
  };
  TempDir data;
  for (const Case& c : files) data.write(fmt::format("bin/{}", c.name), "x");
  ASSERT_TRUE(remove_cli_files(data.path()));
  for (const Case& c : files) EXPECT_EQ(fs::exists(data / "bin" / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(data / "bin"));

  // Nothing installed, or only the executable: no error either.
  TempDir empty;
  // Here `bin` itself doesn't exist, which must count as already removed.
  EXPECT_TRUE(remove_cli_files(empty.path()));
  TempDir only_tool;
  only_tool.write("bin/varu", "x");
  EXPECT_TRUE(remove_cli_files(only_tool.path()));
  EXPECT_FALSE(fs::exists(only_tool / "bin" / "varu"));
}

}  // namespace
}  // namespace varu::dev
