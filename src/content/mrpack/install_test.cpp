/*
 * Runs pack installs against loopback file servers and a fake Modrinth, then looks at the game
 * folder, the task record and the request counts. In most tests `served` publishes a file and
 * gives its index entry, `write_pack` puts the index and the overrides into a pack on disk, and
 * `read_modpack_checked` installs it. The tests with links also compare the folder outside the
 * game folder before and after the install. The last two tests cover the choice of a version and
 * the reuse of a cached pack.
 */
#include "content/mrpack/install.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/modrinth/modrinth_test_support.h"
#include "content/mrpack/link_cases_test_support.h"
#include "content/mrpack/mrpack_test_support.h"
#include "core/command_error.h"
#include "core/util/hash.h"
#include "tests/support/log_capture.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeCdn;
using content::testing::FakeVersion;
using content::testing::pack_file;
using content::testing::pack_index;
using content::testing::serve_versions;
using nlohmann::json;
using varu::testing::MrpackBuilder;
using varu::testing::TempDir;

// The parent folder must already exist, since an `ofstream` makes none. Binary mode keeps the
// bytes as given.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Answers 2^40 bytes (1 TiB) for every path, so the free space of the real disk plays no part in a
// result.
FreeSpace plenty() {
  return [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); };
}

// Each test gets a fresh fixture, and so its own task and game folder path. The game folder isn't
// created here, which lets a test tell whether an install made it.
class PackInstall : public content::testing::CdnInstallTest {
 protected:
  core::StartedTask task = core::create_detached_task("modpack_install");
  fs::path game = dir_ / "game";

  // Serves `bytes` on the file host and gives its `files` entry.
  json served(const std::string& path, const std::string& bytes) {
    // The URL and the route are built from the same path, so the index entry leads to exactly
    // these bytes, and a test can count the requests by that route.
    const std::string url = cdn.server.url("/pack-files/" + path);
    cdn.server.route("/pack-files/" + path, varu::testing::Reply{.body = bytes});
    return pack_file(path, bytes, url);
  }
  fs::path write_pack(const json& index, std::vector<std::pair<std::string, std::string>> entries = {}) {
    MrpackBuilder b;
    b.index(index.dump());
    for (auto& [name, content] : entries) b.file(name, content);
    // Numbered so that several packs written by one test don't overwrite each other.
    const fs::path path = dir_ / ("pack" + std::to_string(packs_++) + ".mrpack");
    b.write(path);
    return path;
  }
  // The last stage set stays in the record after the install has returned, so this tells how far
  // it got; a task that set none gives "".
  std::string stage() const {
    const auto record = core::snapshot(*task.task);
    return record.stage ? record.stage->code : "";
  }
  int packs_ = 0;
};

TEST_F(PackInstall, DownloadsTheFilesThenWritesOverridesAsThePythonReaderSees) {
  json files = json::array({served("mods/a.jar", "alpha"), served("mods/b.jar", "beta")});
  json optional = served("mods/opt.jar", "opt");
  optional["env"] = {{"client", "optional"}};
  files.push_back(optional);
  json left_out = served("mods/skip.jar", "skip");
  left_out["env"] = {{"client", "optional"}};
  files.push_back(left_out);
  json required = served("mods/req.jar", "req");
  files.push_back(required);
  // `config/a.txt` stands in both override folders with different text. The client folder has to
  // win, which the check for "client" below shows.
  const fs::path pack = write_pack(pack_index(files), {{"overrides/config/a.txt", "plain"},
                                                       {"client-overrides/config/a.txt", "client"},
                                                       {"overrides/options.txt", "opts"}});
  // Leaving a file out takes both an optional entry and its name in this set. `skip.jar` has both
  // and must be absent; `opt.jar` is optional but not named, so it is installed.
  InstallOptions options;
  options.leave_out = {"mods/skip.jar", "mods/req.jar"};  // a required file is installed all the same
  const auto got = read_modpack_checked(services, pack, game, task.handle, options, plenty());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(stage(), "applyingOverrides");
  EXPECT_EQ(TempDir::read(game / "mods/a.jar"), "alpha");
  EXPECT_EQ(TempDir::read(game / "mods/opt.jar"), "opt");
  EXPECT_EQ(TempDir::read(game / "mods/req.jar"), "req");
  EXPECT_FALSE(fs::exists(game / "mods/skip.jar"));
  EXPECT_EQ(TempDir::read(game / "config/a.txt"), "client");

  // The Python standard library's reading of the same pack, against ours and against the disk.
  const json peer = content::testing::python_reading(pack);
  ASSERT_TRUE(peer.is_object()) << "the Python reader failed";
  // `got->files` is the pack's list as opened, with `mods/skip.jar` still in it: leaving a file
  // out affects the downloads, not the list. The sizes are asserted first because the loop indexes
  // both lists with one counter.
  ASSERT_EQ(peer["files"].size(), got->files.size());
  for (std::size_t i = 0; i < got->files.size(); ++i) {
    EXPECT_EQ(peer["files"][i]["path"], got->files[i].path);
    EXPECT_EQ(peer["files"][i]["sha512"], *got->files[i].sha512);
  }
  ASSERT_EQ(peer["overrides"].size(), got->overrides.size());
  for (std::size_t i = 0; i < got->overrides.size(); ++i) {
    const std::string path = peer["overrides"][i]["path"];
    EXPECT_EQ(path, got->overrides[i].path);
    EXPECT_EQ(peer["overrides"][i]["sha512"], got->overrides[i].sha512);
    // The digest is taken from the disk as well, so the answer is held against what was really
    // written. For `config/a.txt` that is the client text, which proves that the overwritten entry
    // isn't the one reported.
    EXPECT_EQ(content::testing::sha512_hex(TempDir::read(game / path)), got->overrides[i].sha512);
  }
}

