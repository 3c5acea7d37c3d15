/*
 * Exports whole instances against a fake Modrinth and reads the archives back with other programs,
 * then tries the steps alone: dependencies, index text, order of the overrides, placing the
 * archive and choosing its name. The fixture keeps one instance in a temporary directory; put adds
 * game files and known tells the fake which bytes it has, both before run exports. Tests that call
 * place_exported_pack directly hand it an index and overrides, so no lookup takes part and the
 * failure can be set exactly. The test of a killed export starts this same program again as a
 * child process.
 */
#include "content/mrpack/export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "content/content/identify.h"
#include "content/content/index.h"
#include "content/content/store.h"
#include "content/modrinth/modrinth_test_support.h"
#include "content/mrpack/instance_export.h"
#include "content/mrpack/mrpack_test_support.h"
#include "content/mrpack/open.h"
#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "core/util/temp_sweep.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeouts.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::sha1_hex;
using testing::sha512_hex;
using varu::testing::TempDir;

// Filled by position, in the order of the fields of ExportParts. A field added there would
// silently stay false here, and its files would be missing from these tests.
const ExportParts kEverything{true, true, true, true, true, true, true};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A Modrinth version holding one file served at `url`.
std::string served_version(const std::string& id, const std::string& url, const json& hashes) {
  // The size is 1 whatever the file, so the fileSize of 5 and 7 wanted in the index can only have
  // come from the disk.
  return json{{"id", id},
              {"project_id", "proj-" + id},
              {"version_number", "1"},
              {"files", json::array({json{{"url", url}, {"filename", id + ".jar"}, {"hashes", hashes}, {"size", 1}}})}}
      .dump();
}

// Looks at the folder itself and not below it. The temporary names begin with a dot, as in
// .pack.mrpack., and the outputs in these tests do not, so a finished pack isn't counted.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  return out;
}

class Export : public ModrinthTest {
 protected:
  // The paths are set when the fixture is constructed, but the folders are made here. temp_files
  // needs out_dir to exist, as iterating over a missing folder throws.
  void SetUp() override {
    ModrinthTest::SetUp();
    fs::create_directories(game);
    fs::create_directories(meta);
    fs::create_directories(out_dir);
  }
  fs::path put(const std::string& rel, const std::string& bytes) { return dir_.write("inst/minecraft/" + rel, bytes); }
  // Modrinth knows `bytes` (by its SHA-1) as a file at `url`.
  void known(const std::string& id, const std::string& bytes, const std::string& url, json hashes = nullptr) {
    // Without hashes the version describes the bytes correctly. A test passes its own to make
    // Modrinth's record differ from the file on disk.
    if (hashes.is_null()) hashes = {{"sha1", sha1_hex(bytes)}, {"sha512", sha512_hex(bytes)}};
    // Registered under the real SHA-1 of the bytes even when the hashes given say something else,
    // so a file can be found by the lookup and still be refused as a download.
    fake_.add_version(id, served_version(id, url, hashes), {sha1_hex(bytes)});
  }
  core::Result<ExportedPack> run(const ExportSpec& spec, const fs::path& output) {
    return export_modpack(client(), target, spec, output, task.handle);
  }
  // Returned as ordered JSON: the plain kind sorts its keys, and the check of the key order in the
  // index would then prove nothing.
  ojson layout(const fs::path& pack) { return testing::python_peer("zip_layout.py", pack); }
  // Testing makes unzip read each entry through and check its CRC; a status of 0 means it found no
  // error.
  static bool unzip_test_passes(const fs::path& pack) {
    return std::system(("unzip -tqq '" + pack.string() + "' > /dev/null 2>&1").c_str()) == 0;
  }

  // These stand before target because members are initialised in the order they are declared, and
  // target copies game and meta.
  fs::path game = dir_ / "inst" / "minecraft";
  fs::path meta = dir_ / "inst" / ".varu";
  fs::path out_dir = dir_ / "out";
  // A test may change its copy before exporting, as the one that clears the loader version does.
  ContentTarget target{.id = "inst",
                       .game_version = "1.20.1",
                       .game_dir = game,
                       .meta_dir = meta,
                       .loader_version = "0.15.0",
                       .loader = game::Loader::Fabric};
  core::StartedTask task = core::create_detached_task("export");
};

