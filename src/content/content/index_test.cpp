/*
 * Holds the index to exact bytes on save and to a fixed outcome for each kind of input on load.
 * Most tests write a small JSON text into a temporary folder, load it, and look at the entries,
 * the mark and the log, or save again and compare the text. The set-aside tests follow one index
 * through load and save, because the mark passes from one to the other in memory. A change to
 * field order, to what is left out or to how null is read shows up here as a text or count that
 * differs.
 */
#include "content/content/index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/sample_file_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::LogCapture;
using varu::testing::TempDir;

// A file written by the index itself, every member present once.
constexpr std::string_view kFull =
    R"j({"format":1,"files":{"mods/a.jar":{"size":10,"mtimeNs":20,"meta":{"name":"A","version":"1.0",)j"
    R"j("authors":["Ann","Bob"],"description":"d","modIds":["a","b"],"formats":["fabric","mods_toml"],)j"
    R"j("minecraftPredicates":[">=1.20"],"minecraftRange":"[1.20,)","icon":"ff.png"},"sha1":"s1","sha512":"s5",)j"
    R"j("modrinth":{"projectId":"P","versionId":"V","slug":"a","title":"A mod","versionNumber":"1.0",)j"
    R"j("versionType":"release","datePublished":"2024-01-01T00:00:00Z","incompatible":[{"version_id":null,)j"
    R"j("project_id":"X","file_name":null,"dependency_type":"incompatible"}]},"missedAt":5,)j"
    R"j("update":{"checkedAt":7,"available":{"versionId":"W","versionNumber":"2.0"}},"replaced":"a0.jar.old",)j"
    R"j("declared":{"family":"quilt","declared":{"mods":[{"id":"a","version":"1.0"},{"id":"b"}],)j"
    R"j("depends":[{"id":"c","versions":[">=1"]}],"breaks":[{"id":"d"}]},"format":2}},)j"
    R"j("mods/b.jar":{"size":0,"mtimeNs":0,"meta":{}},"resourcepacks/R.zip":{"size":3,"mtimeNs":4}}})j";

// Saves through the real writer, so the index passed in comes back with format 1 and no mark,
// hence the non-const reference. It writes to "out.json", which leaves a loaded "content.json" as
// it was.
std::string save_text(Index& index, const TempDir& dir) {
  const fs::path p = dir / "out.json";
  EXPECT_TRUE(write_content_index(index, p));
  return TempDir::read(p);
}

TEST(ContentIndex, OwnFileRoundTripsByteForByte) {
  TempDir dir;
  const fs::path p = dir.write("content.json", kFull);
  Index index = load_content_index(p);
  // Asserted rather than expected: if the load gave an empty index, the `at` below would throw and
  // hide the reason.
  ASSERT_EQ(index.format, 1u);
  ASSERT_EQ(index.files.size(), 3u);
  const IndexEntry& a = index.files.at("mods/a.jar");
  EXPECT_EQ(a.meta->formats, (std::vector{MetaFormat::Fabric, MetaFormat::ModsToml}));
  // Quilt rather than Fabric, the member's default, so a reader that never set the family would
  // fail here.
  EXPECT_EQ(a.declared->family, LoaderFamily::Quilt);
  EXPECT_EQ(a.modrinth->incompatible.at(0).project_id, "X");
  EXPECT_FALSE(index.set_aside_on_save);
  // Needs more than equal values: the order of members, the nulls inside the incompatible record,
  // and the difference between "mods/b.jar" with "meta":{} and "resourcepacks/R.zip" with no
  // "meta" must all survive.
  EXPECT_EQ(save_text(index, dir), kFull);
}

TEST(ContentIndex, EmptyIndexAndSparseEntries) {
  TempDir dir;
  Index empty;
  EXPECT_EQ(save_text(empty, dir), R"({"format":1,"files":{}})");
  // The save changes the caller's index too: it started at 0.
  EXPECT_EQ(empty.format, 1u);

  Index index;
  index.files["mods/x.jar"] = IndexEntry{.size = 1, .mtime_ns = 2};
  // Metadata that is present but empty, which must come out as "meta":{} and not vanish.
  index.files["mods/y.jar"] = IndexEntry{.meta = FileMeta{}};
  IndexEntry z;
  // Empty declarations still write "mods":[], while the other lists are left out, as the expected
  // text shows.
  z.declared = DeclaredFor{.family = LoaderFamily::Fabric, .declared = {}, .format = 2};
  index.files["mods/z.jar"] = z;
  // Keys sort by bytes: capitals first, a prefix before what extends it.
  index.files["mods/Z.jar"] = {};
  index.files["mods/x.jar.disabled"] = {};
  // "mods/Z.jar" was added fourth but comes first, as 'Z' sorts before 'x' in bytes. The two
  // entries made from {} show that size and time are written even when 0.
  EXPECT_EQ(save_text(index, dir),
            R"({"format":1,"files":{"mods/Z.jar":{"size":0,"mtimeNs":0},"mods/x.jar":{"size":1,"mtimeNs":2},)"
            R"("mods/x.jar.disabled":{"size":0,"mtimeNs":0},"mods/y.jar":{"size":0,"mtimeNs":0,"meta":{}},)"
            R"("mods/z.jar":{"size":0,"mtimeNs":0,"declared":{"family":"fabric","declared":{"mods":[]},"format":2}}}})");
}