TEST_F(PackInstall, AFileInPlaceWithTheDeclaredSizeIsKeptAndAnotherSizeIsReplaced) {
  fs::create_directories(game / "mods");
  // "SAME!" and "same!" both have five bytes, so the size fits and the old content stays. "much
  // longer" has eleven bytes against five for "other", so that file is downloaded again.
  put(game / "mods/same.jar", "SAME!");
  put(game / "mods/other.jar", "much longer");
  const fs::path pack =
      write_pack(pack_index(json::array({served("mods/same.jar", "same!"), served("mods/other.jar", "other")})));
  ASSERT_TRUE(read_modpack_checked(services, pack, game, task.handle, {}, plenty()));
  EXPECT_EQ(TempDir::read(game / "mods/same.jar"), "SAME!");
  EXPECT_EQ(TempDir::read(game / "mods/other.jar"), "other");
}

TEST_F(PackInstall, NoFilesButOverridesStillDownloadsThenExtracts) {
  // An index without files gives an empty download batch, which has to succeed for the install to
  // reach the overrides.
  const fs::path pack = write_pack(pack_index(), {{"overrides/a.txt", "a"}});
  const auto got = read_modpack_checked(services, pack, game, task.handle, {}, plenty());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->overrides, (std::vector<WrittenOverride>{{"a.txt", content::testing::sha512_hex("a")}}));
}

TEST_F(PackInstall, ForeignHostsAreRefusedBeforeAnyDownloadUnlessAllowed) {
  varu::testing::HttpServer foreign;
  foreign.route("/f.jar", varu::testing::Reply{.body = "foreign"});
  // Another loopback server under another host name plays a host outside the four.
  std::string url = foreign.url("/f.jar");
  // Only the host name changes and the port stays, so the download really works once it is
  // allowed. 9 is the length of the replaced host.
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  json files = json::array({served("mods/a.jar", "alpha"), pack_file("mods/f.jar", "foreign", url)});
  const fs::path pack = write_pack(pack_index(files), {{"overrides/a.txt", "a"}});

  const auto refused = read_modpack_checked(services, pack, game, task.handle, {}, plenty());
  ASSERT_FALSE(refused);
  const core::CommandError e = core::command_error_from_core(refused.error());
  EXPECT_EQ(e.code, "modpack_foreign_hosts");
  EXPECT_EQ(e.message, "This modpack downloads files from localhost.");
  EXPECT_EQ(e.params, (core::Params{{"hosts", "localhost"}}));
  EXPECT_EQ(foreign.count("/f.jar"), 0u);
  // This file lies on an accepted host and is not fetched either: one foreign host refuses the
  // pack as a whole.
  EXPECT_EQ(cdn.server.count("/pack-files/mods/a.jar"), 0u);
  // Creating the game folder is the first thing the install does on disk, so its absence shows
  // that the refusal came earlier.
  EXPECT_FALSE(fs::exists(game));

  for (const InstallOptions& options :
       {InstallOptions{.allow_foreign_hosts = true}, InstallOptions{.from_modrinth = true}}) {
    // Without this, the second round would find the first round's file in place with the right
    // size and keep it, proving nothing about its own option.
    fs::remove_all(game);
    ASSERT_TRUE(read_modpack_checked(services, pack, game, task.handle, options, plenty()));
    EXPECT_EQ(TempDir::read(game / "mods/f.jar"), "foreign");
  }
}

