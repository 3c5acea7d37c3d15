/*
 * Tests the download side of an install against a local HTTP server and a temporary folder. The
 * first tests look only at what is built in memory: digests, refused URLs, target folders and
 * staged names. The later ones run real batches and check what is left in staging after a wrong
 * hash, a leftover file, a cancel or a cut connection. Fake versions are turned into plan entries
 * by entry_of and pass through install_downloads before they are fetched. The last test covers the
 * hold that keeps the declaration jars from being removed while in use.
 */
#include "content/content/install_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "content/content/declared_cache.h"
#include "content/content/declared_jars.h"
#include "content/content/install_test_support.h"
#include "content/modrinth/modrinth_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeCdn;
using content::testing::FakeVersion;
using varu::testing::TempDir;

// The fake's JSON goes through parse_modrinth_version, so the tests see the fields as the parser
// fills them. The result is dereferenced at once, so the JSON has to parse.
PlanEntry entry_of(const FakeVersion& v, LoaderFit folder = LoaderFit::ModLoader,
                   std::optional<std::string> replaces = std::nullopt) {
  return PlanEntry{*parse_modrinth_version(v.json(), "t"), std::nullopt, std::move(replaces), folder};
}

// The order of the members matters: target is built from dir, so dir must come first. Destruction
// runs the other way round, so the task and the downloader go before the server and the folder
// they use.
struct Fixture {
  TempDir dir;
  FakeCdn cdn;
  ContentTarget target = icon_cache_dir(core::Paths{dir.path()}, "i", "1.20.1", game::Loader::Fabric, std::nullopt);
  core::Downloader downloader = content::testing::quick_downloader();
  core::StartedTask task = core::create_detached_task("install");
};

TEST(RequireHttpsUrl, HttpsOrTheFileHostOfTheEndpoints) {
  Fixture f;
  // Upper-case digits, so that the comparisons below also show the hashes being lowercased.
  const std::string sha1(40, 'A');
  const std::string sha512(128, 'B');
  VersionFile file{.url = "https://cdn.example/a.jar", .filename = "a.jar", .hashes = {sha1, sha512}, .size = 7};
  auto item = require_https_url(file, f.dir / "dest", f.cdn.endpoints);
  ASSERT_TRUE(item) << item.error().to_string();
  EXPECT_EQ(item->urls, std::vector<std::string>{file.url});
  EXPECT_EQ(item->size, 7u);
  ASSERT_TRUE(item->digest);
  EXPECT_EQ(core::digest_hex(*item->digest), std::string(128, 'b'));  // the SHA-512 wins, in any case
  // Taking the hashes away one at a time walks down the choice: SHA-512, then SHA-1, then no
  // digest at all.
  file.hashes.sha512.reset();
  EXPECT_EQ(core::digest_hex(*require_https_url(file, "d", f.cdn.endpoints)->digest), std::string(40, 'a'));
  file.hashes.sha1.reset();
  EXPECT_FALSE(require_https_url(file, "d", f.cdn.endpoints)->digest);

  // Plain http only to a loopback host, and only while the table points the
  // file host at loopback.
  file.url = f.cdn.server.url("/a.jar");
  EXPECT_TRUE(require_https_url(file, "d", f.cdn.endpoints));
  // A second loopback server that the table doesn't name: its URL passes too, since what counts is
  // that both the table's file host and the URL are loopback. The built-in table refuses the very
  // same URL.
  varu::testing::HttpServer elsewhere;
  file.url = elsewhere.url("/a.jar");
  EXPECT_TRUE(require_https_url(file, "d", f.cdn.endpoints));
  EXPECT_FALSE(require_https_url(file, "d", core::Endpoints::builtin()));
  // One URL for each way to fail: plain http to a public host, a scheme not written in lower case,
  // and plain http to a private address that isn't loopback.
  for (const std::string& url : {std::string("http://cdn.modrinth.com/a.jar"), std::string("HTTPS://cdn.example/a.jar"),
                                 std::string("http://10.0.0.1/a.jar")}) {
    file.url = url;
    auto refused = require_https_url(file, "d", f.cdn.endpoints);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(code_of(refused.error()), "content_insecure_url");
    EXPECT_EQ(core::error_detail(refused.error()), url);
    EXPECT_EQ(core::error_user_message(refused.error()), "This file isn't served over a secure connection.");
  }

  // A hash that isn't one is refused.
  file.url = "https://cdn.example/a.jar";
  // In turn: 40 characters that aren't hex, one digit too few, and a good hash behind a space. The
  // space gets past the hex reader and is caught by the check after it. The SHA-512 was reset
  // above, so the SHA-1 alone decides.
  for (const std::string& bad : {std::string(40, 'g'), std::string(39, 'a'), " " + std::string(40, 'a')}) {
    file.hashes.sha1 = bad;
    auto refused = require_https_url(file, "d", f.cdn.endpoints);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(code_of(refused.error()), "invalid_input");
  }
}