// One input text with its expected outcome. `name` becomes the suffix of the test's name, so it
// must be unique and made of letters and digits. `warned` and `marked` are separate because
// another layout number marks the index without a warning.
struct LoadCase {
  std::string name;
  std::string text;
  std::size_t entries;  // after loading
  bool warned;
  bool marked;
};

class ContentIndexLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ContentIndexLoad, GivesTheIndexOrAnEmptyOne) {
  const LoadCase& c = GetParam();
  TempDir dir;
  // Made before the load so that the warning is caught. The filter names the front part of the
  // index's log target, "varu_content::content::index".
  LogCapture log(dir, "varu_content=warn");
  const fs::path p = dir.write("content.json", c.text);
  const Index index = load_content_index(p);
  EXPECT_EQ(index.files.size(), c.entries);
  // Counts exactly one warning, so a load that logged the same failure twice would fail; the
  // captured log is printed with a mismatch.
  EXPECT_EQ(log.count("ignoring the content index"), c.warned ? 1u : 0u) << log.text();
  EXPECT_EQ(index.set_aside_on_save, c.marked);
}

// A valid entry, so that the cases using it are turned away for their layout number alone. A
// std::string, because the cases join it to literals with +.
const std::string kEntry = R"({"size":1,"mtimeNs":2})";

// The first two cases are quiet but marked, as only the layout number is wrong. The damaged ones
// expect 0 entries: one bad member empties the whole index. Pairs show where the lines run: null
// fails for `size` but passes for `sha1`; an array passes for `available` but fails for `update`;
// an unknown member is ignored but a repeated one is damage.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentIndexLoad,
    ::testing::Values(
        LoadCase{"Format2", R"({"format":2,"files":{"mods/a.jar":)" + kEntry + "}}", 0, false, true},
        LoadCase{"NoFormat", R"({"files":{"mods/a.jar":)" + kEntry + "}}", 0, false, true},
        LoadCase{"UnknownFormatName", R"({"format":1,"files":{"mods/a.jar":{"meta":{"formats":["rift"]}}}})", 0, true,
                 true},
        LoadCase{"NegativeSize", R"({"format":1,"files":{"mods/a.jar":{"size":-1}}})", 0, true, true},
        LoadCase{"FractionalTime", R"({"format":1,"files":{"mods/a.jar":{"mtimeNs":1.5}}})", 0, true, true},
        LoadCase{"NullSize", R"({"format":1,"files":{"mods/a.jar":{"size":null}}})", 0, true, true},
        LoadCase{"NullAuthors", R"({"format":1,"files":{"mods/a.jar":{"meta":{"authors":null}}}})", 0, true, true},
        LoadCase{"NullProjectId", R"({"format":1,"files":{"mods/a.jar":{"modrinth":{"projectId":null}}}})", 0, true,
                 true},
        LoadCase{"RepeatedMember", R"({"format":1,"files":{"mods/a.jar":{"size":1,"size":2}}})", 0, true, true},
        LoadCase{"RepeatedTopMember", R"({"format":1,"format":1,"files":{}})", 0, true, true},
        LoadCase{"TrailingText", R"({"format":1,"files":{}} x)", 0, true, true},
        LoadCase{"NotJson", "{", 0, true, true},
        LoadCase{"UnknownMembers", R"({"format":1,"extra":[1],"files":{"mods/a.jar":{"size":1,"new":{}}}})", 1, false,
                 false},
        LoadCase{"UpdateRefNull", R"({"format":1,"files":{"mods/a.jar":{"update":{"available":null}}}})", 1, false,
                 false},
        LoadCase{"UpdateRefArray", R"({"format":1,"files":{"mods/a.jar":{"update":{"available":["W","2.0"]}}}})", 1,
                 false, false},
        LoadCase{"UpdateRefRepeatedKey",
                 R"({"format":1,"files":{"mods/a.jar":{"update":{"available":)"
                 R"({"versionId":"W","versionId":"X","versionNumber":"2.0"}}}}})",
                 0, true, true},
        LoadCase{"UpdateRefWithoutNumber",
                 R"({"format":1,"files":{"mods/a.jar":{"update":{"available":{"versionId":"W"}}}}})", 0, true, true},
        LoadCase{"UpdateRefText", R"({"format":1,"files":{"mods/a.jar":{"update":{"available":"W"}}}})", 0, true, true},
        LoadCase{"CheckedUpdateArray", R"({"format":1,"files":{"mods/a.jar":{"update":[7,null]}}})", 0, true, true},
        LoadCase{"NullSingleValues",
                 R"({"format":1,"files":{"mods/a.jar":{"missedAt":null,"sha1":null,"modrinth":null,"meta":null}}})", 1,
                 false, false}),
    [](const auto& info) { return info.param.name; });