// An override lands at its own name in the game folder whatever link the
// player keeps there: the link is replaced (and named), what it led to
// outside stays as it was, nothing is made outside, and the install goes
// on. A folder on the way that links out (or to a disk not mounted) is not
// written through: that file is left out (and named), the rest installed.
TEST_F(PackInstall, OverridesReplaceEveryKindOfLinkAtTheirNameAndWriteNothingOutside) {
  const fs::path outside = dir_ / "outside";
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> linked;
  for (std::size_t i = 0; i < std::size(content::testing::kLinkCases); ++i) {
    const auto& c = content::testing::kLinkCases[i];
    // The first case lies at the top of the game folder and the others one folder down, so links
    // are replaced at both depths.
    const std::string name = i == 0 ? "options.txt" : "config/link" + std::to_string(i) + ".txt";
    // A case that can't be planted is skipped before either list grows. That keeps `linked[i]` and
    // `entries[i]` on the same file in the checks below; the entries added later lie past the end
    // of `linked`.
    if (!content::testing::make_link_case(c.kind, game / name, outside, "target" + std::to_string(i))) continue;
    entries.push_back({"overrides/" + name, std::string("pack's ") + c.what});
    linked.push_back(name);
  }
  fs::create_directories(outside / "shared");
  fs::create_directory_symlink(outside / "shared", game / "shared");
  entries.push_back({"overrides/shared/x.txt", "through a folder link"});
  // A folder linked to a disk that isn't mounted.
  fs::create_directory_symlink(outside / "unmounted" / "config", game / "gone");
  entries.push_back({"overrides/gone/y.txt", "through a link to nothing"});
  entries.push_back({"overrides/config/plain.txt", "plain"});
  // Taken after the last link is planted and before the install, so that a difference can come
  // from the install alone.
  const auto before = content::testing::tree_snapshot(outside);

  const auto got = read_modpack_checked(services, write_pack(pack_index(), entries), game, task.handle, {}, plenty());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(content::testing::tree_snapshot(outside), before);
  for (std::size_t i = 0; i < linked.size(); ++i) {
    const fs::path at = game / linked[i];
    // `symlink_status` looks at the name itself. Following it would let a link left in place pass
    // whenever it leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at))) << linked[i];
    EXPECT_EQ(TempDir::read(at), entries[i].second) << linked[i];
  }
  EXPECT_EQ(TempDir::read(game / "config/plain.txt"), "plain");
  // The folder links themselves stay: a link is replaced where the file's own name stands, not on
  // the way to it.
  EXPECT_TRUE(fs::is_symlink(game / "shared"));
  EXPECT_TRUE(fs::is_symlink(game / "gone"));
  const core::TaskRecord record = core::snapshot(*task.task);
  // Both lists are compared with their order, which is that of the pack's entries: `shared/x.txt`
  // was added before `gone/y.txt`.
  EXPECT_EQ(record.replaced_links, linked);
  EXPECT_EQ(record.skipped, (std::vector<std::string>{"shared/x.txt", "gone/y.txt"}));
  EXPECT_EQ(core::write_task_record_json(record)["replacedLinks"], nlohmann::ordered_json(linked));
  // The one more is `config/plain.txt`. The two skipped files are not among the written overrides.
  EXPECT_EQ(got->overrides.size(), linked.size() + 1);
}

