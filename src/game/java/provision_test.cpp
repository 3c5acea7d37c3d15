#include "game/java/provision.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "core/command_error.h"
#include "core/download/batch.h"
#include "core/task.h"
#include "core/util/hash.h"
#include "game/java/run_check.h"
#include "tests/support/fake_adoptium.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_mojang_runtime.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntimeFile;
using testing::TempDir;


std::vector<FakeRuntimeFile> runtime_files(testing::FakeJavaSpec java = {.spec_version = "21"}) {
  return {{.path = "bin", .type = "directory"},
          {.path = "bin/java", .content = testing::fake_java_script(java), .executable = true},
          {.path = "lib/modules", .content = std::string(50000, 'm')},
          {.path = "lib/plain", .content = "plain", .lzma = false},
          {.path = "legal/LICENSE", .type = "link", .target = "../lib/plain"}};
}

struct Env {
  TempDir dir;
  core::Paths paths{dir / "data"};
  testing::FakeMojangRuntime mojang;
  testing::FakeAdoptium adoptium;
  core::Http http{*core::HttpClient::build({.env_proxies = false}), dir / "data/meta"};
  std::shared_ptr<Game> game = Game::create(GameOptions{.paths = paths});
  core::Downloader downloader{http.client};
  core::StartedTask task = core::create_detached_task("java");
  JavaContext ctx() {
    return {.paths = paths, .http = &http, .urls = {mojang.base_url(), adoptium.base_url()}, .game = game.get()};
  }
  // The install's download batch.
  void download(const JavaProvision& p) {
    std::vector<core::DownloadItem> items;
    if (const auto* m = std::get_if<MojangInstall>(&p)) items = m->downloads;
    if (const auto* a = std::get_if<AdoptiumInstall>(&p)) items = {a->download};
    auto r = core::download_batch(downloader, std::move(items), task.handle, false);
    ASSERT_TRUE(r) << r.error().to_string();
  }
};

const JavaVersionRef kDelta{"java-runtime-delta", 21};

TEST(EnsureJavaRuntime, MojangInstallThenReuse) {
  Env env;
  auto rt = env.mojang.publish("linux", "java-runtime-delta", "21.0.3", runtime_files());
  auto ctx = env.ctx();
  auto p = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_TRUE(std::holds_alternative<MojangInstall>(*p));
  const auto& plan = std::get<MojangInstall>(*p);
  EXPECT_EQ(plan.major, 21u);
  EXPECT_EQ(plan.arch, "x86_64");
  EXPECT_FALSE(plan.job.in_place);
  EXPECT_EQ(plan.job.folder, env.paths.java_root() / ("java-runtime-delta@" + rt.manifest_sha1.substr(0, 12)));
  EXPECT_EQ(plan.downloads.size(), 3u);  // two LZMA files and the plain one

  env.download(*p);
  auto ready = finish_java_runtime(ctx, *p);
  ASSERT_TRUE(ready) << ready.error().to_string();
  EXPECT_EQ(ready->java, plan.job.folder / "bin/java");
  EXPECT_EQ(testing::fake_java_runs(plan.job.folder), 1);  // the start check
  EXPECT_EQ(current_runtime_dir(env.paths, "java-runtime-delta"), plan.job.folder);
  EXPECT_EQ(TempDir::read(plan.job.folder / "legal/LICENSE"), "plain");

  // Again: the runtime in use is answered at once, no check, no request at all (index fresh).
  env.mojang.server().clear_requests();
  auto again = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<JavaReady>(*again));
  EXPECT_EQ(std::get<JavaReady>(*again).java, plan.job.folder / "bin/java");
  EXPECT_EQ(testing::fake_java_runs(plan.job.folder), 1);
  EXPECT_TRUE(env.mojang.server().requests().empty());

  // Repair: in place, every present file verified, only the damaged one fetched again.
  std::ofstream(plan.job.folder / "lib/plain", std::ios::trunc) << "PLAIN";
  auto repair = ensure_java_runtime(ctx, kDelta, true);
  ASSERT_TRUE(repair);
  const auto& fix = std::get<MojangInstall>(*repair);
  EXPECT_TRUE(fix.job.in_place);
  EXPECT_EQ(fix.job.staging, plan.job.folder);
  ASSERT_EQ(fix.downloads.size(), 1u);
  EXPECT_EQ(fix.downloads[0].dest, plan.job.folder / "lib/plain");
  env.download(*repair);
  ASSERT_TRUE(finish_java_runtime(ctx, *repair));
  EXPECT_EQ(TempDir::read(plan.job.folder / "lib/plain"), "plain");
}