// Which Modrinth files are linked, the index written and the archive as
// Python's zipfile and unzip read it.
TEST_F(Export, LinksTrustedModrinthFilesAndCarriesTheRest) {
  // The digest is in capitals here and in small letters in the wanted index, so it has to be
  // compared without regard to case and written as computed from the file.
  known("A", "alpha", "https://cdn.modrinth.com/data/A/a.jar",
        {{"sha1", upper(sha1_hex("alpha"))}, {"sha512", sha512_hex("alpha")}});
  // This and the next two each differ from a.jar in one thing that keeps them from being linked:
  // b.jar in its host, c.jar in its http scheme, d.jar in a SHA-512 that doesn't match although
  // the SHA-1 does.
  known("B", "bravo", "https://mods.example.net/b.jar");
  known("C", "charlie", "http://cdn.modrinth.com/data/C/c.jar");
  known("D", "delta", "https://cdn.modrinth.com/data/D/d.jar",
        {{"sha1", sha1_hex("delta")}, {"sha512", sha512_hex("not delta")}});
  // Modrinth gives no SHA-512 for this one. The matching SHA-1 is enough to link it, and the
  // SHA-512 in the index is worked out from the file.
  known("F", "foxtrot", "https://github.com/x/f.jar", {{"sha1", sha1_hex("foxtrot")}});
  // e.jar is the one that Modrinth doesn't know at all.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"a", "alpha"}, {"b", "bravo"}, {"c", "charlie"}, {"d", "delta"}, {"e", "echo"}, {"f", "foxtrot"}})
    put("mods/" + name + ".jar", bytes);
  put("config/x.txt", std::string(300'000, 'c'));  // more than one piece
  put("options.txt", "opts");

  const fs::path output = out_dir / "pack.mrpack";
  ASSERT_TRUE(core::write_atomic(output, "an older pack"));
  // The name is trimmed, a blank version becomes 1.0.0 and a blank summary leaves its key out of
  // the index.
  const auto got = run({.name = "  My Pack\t", .version = " ", .summary = "  ", .parts = kEverything}, output);
  ASSERT_TRUE(got) << got.error().to_string();
  // Linked are a.jar and f.jar; included are the other four jars, config/x.txt and options.txt,
  // which makes six.
  EXPECT_EQ(
      *got,
      (ExportedPack{
          .path = output.string(), .linked = 2, .included = 6, .size_bytes = fs::file_size(output), .offline = false}));
  // One request asks about all six jars together; the config file and the options are not among
  // its hashes.
  EXPECT_EQ(fake_.count("/v2/version_files"), 1u);
  EXPECT_EQ(json::parse(fake_.requests("/v2/version_files")[0].body)["hashes"].size(), 6u);

  // Written out in full because the bytes are compared: two spaces of indentation, the files by
  // path and the keys in just this order.
  const std::string expected_index = R"({
  "formatVersion": 1,
  "game": "minecraft",
  "versionId": "1.0.0",
  "name": "My Pack",
  "files": [
    {
      "path": "mods/a.jar",
      "hashes": {
        "sha1": ")" + sha1_hex("alpha") +
                                     R"(",
        "sha512": ")" + sha512_hex("alpha") +
                                     R"("
      },
      "downloads": [
        "https://cdn.modrinth.com/data/A/a.jar"
      ],
      "fileSize": 5
    },
    {
      "path": "mods/f.jar",
      "hashes": {
        "sha1": ")" + sha1_hex("foxtrot") +
                                     R"(",
        "sha512": ")" + sha512_hex("foxtrot") +
                                     R"("
      },
      "downloads": [
        "https://github.com/x/f.jar"
      ],
      "fileSize": 7
    }
  ],
  "dependencies": {
    "fabric-loader": "0.15.0",
    "minecraft": "1.20.1"
  }
})";

  const ojson peer = layout(output);
  ASSERT_TRUE(peer.is_object()) << "the Python reader failed";
  EXPECT_TRUE(peer["bad"].is_null()) << peer["bad"];
  std::vector<std::string> names;
  for (const auto& entry : peer["entries"]) {
    names.push_back(entry["name"]);
    EXPECT_TRUE(entry["deflated"].get<bool>()) << entry["name"];
    // Each entry carries the earliest date a ZIP can hold, so the times of the player's files
    // don't get into the pack.
    EXPECT_EQ(entry["date_time"], (json{1980, 1, 1, 0, 0, 0})) << entry["name"];
    const std::string name = entry["name"];
    if (name.starts_with("overrides/")) {
      // The prefix overrides/ is 10 characters long, and what is left is the path in the game
      // folder. Comparing digests shows that the unpacked bytes are those on disk.
      EXPECT_EQ(entry["sha512"], sha512_hex(TempDir::read(game / name.substr(10)))) << name;
    }
  }
  // The index comes first and the overrides follow sorted by path. The two linked jars are absent,
  // as they must not be carried a second time.
  EXPECT_EQ(names, (std::vector<std::string>{"modrinth.index.json", "overrides/config/x.txt", "overrides/mods/b.jar",
                                             "overrides/mods/c.jar", "overrides/mods/d.jar", "overrides/mods/e.jar",
                                             "overrides/options.txt"}));
  // The index as Python read it, its keys in their order, written the same.
  EXPECT_EQ(peer["index"].dump(2), expected_index);
  // Taken over the raw entry, so it also covers spacing and line ends, which are lost once the
  // index is parsed.
  EXPECT_EQ(peer["entries"][0]["sha512"], sha512_hex(expected_index));
  EXPECT_TRUE(unzip_test_passes(output));

  // The program's own reader must accept what the exporter wrote, and get the same loader version
  // back.
  const auto opened = open_modpack(output);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->files.size(), 2u);
  EXPECT_EQ(opened->loader_version, "0.15.0");
  EXPECT_TRUE(temp_files(out_dir).empty());
}