// The table above only counts entries, so it wouldn't notice the two texts swapped; this test
// checks which one lands where.
TEST(ContentIndex, AnUpdateRefArrayReadsAsItsTwoTexts) {
  TempDir dir;
  const fs::path p =
      dir.write("content.json", R"({"format":1,"files":{"mods/a.jar":{"update":{"available":["W","2.0"]}}}})");
  const Index index = load_content_index(p);
  ASSERT_EQ(index.files.size(), 1u);
  const auto& update = index.files.at("mods/a.jar").update;
  // Both levels are optional and both are read through below, so each has to be present first.
  ASSERT_TRUE(update && update->available);
  EXPECT_EQ(update->available->version_id, "W");
  EXPECT_EQ(update->available->version_number, "2.0");
}

// Differs from a member repeated inside a record, which is damage: here the later entry replaces
// the earlier one and the load succeeds.
TEST(ContentIndex, RepeatedFileKeyIsWonByTheLaterEntry) {
  TempDir dir;
  const fs::path p =
      dir.write("content.json", R"({"format":1,"files":{"mods/a.jar":{"size":1},"mods/a.jar":{"size":9}}})");
  Index index = load_content_index(p);
  ASSERT_EQ(index.files.size(), 1u);
  EXPECT_EQ(index.files.at("mods/a.jar").size, 9u);
  // The earlier entry is gone from the file after a save, and "mtimeNs":0 appears although the
  // input had none.
  EXPECT_EQ(save_text(index, dir), R"({"format":1,"files":{"mods/a.jar":{"size":9,"mtimeNs":0}}})");
}

TEST(ContentIndex, NullSingleValuesAreLeftOutAtTheNextSave) {
  TempDir dir;
  // Besides the two nulls, the unknown member "x" is dropped by the save, since only described
  // fields are written back.
  const fs::path p = dir.write(
      "content.json", R"({"format":1,"files":{"mods/a.jar":{"size":1,"sha1":null,"missedAt":null,"x":1}}})");
  Index index = load_content_index(p);
  EXPECT_EQ(save_text(index, dir), R"({"format":1,"files":{"mods/a.jar":{"size":1,"mtimeNs":0}}})");
}

// The missing file is the ordinary first start of an index. Were it marked, the first save would
// go looking for an old file to set aside.
TEST(ContentIndex, MissingFileLoadsEmptyAndUnmarked) {
  TempDir dir;
  const Index index = load_content_index(dir / "content.json");
  EXPECT_TRUE(index.files.empty());
  EXPECT_FALSE(index.set_aside_on_save);
}

TEST(ContentIndex, DamagedFileIsSetAsideOnceAtTheNextSave) {
  TempDir dir;
  const fs::path p = dir.write("content.json", "{damaged");
  Index index = load_content_index(p);
  // Gives the new file content of its own, so it can't be confused with the damaged text in the
  // copy.
  index.files["mods/a.jar"] = {};
  ASSERT_TRUE(write_content_index(index, p));
  EXPECT_EQ(TempDir::read(dir / "content.json.corrupt"), "{damaged");
  // This cleared mark is what keeps the second save below from setting aside the good file just
  // written.
  EXPECT_FALSE(index.set_aside_on_save);
  // A second save of the same index writes over its own file only.
  ASSERT_TRUE(write_content_index(index, p));
  EXPECT_FALSE(fs::exists(dir / "content.json.corrupt-2"));

  // A second damage later keeps the first copy and makes a second.
  dir.write("content.json", R"({"format":7,"files":{}})");
  // Format 7 is well-formed JSON and loads without a warning, yet it is marked like the damaged
  // text before it.
  Index again = load_content_index(p);
  ASSERT_TRUE(write_content_index(again, p));
  EXPECT_EQ(TempDir::read(dir / "content.json.corrupt"), "{damaged");
  // The copy holds the old bytes as they were, format 7 included, not a rewritten form of them.
  EXPECT_EQ(TempDir::read(dir / "content.json.corrupt-2"), R"({"format":7,"files":{}})");
  EXPECT_EQ(TempDir::read(p), R"({"format":1,"files":{}})");
}