// One file without a place in the game folder (a file or a link to nothing
// where its folder goes, a link out) is left out, named in the task's
// `skipped` with why in the log; a link inside, absolute too, is followed;
// the rest of the pack installs and nothing outside changes.
TEST_F(PackInstall, AFileWithoutAPlaceIsLeftOutAndNamedAndTheRestInstalled) {
  const auto cases = content::testing::way_cases();
  varu::testing::LogCapture log(dir_, "varu_content=warn");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    // A tree of its own for each case, so that links planted for one don't stand in the way of the
    // next.
    const fs::path at = dir_ / ("case" + std::to_string(i)), here = at / "game", outside = at / "outside";
    fs::create_directories(outside);
    c.plant(here, outside);
    const auto before = content::testing::tree_snapshot(outside);
    auto entries = c.entries;
    // Added last to each case's entries, so it lands only if the install goes on after the files
    // that were left out.
    entries.push_back({"overrides/ok.txt", "the rest"});
    // A task of its own keeps the record's `skipped` to this case's files; the fixture's task
    // would be shared by the whole loop.
    core::StartedTask install = core::create_detached_task("modpack_install");
    std::vector<std::string> warnings;
    for (const std::string& path : c.skipped) warnings.push_back("skipping " + path + ": " + c.warning(here));
    // One log runs through all the cases, so the counts are taken before the install, and each
    // warning must then appear exactly once more.
    std::vector<std::size_t> seen;
    for (const std::string& warning : warnings) seen.push_back(log.count(warning));
    const auto got =
        read_modpack_checked(services, write_pack(pack_index(), entries), here, install.handle, {}, plenty());
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(TempDir::read(here / "ok.txt"), "the rest");
    for (const auto& [path, bytes] : c.landed) EXPECT_EQ(TempDir::read(here / path), bytes) << path;
    EXPECT_EQ(core::snapshot(*install.task).skipped, c.skipped);
    for (std::size_t w = 0; w < warnings.size(); ++w) EXPECT_EQ(log.count(warnings[w]), seen[w] + 1) << log.text();
    EXPECT_EQ(content::testing::tree_snapshot(outside), before);
    // Nothing made where a link to nothing leads.
    EXPECT_FALSE(fs::exists(fs::symlink_status(here / "shared/config")));
  }
}

TEST_F(PackInstall, ADigestMismatchIsTheEnginesErrorAndNoOverrideIsWritten) {
  json bad = served("mods/a.jar", "alpha");
  // The entry still leads to "alpha" and only the declared digest is changed, so the digest alone
  // makes the install fail.
  bad["hashes"]["sha512"] = content::testing::sha512_hex("something else");
  const fs::path pack = write_pack(pack_index(json::array({bad})), {{"overrides/a.txt", "a"}});
  const auto got = read_modpack_checked(services, pack, game, task.handle, {}, plenty());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<core::HashMismatchError>()) << got.error().to_string();
  // The downloads fail before the overrides' turn comes, and the bytes that don't match are not
  // left under the mod's name.
  EXPECT_FALSE(fs::exists(game / "a.txt"));
  EXPECT_FALSE(fs::exists(game / "mods/a.jar"));
}

TEST_F(PackInstall, CancelledDuringTheDownloadsWritesNoOverride) {
  // Cancelled before the install starts, so the result doesn't hang on timing. Opening the pack
  // takes no task and still runs; the cancellation shows at the download stage or in the check
  // right after it.
  task.task->cancellation().cancel();
  const fs::path pack =
      write_pack(pack_index(json::array({served("mods/a.jar", "alpha")})), {{"overrides/a.txt", "a"}});
  const auto got = read_modpack_checked(services, pack, game, task.handle, {}, plenty());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<core::CancelledError>()) << got.error().to_string();
  EXPECT_FALSE(fs::exists(game / "a.txt"));
}