TEST_F(Export, TheLoaderKeysStandInByteOrder) {
  struct Case {
    game::Loader loader;
    std::string dependencies;
  };
  // The loader's key falls before or after minecraft by its first letter: f comes before m, n and
  // q after it. Vanilla writes no loader key, although the target below has a loader version in
  // that case too.
  const std::vector<Case> cases{
      {game::Loader::Vanilla, R"({"minecraft":"1.21"})"},
      {game::Loader::Fabric, R"({"fabric-loader":"L","minecraft":"1.21"})"},
      {game::Loader::Quilt, R"({"minecraft":"1.21","quilt-loader":"L"})"},
      {game::Loader::NeoForge, R"({"minecraft":"1.21","neoforge":"L"})"},
      {game::Loader::Forge, R"({"forge":"L","minecraft":"1.21"})"},
  };
  for (const Case& c : cases) {
    ContentTarget t{.game_version = "1.21", .loader_version = "L", .loader = c.loader};
    const auto deps = pack_dependencies(t);
    ASSERT_TRUE(deps);
    const auto text = export_index_text({.name = "N", .version = "1", .summary = "S"}, {}, *deps);
    ASSERT_TRUE(text);
    const ojson index = ojson::parse(*text);
    EXPECT_EQ(index["dependencies"].dump(), c.dependencies);
    // With no files the array is still written, empty, and a summary that isn't blank stands
    // between the name and the files.
    EXPECT_EQ(index.dump(),
              R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"N","summary":"S","files":[],)"
              R"("dependencies":)" +
                  c.dependencies + "}");
  }
}

// The whole index of a NeoForge pack with a summary and one download, byte
// for byte: `minecraft` stands before `neoforge`, `sha1` before `sha512`.
TEST_F(Export, TheIndexOfANeoForgePackByteForByte) {
  const ContentTarget t{.game_version = "1.21.1", .loader_version = "21.1.77", .loader = game::Loader::NeoForge};
  const auto deps = pack_dependencies(t);
  ASSERT_TRUE(deps);
  // The values are made up and no such file exists: the text is built from the links alone, and
  // nothing is read or looked up for it.
  const std::vector<ExportLink> links{{.path = "mods/sodium.jar",
                                       .sha1 = "0123456789abcdef0123456789abcdef01234567",
                                       .sha512 = std::string(128, 'e'),
                                       .url = "https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar",
                                       .size = 1048576}};
  // The accented letter is written as it is in UTF-8, not as an escape, while the quotes are
  // escaped as JSON requires.
  const auto text = export_index_text({.name = "Neo", .version = "2.0", .summary = "Über \"quoted\""}, links, *deps);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "formatVersion": 1,
  "game": "minecraft",
  "versionId": "2.0",
  "name": "Neo",
  "summary": "Über \"quoted\"",
  "files": [
    {
      "path": "mods/sodium.jar",
      "hashes": {
        "sha1": "0123456789abcdef0123456789abcdef01234567",
        "sha512": ")" + std::string(128, 'e') +
                       R"("
      },
      "downloads": [
        "https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar"
      ],
      "fileSize": 1048576
    }
  ],
  "dependencies": {
    "minecraft": "1.21.1",
    "neoforge": "21.1.77"
  }
})");
}