TEST(InstallDownloads, FilesFoldersNamesAndJarCopies) {
  Fixture f;
  FakeVersion mod{.id = "MV", .project = "M"};
  // The primary file is listed second, so choosing it shows that the flag beats the order. Its
  // name holds both kinds of slash and a question mark, to show what sanitizing makes of it.
  mod.files = {f.cdn.serve({.filename = "extra.jar", .bytes = "e", .primary = false}),
               f.cdn.serve({.filename = "../../Evil\\Name?.jar", .bytes = "m"})};
  FakeVersion no_primary{.id = "NV", .project = "N"};
  no_primary.files = {f.cdn.serve({.filename = "first.jar", .bytes = "1", .primary = false}),
                      f.cdn.serve({.filename = "second.jar", .bytes = "2", .primary = false})};
  FakeVersion pack{.id = "DV", .project = "D", .loaders = {"datapack"}};
  // Four files, three of which are wanted: the pack itself and the two required resource packs.
  // The optional one must be left out, and res-b.zip has no SHA-1, so it can't get a jar path.
  pack.files = {f.cdn.serve({.filename = "pack.zip", .bytes = "d"}),
                f.cdn.serve({.filename = "res-a.zip", .bytes = "ra", .primary = false, .file_type = "required-resource-pack"}),
                f.cdn.serve({.filename = "opt.zip", .bytes = "o", .primary = false, .file_type = "optional-resource-pack"}),
                f.cdn.serve({.filename = "res-b.zip", .bytes = "rb", .sha1 = false, .primary = false,
                             .file_type = "required-resource-pack"})};
  FakeVersion empty{.id = "EV", .project = "E", .files = nlohmann::json::array()};
  const fs::path decls = declaration_cache_dir(f.target);
  auto got = install_downloads(f.target,
                               {entry_of(mod, LoaderFit::ModLoader, "old-m.jar"), entry_of(no_primary), entry_of(empty),
                                entry_of(pack, LoaderFit::Datapack, "old-pack.zip")},
                               decls, f.cdn.endpoints);
  ASSERT_TRUE(got) << got.error().to_string();
  std::vector<std::string> seen;
  // Each row reads folder/name|replaced file|staged path, with the staged path relative to the
  // instance's meta folder.
  for (const InstallDownload& d : *got)
    seen.push_back(std::string(content_folder_name(d.folder)) + "/" + d.file_name + "|" + d.replaces.value_or("") + "|" +
                   d.staged_path.lexically_relative(f.target.meta_dir).string());
  // Four entries give five rows: one for the mod, one for the version without a primary file, none
  // for the empty version and three for the data pack. In the first name each slash and the
  // question mark became "_", with one more "_" before the leading dots. The old file names stand
  // only in the rows of the entries' own files.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "mods/_.._.._Evil_Name_.jar|old-m.jar|staging/MV-_.._.._Evil_Name_.jar",
                      "mods/first.jar||staging/NV-first.jar",
                      "datapacks/pack.zip|old-pack.zip|staging/DV-pack.zip",
                      "resourcepacks/res-a.zip||staging/DV-res-a.zip",
                      "resourcepacks/res-b.zip||staging/DV-res-b.zip",
                  }));
  const InstallDownload& m = got->front();
  ASSERT_TRUE(m.sha1);
  EXPECT_EQ(m.item.further_paths, std::vector<fs::path>{*declared_jar_path(decls, *m.sha1)});
  EXPECT_TRUE(got->back().item.further_paths.empty());  // no SHA-1, no copy

  // A version id that can't stand in a file name stops the install.
  FakeVersion hostile{.id = "../up", .project = "H"};
  // The good entry comes first, so this shows that the whole call fails instead of returning the
  // downloads gathered so far.
  auto refused = install_downloads(f.target, {entry_of(mod), entry_of(hostile)}, std::nullopt, f.cdn.endpoints);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::InvalidDataError>()) << refused.error().to_string();
  // So does one insecure file among good ones.
  FakeVersion http{.id = "HV", .project = "H"};
  http.files = {{{"url", "http://elsewhere.test/x.jar"}, {"filename", "x.jar"}, {"size", 1}, {"primary", true}}};
  auto insecure = install_downloads(f.target, {entry_of(mod), entry_of(http)}, std::nullopt, f.cdn.endpoints);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(code_of(insecure.error()), "content_insecure_url");
}