TEST(ContentIndex, FailedSetAsideStillLetsTheSaveSucceed) {
  TempDir dir;
  LogCapture log(dir, "varu_content=warn");
  const fs::path p = dir.write("content.json", "{damaged");
  // Every name a set-aside copy may take is taken, so setting aside fails.
  std::ofstream(dir / "content.json.corrupt");
  // One free name would let the set-aside succeed and the warning count below drop to 0, so the
  // loop has to reach the last number that set-aside tries. Each stream is a temporary that
  // creates an empty file and closes it at once, so no handles pile up.
  for (int n = 2; n <= 10000; ++n) std::ofstream(dir / ("content.json.corrupt-" + std::to_string(n)));
  Index index = load_content_index(p);
  ASSERT_TRUE(write_content_index(index, p));
  // The damaged text is replaced even though no copy of it could be kept: a failed set-aside
  // doesn't stop the save.
  EXPECT_EQ(TempDir::read(p), R"({"format":1,"files":{}})");
  // The load logs a warning as well, with other words, so this count sees only the failed
  // set-aside.
  EXPECT_EQ(log.count("couldn't set the old content index"), 1u) << log.text();
}

TEST(ContentIndex, LinkKeepsOnlyIncompatibleRecords) {
  Version v;
  v.id = "V";
  v.project_id = "P";
  v.version_number = "1.2";
  v.version_type = "beta";
  v.date_published = "2024-05-01T00:00:00Z";
  // The record to keep stands between two others, so taking the first, the last or all of them
  // would fail the checks below.
  v.dependencies = {Dependency{.project_id = "R", .dependency_type = "required"},
                    Dependency{.project_id = "I", .dependency_type = "incompatible"},
                    Dependency{.project_id = "O", .dependency_type = "optional"}};
  const Identified i = identified_from_version(v);
  EXPECT_EQ(i.project_id, "P");
  EXPECT_EQ(i.version_id, "V");
  EXPECT_EQ(i.version_type, "beta");
  // A version record carries neither text, so both must stay absent rather than become empty
  // strings, which would be saved.
  EXPECT_FALSE(i.slug);
  EXPECT_FALSE(i.title);
  ASSERT_EQ(i.incompatible.size(), 1u);
  EXPECT_EQ(i.incompatible[0].project_id, "I");
}

// The cases the inline texts above leave out, held to a committed sample and
// read back: an update checked with nothing newer, a link with a full
// incompatible record and no slug, declarations with conflicts, an entry
// for each other folder.
TEST(ContentIndex, OtherEntriesWriteTheCommittedBytes) {
  TempDir dir;
  Index index;
  IndexEntry checked{.size = 5, .mtime_ns = 6, .sha1 = "s1"};
  // Leaves `available` absent: the check took place and found nothing newer, so only "checkedAt"
  // is saved.
  checked.update = CheckedUpdate{.checked_at = 1700000000};
  // Has a title but no slug, which shows that each is left out on its own. The incompatible record
  // has all four texts set, where the sample at the top has nulls.
  checked.modrinth = Identified{.project_id = "P",
                                .version_id = "V",
                                .title = "Mod",
                                .version_number = "2.0",
                                .version_type = "beta",
                                .date_published = "2024-02-02T00:00:00Z",
                                .incompatible = {Dependency{.version_id = "Q1", .project_id = "Q", .file_name = "q.jar",
                                                            .dependency_type = "incompatible"}}};
  checked.declared = DeclaredFor{.family = LoaderFamily::Forge,
                                 .declared = {.mods = {{"m", ""}}, .conflicts = {{"n", {"*"}}}},
                                 .format = 1};
  index.files["mods/m.jar"] = checked;
  // Missed and replaced without hashes or a link: the optional members don't depend on each other.
  index.files["shaderpacks/s.zip"] = IndexEntry{.size = 7, .mtime_ns = 8, .missed_at = 9, .replaced = "s0.zip.old"};
  // Only `formats` is set, so the empty author, mod id and predicate lists must be left out of
  // "meta".
  index.files["datapacks/d.zip"] = IndexEntry{.meta = FileMeta{.formats = {MetaFormat::LegacyForge}}};
  const std::string text = save_text(index, dir);
  // Pins the layout to a file kept with the tests, so a change in member order or naming shows up
  // even if reading and writing still agree with each other.
  EXPECT_EQ(core::json::testing::committed_sample("src/content/content/testdata/content_index.json", text), text);
  const Index back = load_content_index(dir / "out.json");
  // Compares the maps, since Index itself has no equality. The entries' defaulted equality takes
  // in each member, so a field that is written but not read back is caught, as long as an entry
  // here sets it.
  EXPECT_EQ(back.files, index.files);
}

}  // namespace
}  // namespace varu::content