// The export's answer, held to the committed bytes.
TEST(ExportedPackJson, WritesTheCommittedBytes) {
  // A filled answer, one with only the default values, and one naming a folder and a file that
  // were left out.
  const std::pair<const char*, ExportedPack> cases[] = {
      {"src/content/mrpack/testdata/exported_pack.json",
       ExportedPack{.path = "/p/Pack 1.0.mrpack", .linked = 3, .included = 2, .size_bytes = 4096, .offline = true}},
      {"src/content/mrpack/testdata/exported_pack_bare.json", ExportedPack{}},
      {"src/content/mrpack/testdata/exported_pack_left_out.json",
       ExportedPack{.path = "/p/Shared.mrpack",
                    .linked = 1,
                    .included = 0,
                    .size_bytes = 900,
                    .offline = false,
                    .left_out = {{"mods", LeftOutKind::Folder}, {"options.txt", LeftOutKind::File}}}},
  };
  for (const auto& [file, pack] : cases) {
    const std::string text = exported_pack_json(pack).dump(2);
    // Text is compared, not parsed JSON, so a renamed key, another order or other spacing fails.
    EXPECT_EQ(core::json::testing::committed_sample(file, text), text) << file;
  }
}

TEST(ExportOverrides, AreSortedByteByByteAndEachPathIsWrittenOnce) {
  // saves/W/b is listed twice with different sources, and the first one listed must win, so
  // sorting may not swap equal paths before the second is dropped. Names that differ only in case
  // are two files. The accented name sorts last because its byte after W is 0xC3, compared as
  // unsigned, and the slash is 0x2F.
  std::vector<OverrideFile> files{{"saves/W/b", "/first-b", 1}, {"Options.txt", "/upper", 1},
                                  {"saves/W/a", "/a", 1},       {"saves/W/b", "/second-b", 2},
                                  {"options.txt", "/lower", 1}, {"saves/W\u00e9", "/accented", 1}};
  order_override_files(files);
  EXPECT_EQ(files, (std::vector<OverrideFile>{{"Options.txt", "/upper", 1},
                                              {"options.txt", "/lower", 1},
                                              {"saves/W/a", "/a", 1},
                                              {"saves/W/b", "/first-b", 1},
                                              {"saves/W\u00e9", "/accented", 1}}));
}

// The launcher records the digests of the content files it identifies; an
// export of the unchanged instance then reads none of them, however often it
// runs, and a file written again since is read again.
TEST_F(Export, AnUnchangedInstanceIsExportedWithoutReadingItsFilesForDigests) {
  put("mods/a.jar", "alpha");
  const fs::path b = put("mods/b.jar", "bravo");
  put("resourcepacks/r.zip", "zip");
  // Collects and hashes as an export does and gives the number of files whose bytes had to be
  // read. The index is loaded from disk on each call, so it sees what the steps in between have
  // recorded.
  const auto files_read = [&] {
    const auto collected = collect_export_files(game, kEverything);
    EXPECT_TRUE(collected);
    std::size_t read = 0;
    export_hash_files(collected->candidates, load_content_index(content_index_path(meta)), nullptr, &read);
    return read;
  };
  // There is no index yet, so all three files are read.
  EXPECT_EQ(files_read(), 3u);
  ASSERT_TRUE(content_identify(target, client(), {ContentFolder::Mods, ContentFolder::ResourcePacks}, {}, nullptr));
  // Run twice to show that an export leaves the recorded digests usable for the next one.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(run({.name = "P", .version = "1", .parts = kEverything}, out_dir / "p.mrpack"));
    EXPECT_EQ(files_read(), 0u) << round;
  }
  // The bytes stay the same and the time moves back, not forward: any difference from the recorded
  // time makes the file be read again, not just a newer one. The other two files still match,
  // which leaves one.
  fs::last_write_time(b, fs::last_write_time(b) - std::chrono::seconds(5));
  EXPECT_EQ(files_read(), 1u);
}

TEST_F(Export, ABlankNameOrAnUnknownLoaderVersionIsRefusedBeforeAnythingIsRead) {
  put("config", "a file where the folder should be: reading it would fail");
  // The loader version is unknown during both exports, so the first also shows that the name is
  // checked before the loader.
  target.loader_version.reset();
  // U+3000 is the ideographic space: a name made of Unicode spaces is as blank as one of ASCII
  // spaces.
  auto r = run({.name = " \u3000", .version = "1", .parts = kEverything}, out_dir / "p.mrpack");
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "export_name_missing");
  EXPECT_EQ(area(r.error())->said.english, "The pack needs a name.");

  // The config folder still can't be read here. Had the collection run first, the error would be
  // the read failure and not this one.
  r = run({.name = "Pack", .version = "1", .parts = kEverything}, out_dir / "p.mrpack");
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "export_loader_unknown");
  EXPECT_EQ(area(r.error())->said.english,
            "Play this instance once before exporting it: its Fabric version isn't known yet.");
  // The loader's name is also given apart from the English sentence, as a parameter.
  EXPECT_EQ(area(r.error())->said.params, (core::Params{{"loader", "Fabric"}}));
  EXPECT_TRUE(fs::is_empty(out_dir));
}