TEST(FetchInstallDownloads, WrongBytesFailAndLeftoversAreCheckedAgain) {
  Fixture f;
  // Plans and fetches one file as the version with this id. The download is returned beside the
  // status so that the caller can look at its staged path, which starts with the id.
  const auto fetch = [&](nlohmann::json file, const std::string& id) {
    FakeVersion v{.id = id, .project = "P"};
    v.files = {std::move(file)};
    auto downloads = install_downloads(f.target, {entry_of(v)}, std::nullopt, f.cdn.endpoints);
    EXPECT_TRUE(downloads) << downloads.error().to_string();
    return std::pair{fetch_install_downloads(f.downloader, *downloads, f.task.handle), downloads->front()};
  };
  // A wrong SHA-512, and a wrong SHA-1 on a file that has only a SHA-1.
  auto bad512 = f.cdn.serve({.filename = "a.jar", .bytes = "good"});
  // The server still sends "good" while the metadata now claims the hash of "evil".
  bad512["hashes"]["sha512"] = core::digest_hex(core::digest_of_bytes(core::HashKind::Sha512, "evil"));
  // Without a SHA-512 the SHA-1 becomes the item's digest, so this case proves that the weaker
  // hash is checked as well.
  auto bad1 = f.cdn.serve({.filename = "b.jar", .bytes = "good", .sha512 = false});
  bad1["hashes"]["sha1"] = core::sha1_hex("evil");
  for (auto& [file, id] : {std::pair{bad512, "V1"}, std::pair{bad1, "V2"}}) {
    auto [status, d] = fetch(file, id);
    ASSERT_FALSE(status) << id;
    EXPECT_TRUE(status.error().is<core::HashMismatchError>()) << status.error().to_string();
    EXPECT_FALSE(fs::exists(d.staged_path)) << id;
  }
  // Fetching writes to staging alone; the mods folder is not even created.
  EXPECT_FALSE(fs::exists(f.target.game_dir / "mods"));

  // A leftover of the right size with other bytes is fetched again; one with
  // the right bytes is kept.
  auto good = f.cdn.serve({.filename = "c.jar", .bytes = "right bytes"});
  // Cutting off the server's base URL leaves the path under which it counts requests.
  const std::string path = good["url"].get<std::string>().substr(f.cdn.server.url().size());
  // The leftover must have the exact name the download will get, "V3-c.jar". "wrong bytes" and
  // "right bytes" are both 11 characters long, so size can't tell them apart and only the digest
  // can.
  fs::create_directories(content_staging_dir(f.target));
  { std::ofstream(content_staging_dir(f.target) / "V3-c.jar", std::ios::binary) << "wrong bytes"; }
  auto [status, d] = fetch(good, "V3");
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(TempDir::read(d.staged_path), "right bytes");
  EXPECT_EQ(f.cdn.server.count(path), 1u);
  auto [again, d2] = fetch(good, "V3");
  ASSERT_TRUE(again);
  // Still one request in total: the second fetch found the right bytes in staging and didn't ask
  // the server again.
  EXPECT_EQ(f.cdn.server.count(path), 1u);
  EXPECT_EQ(core::snapshot(*f.task.task).stage->code, "downloading");
}

