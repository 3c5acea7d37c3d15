/*
 * Tests the index checks, the opening of pack files and the decoding of zip entry names. Index
 * tests build a valid JSON index, change or extend it, and pass its text straight to
 * `check_modpack_index`, so they need no archive; tests of `open_modpack` first write a real pack
 * into a temporary folder. Refusals are compared by what the player is shown (code, message,
 * detail), so rewording a message in the checker breaks the tables here.
 */
#include "content/mrpack/open.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "content/mrpack/mrpack_test_support.h"
#include "content/mrpack/pack_archive.h"
#include "core/command_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::pack_file;
using testing::pack_index;
using varu::testing::MrpackBuilder;
using varu::testing::TempDir;

// Its host isn't reported in `foreign_hosts`, so files that use it add nothing to that list.
constexpr const char* kCdn = "https://cdn.modrinth.com/data/x/a.jar";

struct Refusal {
  std::string code, message;
  std::optional<std::string> detail;
};

// Goes through `command_error_from_core` so that the tables compare the converted error and not
// the internal `CoreError`.
Refusal refusal_of(const core::CoreError& e) {
  const core::CommandError c = core::command_error_from_core(e);
  return {c.code, c.message, c.detail};
}

TEST(OpenModpack, RefusesEachBadIndexWithItsCodeMessageAndDetail) {
  // Starts from an index with one acceptable file and applies a single change, so a refusal can
  // only come from that change. The result is text because the checker parses bytes, not a JSON
  // object.
  const auto with = [](auto change) {
    json index = pack_index(json::array({pack_file("mods/a.jar", "a", kCdn)}));
    change(index);
    return index.dump();
  };
  const struct {
    std::string name, index;
    // An empty `detail` here is an expectation too: the refusal must carry none.
    Refusal want;
  } cases[] = {
      {"too new",
       with([](json& i) { i["formatVersion"] = 2; }),
       {"modpack_too_new", "This modpack was made for a newer launcher.", "formatVersion 2"}},
      {"format 0",
       with([](json& i) { i["formatVersion"] = 0; }),
       {"modpack_too_new", "This modpack was made for a newer launcher.", "formatVersion 0"}},
      {"capital M",
       with([](json& i) { i["game"] = "Minecraft"; }),
       {"modpack_invalid", "This modpack isn't for Minecraft.", "game \"Minecraft\""}},
      {"no game",
       with([](json& i) { i.erase("game"); }),
       {"modpack_invalid", "This modpack isn't for Minecraft.", "game \"\""}},
      {"blank minecraft",
       with([](json& i) { i["dependencies"]["minecraft"] = "  "; }),
       {"modpack_invalid", "This modpack doesn't say which Minecraft version it needs.", std::nullopt}},
      {"unsupported",
       with([](json& i) { i["dependencies"]["aaa"] = "1"; }),
       {"modpack_unsupported", "This modpack needs aaa 1, which Varu Launcher doesn't support yet.", std::nullopt}},
      {"two loaders",
       with([](json& i) { i["dependencies"]["neoforge"] = "20.1"; }),
       {"modpack_two_loaders", "This modpack asks for two mod loaders at once.", std::nullopt}},
      {"program",
       with([](json& i) { i["files"][0]["path"] = "mods/tool.EXE"; }),
       {"modpack_has_programs", "This modpack contains programs, which modpacks never need.", "mods/tool.EXE"}},
      {"app bundle, client unsupported",
       with([](json& i) {
         // The file name `info` has no program suffix; the folder part `Tools.App` is what
         // matches, once lowercased. Marking the file as unsupported on the client doesn't help:
         // the program check has to run before such files are dropped. The detail keeps the path's
         // original case.
         i["files"][0]["path"] = "Tools.App/Contents/info";
         i["files"][0]["env"] = {{"client", "unsupported"}};
       }),
       {"modpack_has_programs", "This modpack contains programs, which modpacks never need.",
        "Tools.App/Contents/info"}},
      {"no hash",
       with([](json& i) {
         // Assigning the whole object removes the valid hashes, leaving only `md5`, which doesn't
         // count as a hash.
         i["files"][0]["hashes"] = {{"md5", "x"}};
       }),
       {"modpack_invalid", "This modpack has a file without a hash.", "mods/a.jar"}},
      {"no download",
       with([](json& i) { i["files"][0]["downloads"] = json::array(); }),
       {"modpack_invalid", "This modpack has a file with no download link.", "mods/a.jar"}},
      {"plain http",
       with([](json& i) { i["files"][0]["downloads"] = {"http://cdn.modrinth.com/a.jar"}; }),
       {"modpack_insecure", "This modpack downloads files over an insecure connection.",
        "http://cdn.modrinth.com/a.jar"}},
      {"no host",
       with([](json& i) { i["files"][0]["downloads"] = {"https://"}; }),
       {"modpack_insecure", "This modpack downloads files over an insecure connection.", "https://"}},
  };
  for (const auto& c : cases) {
    // The built-in endpoints are passed explicitly, in place of the default
    // `Endpoints::process()`.
    const auto got = check_modpack_index(c.index, core::Endpoints::builtin());
    ASSERT_FALSE(got) << c.name;
    const Refusal r = refusal_of(got.error());
    EXPECT_EQ(r.code, c.want.code) << c.name;
    EXPECT_EQ(r.message, c.want.message) << c.name;
    EXPECT_EQ(r.detail, c.want.detail) << c.name;
  }
  // The unsupported key travels as params.
  const auto unsupported = check_modpack_index(with([](json& i) { i["dependencies"]["aaa"] = "1"; }));
  // These params let a caller use the loader's key and version without parsing the message.
  EXPECT_EQ(core::error_params(unsupported.error()), (core::Params{{"loader", "aaa"}, {"version", "1"}}));
}