TEST_F(Export, ModrinthDownPutsEveryFileInThePack) {
  varu::testing::LogCapture log(dir_, "varu_content::mrpack=warn");
  // Known under a link that is accepted elsewhere in these tests, so the failed lookup is the only
  // reason the jar is carried.
  known("A", "alpha", "https://cdn.modrinth.com/data/A/a.jar");
  put("mods/a.jar", "alpha");
  put("resourcepacks/r.zip", "zip");
  fake_.route("/v2/version_files", {varu::testing::Reply{.status = 403, .body = "{}"}});
  const auto got = run({.name = "P", .version = "1", .parts = kEverything}, out_dir / "p.mrpack");
  // A lookup that fails costs the links but not the export; offline is what tells the caller.
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->linked, 0u);
  EXPECT_EQ(got->included, 2u);
  EXPECT_TRUE(got->offline);
  EXPECT_EQ(log.count("export: Modrinth lookup failed, every file goes in the pack: "), 1u) << log.text();
  const ojson peer = layout(out_dir / "p.mrpack");
  EXPECT_EQ(peer["index"]["files"], json::array());
  // The index and the two carried files.
  EXPECT_EQ(peer["entries"].size(), 3u);
}

// A `mods` shared with other instances through a link out of the game
// folder: the pack goes without it, and the answer names it after the keys
// it always had.
TEST_F(Export, ALinkedModsFolderIsLeftOutAndTheAnswerSaysSo) {
  dir_.write("shared/mods/a.jar", "alpha");
  // Set-up makes no mods folder, so the name is free for the link.
  fs::create_directory_symlink(dir_ / "shared/mods", game / "mods");
  put("options.txt", "opts");
  const fs::path output = out_dir / "p.mrpack";
  const auto got = run({.name = "P", .version = "1", .parts = kEverything}, output);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->linked, 0u);
  // This is options.txt alone. The shared jar is in neither count.
  EXPECT_EQ(got->included, 1u);
  EXPECT_EQ(got->left_out, (std::vector<LeftOutLink>{{"mods", LeftOutKind::Folder}}));
  // Whole text again, to hold the order of the keys, with leftOut last. The path goes through the
  // JSON writer so that it is escaped in the same way on both sides.
  EXPECT_EQ(exported_pack_json(*got).dump(), R"({"path":)" + ojson(output.string()).dump() +
                                                 R"(,"linked":0,"included":1,"sizeBytes":)" +
                                                 std::to_string(fs::file_size(output)) +
                                                 R"(,"offline":false,"leftOut":[{"path":"mods","kind":"folder"}]})");
  const ojson peer = layout(output);
  // Must stop the test when it fails, since reading past the end of a constant JSON array is
  // undefined.
  ASSERT_EQ(peer["entries"].size(), 2u);
  EXPECT_EQ(peer["entries"][1]["name"], "overrides/options.txt");
}

// Nothing chosen: Modrinth isn't asked and the pack is the index alone.
TEST_F(Export, APackWithoutFilesHoldsOnlyItsIndex) {
  // There is a jar that could go in, so the empty pack comes from the choice of parts and not from
  // an empty instance.
  put("mods/a.jar", "alpha");
  const auto got = run({.name = "P", .version = "1", .parts = {}}, out_dir / "p.mrpack");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->linked, 0u);
  EXPECT_EQ(got->included, 0u);
  // Not having asked Modrinth doesn't count as having failed to reach it.
  EXPECT_FALSE(got->offline);
  EXPECT_EQ(fake_.total_requests(), 0u);
  const ojson peer = layout(out_dir / "p.mrpack");
  ASSERT_EQ(peer["entries"].size(), 1u);
  EXPECT_EQ(peer["entries"][0]["name"], "modrinth.index.json");
  EXPECT_TRUE(unzip_test_passes(out_dir / "p.mrpack"));
}