TEST(FetchInstallDownloads, ACancelDuringTheDownloadsEndsCancelled) {
  Fixture f;
  FakeVersion v{.id = "SLOW", .project = "P"};
  v.files = {f.cdn.serve({.filename = "slow.jar", .bytes = std::string(64 * 1024, 's')})};
  // Replaces the reply for the file served above with a slow one: 64 KiB in chunks of 1 KiB, 50 ms
  // apart, makes 64 chunks and about 3.2 seconds, which leaves time to cancel midway.
  f.cdn.server.route("/files/0", varu::testing::Reply{.body = std::string(64 * 1024, 's'), .chunk_size = 1024,
                                                       .chunk_delay = std::chrono::milliseconds(50)});
  auto downloads = install_downloads(f.target, {entry_of(v)}, std::nullopt, f.cdn.endpoints);
  ASSERT_TRUE(downloads);
  // Waits until the server has seen the request, so the cancel falls into the transfer and not
  // before it.
  std::thread canceller([&] {
    EXPECT_TRUE(f.cdn.server.await_count("/files/0", 1));
    f.task.task->cancellation().cancel();
  });
  const auto status = fetch_install_downloads(f.downloader, *downloads, f.task.handle);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is_cancelled()) << status.error().to_string();
  EXPECT_FALSE(fs::exists(downloads->front().staged_path));
}

// A download the host cuts halfway names the mod's own file, not the name
// it is staged under.
TEST(FetchInstallDownloads, ACutDownloadNamesTheModsFile) {
  Fixture f;
  FakeVersion v{.id = "4b9bc35d", .project = "P"};
  const std::string bytes(200'000, 'j');
  v.files = {f.cdn.serve({.filename = "sodium-0.6.jar", .bytes = bytes})};
  // The connection drops after 50,000 of 200,000 bytes, so the failure is a NetworkError and not a
  // hash mismatch.
  f.cdn.server.route("/files/0", varu::testing::Reply{.body = bytes, .drop_after = 50'000});
  auto downloads = install_downloads(f.target, {entry_of(v)}, std::nullopt, f.cdn.endpoints);
  ASSERT_TRUE(downloads) << downloads.error().to_string();
  // Pins down that the staged name differs from the mod's name; otherwise the last check on the
  // error's file would prove nothing.
  EXPECT_EQ(downloads->front().staged_path.filename(), "4b9bc35d-sodium-0.6.jar");
  const auto status = fetch_install_downloads(f.downloader, *downloads, f.task.handle);
  ASSERT_FALSE(status);
  ASSERT_TRUE(status.error().is<core::NetworkError>()) << status.error().to_string();
  EXPECT_EQ(status.error().get<core::NetworkError>()->file, "sodium-0.6.jar");
  // At least one request, not exactly one, so the test doesn't depend on whether the downloader
  // tries again.
  EXPECT_GE(f.cdn.server.count("/files/0"), 1u);
}

TEST(DeclaredJars, ARemovalIsSkippedWhileTheJarsAreHeld) {
  TempDir dir;
  // The skipped removal is checked through its log message, so this target has to be captured at
  // debug level.
  varu::testing::LogCapture log(dir, "varu_content::content::declared=debug");
  const fs::path decls = dir / "mod-decls";
  dir.write("mod-decls/jars/" + std::string(40, 'a') + ".jar", "jar");
  {
    DeclaredJarsHold reading;
    EXPECT_FALSE(remove_declared_jars(decls));
    EXPECT_TRUE(fs::exists(decls / "jars"));
    EXPECT_EQ(log.count("the declaration jars are in use"), 1u);
    // Moving the hold must not release it: the next removal is refused as well, though the first
    // object has been moved from.
    DeclaredJarsHold moved(std::move(reading));
    EXPECT_FALSE(remove_declared_jars(decls));
  }
  // Both hold objects ended with the block above, so the same call now removes the folder.
  EXPECT_TRUE(remove_declared_jars(decls));
  EXPECT_FALSE(fs::exists(decls / "jars"));
}

}  // namespace
}  // namespace varu::content