// Covers text that breaks the index's structure, as opposed to readable values that are refused.
// The line between them is fine: a missing `game` is read as empty and refused as not for
// Minecraft, while `"game": null` is a damaged index. Repeated keys are errors as well, so a
// parser that silently keeps the last one would fail here.
TEST(OpenModpack, DamagedIndexesNameTheRecordWithLineAndColumn) {
  const struct {
    std::string index, detail_part;
  } cases[] = {
      {R"({"formatVersion": -1})", "expected u32"},
      {R"({"formatVersion": "1"})", "expected u32"},
      {R"({"game": "minecraft"})", "missing field `formatVersion`"},
      {R"({"formatVersion": 1, "formatVersion": 1})", "duplicate field `formatVersion`"},
      {R"({"formatVersion": 1, "files": [{"hashes": {}}]})", "missing field `path`"},
      {R"({"formatVersion": 1, "files": [{"path": "a", "env": 3}]})", "struct RawEnv"},
      {R"({"formatVersion": 1, "game": null})", "invalid type: null"},
      {R"({"formatVersion": 1, "dependencies": {"minecraft": "1", "minecraft": "2"}})", "duplicate field `minecraft`"},
      {R"({"formatVersion": 1} x)", "trailing characters"},
      {R"([1])", "struct RawIndex"},
  };
  for (const auto& c : cases) {
    const auto got = check_modpack_index(c.index);
    ASSERT_FALSE(got) << c.index;
    const Refusal r = refusal_of(got.error());
    EXPECT_EQ(r.message, "This modpack's index is damaged.") << c.index;
    ASSERT_TRUE(r.detail) << c.index;
    EXPECT_NE(r.detail->find(c.detail_part), std::string::npos) << c.index << ": " << *r.detail;
    // Every sample is a single line of text, so only the column can vary.
    EXPECT_NE(r.detail->find(" at line 1 column "), std::string::npos) << *r.detail;
  }
}