// The index's digests stand for files whose size and time it recorded: an
// unchanged instance is exported without reading its mods again.
TEST_F(Export, DigestsTheIndexRecordedAreUsedWhileTheFileIsUnchanged) {
  const fs::path jar = put("mods/a.jar", "alpha");
  // Read from the file after writing it, since the recorded size and time must both equal those on
  // disk for the digest to be used.
  const auto stamp = file_size_mtime(jar);
  ASSERT_TRUE(stamp);
  // Forty sevens are not the SHA-1 of the file. Finding them in the request proves that the
  // recorded digest was sent and the jar not hashed.
  const std::string recorded(40, '7');
  Index index;
  index.files["mods/a.jar"] =
      IndexEntry{.size = stamp->size, .mtime_ns = stamp->mtime_ns, .sha1 = recorded, .sha512 = std::string(128, '7')};
  // Has to be on disk in the instance's own metadata folder before the export, which loads the
  // index from there.
  ASSERT_TRUE(write_content_index(index, content_index_path(meta)));
  ASSERT_TRUE(run({.name = "P", .version = "1", .parts = kEverything}, out_dir / "p.mrpack"));
  ASSERT_EQ(fake_.count("/v2/version_files"), 1u);
  EXPECT_EQ(json::parse(fake_.requests("/v2/version_files")[0].body)["hashes"], (json{recorded}));
}

// A file gone since it was listed, and a file already at the output path:
// the error names the file, the old pack stays and no temporary file is left.
TEST_F(Export, AFailedWriteKeepsTheOldPack) {
  const fs::path output = out_dir / "p.mrpack";
  ASSERT_TRUE(core::write_atomic(output, "old pack"));
  // The first file exists and the second was never made, so the failure comes when the archive has
  // already been begun and there is something to clean up.
  const std::vector<OverrideFile> overrides{{"options.txt", put("options.txt", "opts"), 4},
                                            {"servers.dat", game / "servers.dat", 10}};
  const auto r = place_exported_pack(output, "{}", overrides, task.handle, 0, false);
  ASSERT_FALSE(r);
  const auto* io = r.error().get<core::IoError>();
  ASSERT_NE(io, nullptr) << r.error().to_string();
  EXPECT_EQ(io->path, game / "servers.dat");
  EXPECT_EQ(TempDir::read(output), "old pack");
  EXPECT_EQ(temp_files(out_dir), std::vector<std::string>{});

  // An index the pack reader refuses: its error, and the same.
  const auto refused = place_exported_pack(output, "[]", {}, task.handle, 0, false);
  // An empty array is valid JSON but no pack index. The archive is checked with the reader before
  // it takes the output's place, which is why the old pack survives this too.
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "modpack_invalid") << refused.error().to_string();
  EXPECT_EQ(TempDir::read(output), "old pack");
  EXPECT_EQ(temp_files(out_dir), std::vector<std::string>{});
}

// Outputs the system refuses to write, as root too: the archive can't be
// begun (its folder is a file), its writer can't make its own temporary
// file (/proc takes no new files), or the finished pack can't be renamed
// there (a folder stands at the path). Each error names the output the
// player chose, not the temporary file, as a write that failed with the
// system's reason, and nothing is left beside it.
TEST_F(Export, AnOutputThatCantBeWrittenIsNamedAsAFailedWrite) {
  const fs::path file = dir_.write("a-file", "x");
  const fs::path taken = out_dir / "taken.mrpack";
  // Writing a file below it makes the output path a folder that isn't empty, which a rename can't
  // replace.
  dir_.write("out/taken.mrpack/kept", "x");
  struct Case {
    fs::path output;
    fs::path folder;                    // where a temporary file would be left
    std::optional<std::string> reason;  // the system's words, where they don't depend on the user
  };
  // An empty folder field means that there is nowhere to look for leftovers. The system's reason
  // is fixed only for the first and the last output.
  const Case cases[] = {
      {file / "p.mrpack", fs::path(), "not a directory"},
      {fs::path("/proc") / ("varu-export-" + std::to_string(::getpid()) + ".mrpack"), fs::path(), std::nullopt},
      {taken, out_dir, "is a directory"},
  };
  // This index must be a valid one: the last case gets as far as the rename only if the finished
  // pack passes the reader.
  const auto index = export_index_text({.name = "P", .version = "1"}, {}, *pack_dependencies(target));
  ASSERT_TRUE(index);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.string());
    const auto r = place_exported_pack(c.output, *index, {}, task.handle, 0, false);
    ASSERT_FALSE(r);
    const core::CoreError& e = r.error();
    EXPECT_EQ(core::error_code(e), "export_write_failed") << e.to_string();
    const core::Params params = core::error_params(e);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0], (core::Param{"path", c.output.string()}));
    EXPECT_EQ(params[1].name, "reason");
    // Taken from the error before it is used, so the sentence below can also be checked where the
    // reason isn't known beforehand.
    const std::string reason = std::get<std::string>(params[1].value);
    if (c.reason) {
      EXPECT_EQ(reason, *c.reason);
    }
    EXPECT_EQ(core::error_user_message(e), c.output.string() + " couldn't be written: " + reason + ".");
    const std::string detail = core::error_detail(e).value_or("");
    EXPECT_TRUE(detail.starts_with(c.output.string() + ": ")) << detail;
    // The first would give away a temporary name the player never chose, the second would report a
    // failed write as a failed read.
    for (const char* wrong : {".tmp", "Read error"}) {
      EXPECT_EQ(detail.find(wrong), std::string::npos) << detail;
    }
    if (!c.folder.empty()) {
      EXPECT_EQ(temp_files(c.folder), std::vector<std::string>{});
    }
  }
  // The folder that stood in the way is left with what was in it.
  EXPECT_EQ(TempDir::read(taken / "kept"), "x");
}