TEST(EnsureJavaRuntime, AFailedNewInstallLeavesTheRuntimeInUse) {
  Env env;
  env.mojang.publish("linux", "java-runtime-delta", "21.0.3", runtime_files());
  auto ctx = env.ctx();
  auto first = ensure_java_runtime(ctx, kDelta, false);
  env.download(*first);
  auto v1 = finish_java_runtime(ctx, *first);
  ASSERT_TRUE(v1);

  // A newer runtime whose downloaded LZMA file decodes to other bytes than the manifest says.
  env.mojang.publish("linux", "java-runtime-delta", "21.0.4", runtime_files({.spec_version = "21", .padding = "v2"}));
  env.http.cache_dir = env.dir / "meta-new";  // the index is fresh for a day: read the new one
  auto second = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_TRUE(second) << second.error().to_string();
  const auto& plan = std::get<MojangInstall>(*second);
  EXPECT_NE(plan.job.folder, v1->java.parent_path().parent_path());
  env.download(*second);
  ASSERT_FALSE(plan.job.unpacks.empty());
  std::ofstream(plan.job.unpacks.front().compressed, std::ios::binary | std::ios::trunc)
      << testing::lzma_alone_compress("something else");
  auto failed = finish_java_runtime(ctx, *second);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<core::HashMismatchError>() || failed.error().is<core::SizeMismatchError>())
      << failed.error().to_string();
  EXPECT_FALSE(fs::exists(plan.job.folder));
  EXPECT_EQ(current_runtime_java(env.paths, "java-runtime-delta"), v1->java);
  EXPECT_TRUE(check_java_runs(v1->java));
}

TEST(EnsureJavaRuntime, InstalledButNotCurrentIsCheckedThenPointedAt) {
  Env env;
  auto rt = env.mojang.publish("linux", "java-runtime-delta", "21.0.3", runtime_files());
  auto ctx = env.ctx();
  auto p = ensure_java_runtime(ctx, kDelta, false);
  env.download(*p);
  auto job = std::get<MojangInstall>(*p).job;
  ASSERT_TRUE(unpack_runtime(job));  // installed, pointer not moved
  EXPECT_EQ(current_runtime_dir(env.paths, "java-runtime-delta"), std::nullopt);

  // A broken java: java_broken, pointer unchanged, nothing reinstalled.
  auto java = job.folder / "bin/java";
  std::string good = TempDir::read(java);
  std::ofstream(java, std::ios::trunc) << "#!/bin/sh\necho broken >&2\nexit 1\n";
  auto broken = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().get<core::AreaError>()->said.code, "java_broken");
  EXPECT_EQ(current_runtime_dir(env.paths, "java-runtime-delta"), std::nullopt);

  std::ofstream(java, std::ios::trunc) << good;
  auto ready = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_TRUE(ready) << ready.error().to_string();
  EXPECT_EQ(std::get<JavaReady>(*ready).java, java);
  EXPECT_EQ(current_runtime_dir(env.paths, "java-runtime-delta"), job.folder);
}

TEST(EnsureJavaRuntime, OfflineUsesTheRuntimeInUse) {
  Env env;
  auto ctx = env.ctx();
  env.mojang.server().stop();
  auto none = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_FALSE(none);
  ASSERT_TRUE(none.error().is<core::NetworkError>());
  EXPECT_EQ(none.error().get<core::NetworkError>()->status, std::nullopt);
  EXPECT_EQ(none.error().get<core::NetworkError>()->file, "Java 21");

  auto folder = env.paths.java_root() / "java-runtime-delta@0123456789ab";
  testing::write_fake_java(folder, {.exit_code = 1});  // would fail a check; none is run
  RuntimeMarker m{.component = "java-runtime-delta", .platform = "linux", .major = 17};
  std::ofstream(folder / kMarkerFile) << *runtime_marker_json(m);
  ASSERT_TRUE(write_current_pointer(folder));
  auto ready = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_TRUE(ready);
  const auto& r = std::get<JavaReady>(*ready);
  EXPECT_EQ(r.java, folder / "bin/java");
  EXPECT_EQ(r.major, 21u);
  EXPECT_EQ(r.arch, "x86_64");
  EXPECT_EQ(testing::fake_java_runs(folder), 0);
}