TEST(OpenModpack, ReadsTheIndexByTheFormatsRules) {
  TempDir dir;
  // Must exist before the check runs, since the warning about the repeated path is counted from it
  // at the end.
  varu::testing::LogCapture log(dir, "varu_content::mrpack=warn");
  json files = json::array();
  files.push_back(pack_file("Mods/A.jar", "first", kCdn));
  files.push_back(pack_file("mods\\b.jar", "b", "https://github.com/x/b.jar"));
  json optional = pack_file("mods/opt.jar", "o", "https://evil.example/o.jar");
  optional["env"] = {{"client", "optional"}, {"server", "unsupported"}};
  // Without `fileSize` the file is still accepted and counts as 0 bytes.
  optional.erase("fileSize");
  files.push_back(optional);
  // Being unsupported on the client, it is dropped before the hash and download checks, which
  // would otherwise refuse the whole pack.
  json dropped = json{{"path", "mods/server.jar"}, {"env", {{"client", "unsupported"}}}};  // no hashes, no downloads
  files.push_back(dropped);
  json upper = pack_file("mods/c.jar", "c", "https://sub.github.com/c.jar");
  // Keys are matched by exact case, so `SHA1` is passed over and causes no error, while the value
  // under `sha1` is accepted in capitals and stored in lowercase.
  upper["hashes"] = {{"SHA1", "ignored"}, {"sha1", std::string(40, 'A')}};
  upper["downloads"].push_back("https://evil.example/c2.jar");
  files.push_back(upper);
  files.push_back(pack_file("mods/a.jar", "later", kCdn));  // Mods/A.jar again
  json index = pack_index(files);
  index["summary"] = "  ";
  // Replaces all dependencies, so no loader is left and the result is Vanilla. The leading space
  // is kept in `game_version`: blankness is tested, but the value isn't trimmed.
  index["dependencies"] = {{"minecraft", " 1.20.1"}};
  index["unknownKey"] = {{"anything", nullptr}};

  const auto got = check_modpack_index(index.dump(), core::Endpoints::builtin());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->game_version, " 1.20.1");
  EXPECT_EQ(got->loader, game::Loader::Vanilla);
  EXPECT_FALSE(got->loader_version);
  EXPECT_FALSE(got->summary);
  // Six files are listed: one is dropped as unsupported on the client and two share a path apart
  // from case, which leaves four.
  ASSERT_EQ(got->files.size(), 4u);
  EXPECT_EQ(got->files[0].path, "mods/a.jar");  // the later one, in the first one's place
  EXPECT_EQ(got->files[0].sha1, testing::sha1_hex("later"));
  EXPECT_EQ(got->files[1].path, "mods/b.jar");
  EXPECT_TRUE(got->files[2].optional);
  EXPECT_EQ(got->files[2].size, 0u);
  EXPECT_EQ(got->files[3].sha1, std::string(40, 'a'));
  EXPECT_FALSE(got->files[3].sha512);  // only "sha1" and "sha512" are read
  // In list order: `later` (5), `b` (1), no size given (0), `c` (1). The replaced `first` would
  // add 5 more, so this also shows that its size isn't counted.
  EXPECT_EQ(got->total_bytes, 5u + 1u + 0u + 1u);
  // `evil.example` serves two files but is listed once, and it is found even as the second
  // download of a file. Hosts are matched whole: `github.com` is accepted, its subdomain is not.
  EXPECT_EQ(got->foreign_hosts, (std::vector<std::string>{"evil.example", "sub.github.com"}));
  EXPECT_TRUE(got->overrides.empty());
  EXPECT_EQ(log.count("modpack lists mods/a.jar twice (case-insensitively): keeping the later one"), 1u);

  // Separators are not normalised for the duplicate key; "\" and "/" name two files.
  json two = pack_index(json::array({pack_file("mods\\x.jar", "1", kCdn), pack_file("mods/x.jar", "2", kCdn)}));
  EXPECT_EQ(check_modpack_index(two.dump())->files.size(), 2u);
  // Paths that a program check passes.
  json fine = pack_index(json::array({pack_file("lib/native.so.1", "1", kCdn), pack_file("appdata/x.txt", "2", kCdn)}));
  // `native.so.1` ends in `.1`, not in a program's suffix, and `appdata` merely begins with "app",
  // whereas a part must end in ".app" to be refused.
  EXPECT_TRUE(check_modpack_index(fine.dump()));
}

TEST(OpenModpack, RefusesHostileFilePathsBeforeAnythingElse) {
  // One sample for each rule: climbing out, an absolute path, a drive letter, a name Windows
  // reserves even with an extension, an empty part, and a leading backslash.
  for (const std::string path : {"../x", "/etc/x", "C:/x", "mods/aux.jar", "mods//a.jar", "\\x"}) {
    json index = pack_index(json::array({pack_file(path, "a", kCdn)}));
    const auto got = check_modpack_index(index.dump());
    ASSERT_FALSE(got) << path;
    // In the player's words, the path in the details.
    EXPECT_EQ(core::error_code(got.error()), "modpack_invalid") << path;
    EXPECT_EQ(core::error_user_message(got.error()), "This modpack is damaged.") << path;
    // Only the start is compared, because the reason in the brackets differs from path to path.
    EXPECT_TRUE(core::error_detail(got.error()).value_or("").starts_with("Unsafe path \"" + path + "\" (")) << path;
  }
}