// A cancel seen before the first override entry: nothing at the path changes.
TEST_F(Export, ACancelBeforeTheOverridesLeavesThePathAsItWas) {
  const fs::path output = out_dir / "p.mrpack";
  ASSERT_TRUE(core::write_atomic(output, "old pack"));
  // Cancelled before the call, so the outcome doesn't depend on timing.
  task.handle.cancellation().cancel();
  const auto r = place_exported_pack(output, R"({"formatVersion":1})", {{"options.txt", put("options.txt", "o"), 1}},
                                     task.handle, 0, false);
  ASSERT_FALSE(r);
  // A cancel comes back as its own kind of error, so a caller can tell it from a write that
  // failed.
  EXPECT_TRUE(r.error().is<core::CancelledError>()) << r.error().to_string();
  EXPECT_EQ(TempDir::read(output), "old pack");
  EXPECT_EQ(temp_files(out_dir), std::vector<std::string>{});
}

// A pack written over one the player narrowed keeps its mode, as the ZIP
// writer's own temporary is made no wider than ours; a new one follows the
// umask.
TEST_F(Export, AReplacedPackKeepsItsMode) {
  // The umask belongs to the whole process. The destructor puts the old one back even when an
  // ASSERT leaves the test early, so later tests aren't affected.
  struct UmaskScope {
    mode_t old = ::umask(022);
    ~UmaskScope() { ::umask(old); }
  } scope;
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    return st.st_mode & 07777;
  };
  const fs::path narrowed = out_dir / "mine.mrpack";
  ASSERT_TRUE(core::write_atomic(narrowed, "old pack"));
  // Set after the write, so that the mode is narrower than the umask alone would give.
  ASSERT_EQ(::chmod(narrowed.c_str(), 0600), 0);
  const std::vector<OverrideFile> overrides{{"options.txt", put("options.txt", "opts"), 4}};
  // A complete index, because both packs must pass the reader before they are put in place.
  constexpr std::string_view kIndex =
      R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"N","files":[],"dependencies":{"minecraft":"1.21.1"}})";
  auto r = place_exported_pack(narrowed, kIndex, overrides, task.handle, 0, false);
  ASSERT_TRUE(r) << r.error().to_string();
  // Shows that the file was really replaced; an export that did nothing would keep the mode as
  // well.
  EXPECT_NE(TempDir::read(narrowed), "old pack");
  EXPECT_EQ(mode_of(narrowed), 0600u);

  const fs::path fresh = out_dir / "new.mrpack";
  r = place_exported_pack(fresh, kIndex, overrides, task.handle, 0, false);
  ASSERT_TRUE(r) << r.error().to_string();
  // A new file asks for 0666, and the umask of 022 takes the write bit from group and others,
  // which gives 0644.
  EXPECT_EQ(mode_of(fresh), 0644u);
  EXPECT_EQ(temp_files(out_dir), std::vector<std::string>{});
}

// The child of the test below: writes a pack whose one override is 64 MiB
// that don't compress, long enough to be killed while it writes.
TEST(ExportKilledInner, WritesUntilKilled) {
  const char* root = std::getenv("VARU_EXPORT_KILL_ROOT");
  // An ordinary run of the tests has no such variable, so this one does something only in the
  // child that sets it.
  if (root == nullptr) GTEST_SKIP() << "run by ExportKilled";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent has already made big.bin and out in here. The death signal set just above makes the
  // kernel kill this child if the parent dies first, so it can't go on writing alone.
  const fs::path dir(root);
  const core::StartedTask task = core::create_detached_task("export");
  (void)place_exported_pack(dir / "out/pack.mrpack", R"({"formatVersion":1})",
                            {{"big.bin", dir / "big.bin", fs::file_size(dir / "big.bin")}}, task.handle, 0, false,
                            core::Paths{.root = dir / "data"}.cache_dir() / core::kTempMarksFolder);
}