// A runtime whose index or manifest can't be fetched is named as the player
// knows it, beside the host: the index a server cut halfway, one it doesn't
// have, a manifest it cut.
TEST(EnsureJavaRuntime, AFailedIndexOrManifestNamesTheRuntime) {
  Env env;
  auto rt = env.mojang.publish("linux", "java-runtime-delta", "21.0.3", runtime_files());
  auto served = env.http.client.fetch({.url = env.mojang.server().url(env.mojang.index_path())});
  ASSERT_TRUE(served);
  const std::string index = served->body;
  const std::string manifest_path = rt.manifest_url.substr(env.mojang.base_url().size());
  struct Case {
    std::string name;
    testing::Reply index;
    std::optional<testing::Reply> manifest;
    std::optional<std::uint16_t> status;
  } cases[] = {
      {"index cut", {.body = index + std::string(100000, ' '), .drop_after = 100}, std::nullopt, std::nullopt},
      {"index missing", {.status = 404}, std::nullopt, 404},
      {"manifest cut", {.body = index}, testing::Reply{.body = std::string(100000, '{'), .drop_after = 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    env.mojang.serve_index(c.index);
    if (c.manifest) env.mojang.server().route(manifest_path, *c.manifest);
    auto ctx = env.ctx();
    auto failed = ensure_java_runtime(ctx, kDelta, false);
    ASSERT_FALSE(failed) << c.name;
    ASSERT_TRUE(failed.error().is<core::NetworkError>()) << c.name << ": " << failed.error().to_string();
    const core::CommandError e = core::command_error_from_core(failed.error());
    EXPECT_EQ(e.code, "network") << c.name;
    core::Params want{{"host", core::url_host_for_message(env.mojang.base_url())}};
    if (c.status) want.push_back({"status", std::int64_t{*c.status}});
    want.push_back({"file", "Java 21"});
    EXPECT_EQ(e.params, want) << c.name;
  }
}

TEST(EnsureJavaRuntime, ManifestWithWrongDigestIsRefetchedNextTime) {
  Env env;
  auto rt = env.mojang.publish("linux", "java-runtime-delta", "21.0.3", runtime_files());
  // The index now points at a manifest whose digest doesn't match what is served.
  auto served = env.http.client.fetch({.url = env.mojang.server().url(env.mojang.index_path())});
  std::string body = served->body;
  body.replace(body.find(rt.manifest_sha1), 40, std::string(40, 'f'));
  env.mojang.serve_index({.body = body});
  auto ctx = env.ctx();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto p = ensure_java_runtime(ctx, kDelta, false);
    ASSERT_FALSE(p);
    ASSERT_TRUE(p.error().is<core::HashMismatchError>()) << p.error().to_string();
    EXPECT_EQ(p.error().get<core::HashMismatchError>()->what, rt.manifest_url);
    EXPECT_EQ(env.mojang.server().count(rt.manifest_url.substr(env.mojang.base_url().size())),
              static_cast<std::size_t>(attempt));
  }
}

TEST(EnsureJavaRuntime, AdoptiumWhenTheIndexHasNothing) {
  Env env;
  env.mojang.publish("mac-os", "java-runtime-delta", "21", runtime_files());
  auto ctx = env.ctx();
  env.adoptium.serve_raw(21, {.body = "[]"});
  auto none = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_FALSE(none);
  const auto* a = none.error().get<core::AreaError>();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->said.code, "java_unavailable");
  EXPECT_EQ(a->said.english, "No Java 21 is available for this computer.");
  EXPECT_EQ(a->said.params, (core::Params{{"major", std::int64_t{21}}}));
  auto query = env.adoptium.server().requests(env.adoptium.query_path(21));
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].target, env.adoptium.query_path(21) + "?architecture=x64&image_type=jre&os=linux&vendor=eclipse");

  // With an asset (the query is fresh for a day, so a new cache folder sees the new answer).
  std::string archive = testing::make_tar_gz(
      {{.path = "jdk-21.0.3+9-jre/bin/java", .content = testing::fake_java_script({.spec_version = "21"}), .mode = 0755}});
  env.adoptium.publish(21, "jdk-21.0.3+9", archive, "OpenJDK21U-jre_x64_linux_hotspot.tar.gz");
  env.http.cache_dir = env.dir / "meta2";
  auto p = ensure_java_runtime(ctx, kDelta, true);  // repair plays no part here
  ASSERT_TRUE(p) << p.error().to_string();
  const auto& install = std::get<AdoptiumInstall>(*p);
  EXPECT_EQ(install.arch, "x86_64");
  EXPECT_EQ(install.plan.runtime_name, "adoptium-21-x64");
  env.download(*p);
  auto ready = finish_java_runtime(ctx, *p);
  ASSERT_TRUE(ready) << ready.error().to_string();
  EXPECT_EQ(ready->java, install.plan.folder / "bin/java");
  EXPECT_EQ(current_runtime_dir(env.paths, "adoptium-21-x64"), install.plan.folder);

  auto again = ensure_java_runtime(ctx, kDelta, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<JavaReady>(*again).java, install.plan.folder / "bin/java");
}

}  // namespace
}  // namespace varu::game::java