TEST(OpenModpack, ReadsPackFilesAndTellsWhatIsNoPack) {
  TempDir dir;
  const json index = pack_index(json::array({pack_file("mods/a.jar", "a", kCdn)}));
  const std::string curseforge = R"({"manifestType": "minecraftModpack", "minecraft": {}})";
  // `make` writes the file at the path it is given. In the `both` case the pack opens, so a
  // CurseForge manifest matters only when there is no index at the archive's root.
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> message;  // none: opens
  } cases[] = {
      {"text file", [](const fs::path& p) { std::ofstream(p) << "not a zip"; },
       "This file isn't a modpack (not a zip archive)."},
      {"curseforge", [&](const fs::path& p) { MrpackBuilder().file("manifest.json", curseforge).write(p); },
       "CurseForge modpacks can't be opened yet: only Modrinth modpacks (.mrpack) can."},
      {"other manifest",
       [](const fs::path& p) { MrpackBuilder().file("manifest.json", R"({"manifestType": "other"})").write(p); },
       "This file isn't a Modrinth modpack (no modrinth.index.json)."},
      {"broken manifest", [](const fs::path& p) { MrpackBuilder().file("manifest.json", "{").write(p); },
       "This file isn't a Modrinth modpack (no modrinth.index.json)."},
      {"index in a folder",
       [&](const fs::path& p) { MrpackBuilder().file("pack/modrinth.index.json", index.dump()).write(p); },
       "This file isn't a Modrinth modpack (no modrinth.index.json)."},
      {"both",
       [&](const fs::path& p) { MrpackBuilder().index(index.dump()).file("manifest.json", curseforge).write(p); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path pack = dir / (c.name + ".mrpack");
    c.make(pack);
    const auto got = open_modpack(pack, core::Endpoints::builtin());
    if (!c.message) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(core::error_user_message(got.error()), *c.message) << c.name;
    if (c.name == "text file") {
      EXPECT_TRUE(core::error_detail(got.error())) << c.name;
    }
  }
  // A missing file stays an `IoError` with its path, apart from the refusals above, which are
  // about what a file contains.
  const auto missing = open_modpack(dir / "none.mrpack");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::IoError>()->path, dir / "none.mrpack");
}

TEST(OpenModpack, IndexOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
  TempDir dir;
  std::string text = pack_index().dump();
  // JSON allows trailing spaces, so the padded index still parses and its size is the only thing
  // under test. One more space, 33,554,433 bytes, must be refused.
  text.append(kMaxIndexBytes - text.size(), ' ');
  ASSERT_EQ(text.size(), kMaxIndexBytes);
  MrpackBuilder().index(text).write(dir / "limit.mrpack");
  EXPECT_TRUE(open_modpack(dir / "limit.mrpack"));
  MrpackBuilder().index(text + " ").write(dir / "over.mrpack");
  const auto over = open_modpack(dir / "over.mrpack");
  ASSERT_FALSE(over);
  EXPECT_EQ(core::error_user_message(over.error()), "This modpack's index is too large.");
}

TEST(OpenModpack, HundredThousandFilesWithCaseVariantsStayLinear) {
  // Each of the 50,000 pairs is warned about: kept out of the test's output,
  // whose size would otherwise make the run slow.
  TempDir dir;
  // Has to outlive the check below, as the warnings are raised while it runs.
  varu::testing::LogCapture quiet(dir, "error");
  json files = json::array();
  for (int i = 0; i < 100'000; ++i) {
    // Numbers pair up through `i / 2`: 0 gives `mods/m0.jar` and 1 gives `mods/M0.jar`, the same
    // path apart from case. The capital one comes later and wins, so the first result is
    // `mods/M0.jar`, and 50,000 files of one byte remain.
    json f = pack_file((i % 2 ? "mods/M" : "mods/m") + std::to_string(i / 2) + ".jar", "x", kCdn);
    files.push_back(std::move(f));
  }
  const auto got = check_modpack_index(pack_index(std::move(files)).dump());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->files.size(), 50'000u);
  EXPECT_EQ(got->files.front().path, "mods/M0.jar");
  EXPECT_EQ(got->total_bytes, 50'000u);
}

TEST(ZipEntryName, TakesUtf8AndElseCodePage437) {
  EXPECT_EQ(zip_entry_name("overrides/\xC3\xA9t\xC3\xA9.txt"), "overrides/\xC3\xA9t\xC3\xA9.txt");
  // The byte 0x82 can't begin a UTF-8 sequence, so the name as a whole is read as code page 437,
  // one character for each byte: five bytes in, five characters out.
  EXPECT_EQ(zip_entry_name("\x82t\x82\xE1\xFF"), "\xC3\xA9t\xC3\xA9\xC3\x9F\xC2\xA0");
  EXPECT_EQ(zip_entry_name("\x80\xB0\xFE"), "\xC3\x87\xE2\x96\x91\xE2\x96\xA0");
}

}  // namespace
}  // namespace varu::content