// An export killed while it writes (a real child process, killed once its
// temporary file appears beside the output): the next start's sweep of the
// data folder removes what it left there, and its mark.
TEST(ExportKilled, TheStartUpSweepRemovesTheTemporaryFilesBesideTheOutput) {
  TempDir dir;
  fs::create_directories(dir / "out");
  {
    // A fixed seed gives the same bytes in each run, and random bytes hardly shrink when deflated,
    // so the writing takes its time.
    std::mt19937_64 random(138);
    // 8 << 20 is 8,388,608 words of 8 bytes each, which is 64 MiB.
    std::vector<std::uint64_t> bytes(8u << 20);
    for (std::uint64_t& word : bytes) word = random();
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the child starts.
    std::ofstream(dir / "big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() * 8));
  }
  // Set up before the fork, so that no file the child creates can be missed. It is closed on exec,
  // so the child doesn't keep it.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (dir / "out").c_str(), IN_CREATE), 0);
  // Looked up before the fork, which leaves the child only the variable to set and the program to
  // start.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("VARU_EXPORT_KILL_ROOT", dir.path().c_str(), 1);
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=ExportKilledInner.WritesUntilKilled", nullptr);
    ::_exit(127);
  }
  // The ZIP writer's own temporary, "{temporary name}.{random}", is made
  // once the archive is being written.
  bool writing = false;
  const auto deadline = std::chrono::steady_clock::now() + varu::testing::timeouts::process();
  // The events are read in place through a cast, so the buffer needs the alignment of the event
  // structure.
  alignas(inotify_event) char buffer[4096];
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    pollfd p{.fd = watch, .events = POLLIN, .revents = 0};
    // Waits at most 100 ms at a time so that the deadline is looked at regularly; a timeout or an
    // interrupted wait just goes round again.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    // One read can return several events, and each has its own length.
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The length is 0 when an event carries no name, and the name field must not be read then.
      const std::string name = event->len ? event->name : "";
      // The dot after tmp tells the two temporary files apart: a name that ends in .tmp doesn't
      // match, while the ZIP writer's, with its random ending, does.
      if (name.starts_with(".pack.mrpack.") && name.find(".tmp.") != std::string::npos) writing = true;
      // The length counts the padding after the name, so this lands exactly on the next event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(writing);
  // A child that ended by itself, because it had finished or with 127 because it couldn't be
  // started, fails here: the files would not be those of a killed export.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Without a leftover, the empty folder after the sweep would prove nothing.
  ASSERT_FALSE(temp_files(dir / "out").empty());
  // The same root the child used, so the sweep looks for the mark where the child left it.
  const core::Paths paths{.root = dir / "data"};
  const fs::path marks = paths.cache_dir() / core::kTempMarksFolder;
  ASSERT_EQ(std::distance(fs::directory_iterator(marks), fs::directory_iterator()), 1);

  core::sweep_data_folder_temps(paths, {});  // the marks go whatever the layout
  // The out folder lies beside the data folder and not in it, so the sweep has only the mark to
  // lead it there.
  EXPECT_EQ(temp_files(dir / "out"), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(marks));
}

TEST(ExportDestination, KeepsAnMrpackNameAndAppendsTheExtensionOtherwise) {
  // The extension is recognised in any case and left as typed; otherwise it is added to the end
  // and replaces nothing, so Pack.v1.2 keeps its .2. A name that is only .mrpack has no extension
  // by the rules of std::filesystem and gets one. After a closing slash the file name is empty,
  // and for two dots the text is simply added, which gives three dots before mrpack.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/out/Pack.mrpack", "/out/Pack.mrpack"},
      {"/out/Pack.MRPACK", "/out/Pack.MRPACK"},
      {"/out/Pack.MrPack", "/out/Pack.MrPack"},
      {"/out/Pack.zip", "/out/Pack.zip.mrpack"},
      {"/out/Pack", "/out/Pack.mrpack"},
      {"/out/.mrpack", "/out/.mrpack.mrpack"},
      {"/out/pack.mrpack/", "/out/pack.mrpack/.mrpack"},
      {"/out/..", "/out/...mrpack"},
      {"Pack.v1.2", "Pack.v1.2.mrpack"},
  };
  // Compares the paths as text, so none of these folders has to exist.
  for (const auto& [given, wanted] : cases) EXPECT_EQ(export_destination(given), fs::path(wanted)) << given;
}

}  // namespace
}  // namespace varu::content