TEST_F(PackInstall, ChoosesStableThenNewestThenFirstListed) {
  const auto version = [](std::string id, std::string type, std::string date, std::string file = "p.mrpack") {
    FakeVersion v{.id = std::move(id), .project = "P", .type = std::move(type), .date = std::move(date)};
    v.files = json::array({json{{"url", "https://cdn.modrinth.com/p"},
                                {"filename", file},
                                {"hashes", json::object()},
                                {"size", 1},
                                {"primary", true}}});
    return v;
  };
  // The primary file is `p.zip` and the `.mrpack` comes second. The main file decides, so the
  // project has no modpack version, however new this one is.
  FakeVersion jar_first = version("JAR", "release", "2030-01-01T00:00:00Z", "p.zip");
  jar_first.files.push_back(json{{"url", "https://cdn.modrinth.com/q"},
                                 {"filename", "q.mrpack"},
                                 {"hashes", json::object()},
                                 {"size", 1},
                                 {"primary", false}});
  // In the rows below, 01:00 at +01:00 is midnight UTC, the same instant as R1's, so R1 stays as
  // the first listed. "yesterday" can't be read as a date and counts as older than 1971, yet its
  // release rank still beats a later beta. "Release" with a capital isn't taken for "release" and
  // ranks behind "alpha", even with the later date.
  const struct {
    std::string name;
    std::vector<FakeVersion> versions;
    std::string chosen;  // empty: modpack_no_version
  } cases[] = {
      {"release beats a newer beta",
       {version("B", "beta", "2024-06-02T00:00:00Z"), version("R", "release", "2023-06-01T00:00:00Z")},
       "R"},
      {"equal instants: first listed",
       {version("R1", "release", "2024-01-01T00:00:00Z"), version("R2", "release", "2024-01-01T01:00:00+01:00")},
       "R1"},
      {"an unreadable date loses to a dated release but beats a beta",
       {version("BAD", "release", "yesterday"), version("BETA", "beta", "2025-01-01T00:00:00Z")},
       "BAD"},
      {"an unreadable date loses to a dated release",
       {version("BAD", "release", "yesterday"), version("OK", "release", "1971-01-01T00:00:00Z")},
       "OK"},
      {"Release ranks below alpha",
       {version("CAP", "Release", "2030-01-01T00:00:00Z"), version("A", "alpha", "2020-01-01T00:00:00Z")},
       "A"},
      {"a primary file that isn't a .mrpack", {jar_first}, ""},
      {"no versions", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one fake server, so each gets its own project and prefixed ids: the first
    // expects "P0R". An answer from another case's list would then show as a wrong id.
    const std::string project = "P" + std::to_string(n++);
    std::vector<FakeVersion> versions = c.versions;
    for (FakeVersion& v : versions) {
      v.project = project;
      v.id = project + v.id;
    }
    serve_versions(fake_, project, versions);
    const auto got = choose_modpack_version(client(), project, std::nullopt);
    if (c.chosen.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(code_of(got.error()), "modpack_no_version") << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
      EXPECT_EQ(got->id, project + c.chosen) << c.name;
    }
  }
}

TEST_F(PackInstall, TheCachedPackIsReusedAndATamperedOneOfTheSameSizeIsFetchedAgain) {
  // The pack is built once and read back, so that the served bytes can be compared with the cached
  // file.
  const std::string pack_bytes = [&] {
    const fs::path built = write_pack(pack_index(), {{"overrides/a.txt", "a"}});
    return TempDir::read(built);
  }();
  FakeCdn::File file{.filename = "pack.mrpack", .bytes = pack_bytes};
  FakeVersion v{.id = "V1", .project = "P"};
  v.files = json::array({cdn.serve(file)});
  serve_versions(fake_, "P", {v});
  const fs::path cache = dir_ / "cache";

  // With an id given, the project's version list isn't asked for, and the cache file is named
  // after the id, not after `pack.mrpack`.
  const auto first = fetch_modpack_file(services, cache, "P", std::string("V1"), task.handle);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->path, cache / "modpacks" / "V1.mrpack");
  EXPECT_EQ(TempDir::read(first->path), pack_bytes);
  EXPECT_EQ(cdn.server.count("/files/0"), 1u);

  ASSERT_TRUE(fetch_modpack_file(services, cache, "P", std::string("V1"), task.handle));
  EXPECT_EQ(cdn.server.count("/files/0"), 1u);  // the cached file is kept

  std::string tampered = pack_bytes;
  // Flipping bits of one byte in the middle changes the content but not the length. A check of the
  // size alone would keep this file; the second request below shows that the digest is compared.
  tampered[tampered.size() / 2] ^= 0x55;
  put(first->path, tampered);
  ASSERT_TRUE(fetch_modpack_file(services, cache, "P", std::string("V1"), task.handle));
  EXPECT_EQ(cdn.server.count("/files/0"), 2u);
  EXPECT_EQ(TempDir::read(first->path), pack_bytes);

  // A version whose main file is a jar is no pack.
  FakeVersion jar{.id = "J1", .project = "P"};
  serve_versions(fake_, "Q", {jar});
  // A given id passes the choice unchecked, so it is the check in `fetch_modpack_file` itself that
  // refuses this version.
  const auto not_a_pack = fetch_modpack_file(services, cache, "Q", std::string("J1"), task.handle);
  ASSERT_FALSE(not_a_pack);
  EXPECT_EQ(code_of(not_a_pack.error()), "modpack_not_a_pack");
}

}  // namespace
}  // namespace varu::content
