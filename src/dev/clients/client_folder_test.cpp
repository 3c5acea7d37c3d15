/*
 * Checks folder preparation against real files in temporary folders, and the two text and byte
 * writers against exact expected output. The option cases build their expectations from a shared
 * tail, so a change to a managed key or to its place in the order shows up in nearly all of them.
 * The folder test runs in two stages on one folder: a first spawn, then strays planted by hand and
 * a second spawn. The server list is checked through a separate NBT reader, which proves its
 * meaning, and as hex, which pins its exact bytes.
 */
#include "dev/clients/client_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/util/nbt.h"
#include "dev/clients/pack_cache.h"
#include "dev/clients/servers_dat.h"
#include "tests/support/nbt_peer.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The managed lines that follow `maxFps`, in the order they are appended. None of them depends on
// the plan, so one constant serves each case; a key added to the merge has to be added here at the
// matching place.
const std::string kManagedTail =
    "pauseOnLostFocus:false\nsoundCategory_master:0.0\nnarrator:0\ntutorialStep:none\n"
    "skipMultiplayerWarning:true\njoinedFirstServer:true\nrealmsNotifications:false\n";

// Leaves `pack_cache` unset, so no server packs are linked unless a test sets it afterwards. The
// initializers have to follow the order of the struct's members.
ClientFolderPlan plan_for(const fs::path& folder, const fs::path& mods) {
  return ClientFolderPlan{.folder = folder,
                          .template_mods = mods,
                          .data_version = 3955,
                          .graphics_backend = "vulkan",
                          .fps = 60,
                          .server_address = "127.0.0.1:25570",
                          .server_name = "Dev: lobby"};
}

// Compares the whole merged text, so the order of lines, the line endings and the final newline
// count as much as the values do.
TEST(ClientFolderTest, MergeOptions) {
  ClientFolderPlan plan = plan_for("c", "m");
  const std::string all_new = "onboardAccessibility:false\npreferredGraphicsBackend:\"vulkan\"\nrenderDistance:2\n"
                              "simulationDistance:5\nmaxFps:60\n" + kManagedTail;
  struct Case {
    std::string name;
    std::string previous;
    std::optional<std::int64_t> version;
    std::uint32_t fps;
    std::string expected;
  };
  // In the third case `maxFps` keeps its first place and only its value changes from 120 to 144,
  // the carriage return goes, and the line of two spaces counts as blank; the keys that were
  // missing follow `fov`. In the fourth the file's own version 100 wins over the plan's 3955, and
  // the last line gains the newline it lacked.
  std::vector<Case> cases = {
      {"empty", "", 3955, 60, "version:3955\n" + all_new},
      {"empty without a version", "", std::nullopt, 60, all_new},
      {"managed value replaced, other kept, blank dropped", "maxFps:120\r\nfov:0.5\n\n  \n", std::nullopt, 144,
       "maxFps:144\nfov:0.5\nonboardAccessibility:false\npreferredGraphicsBackend:\"vulkan\"\nrenderDistance:2\n"
       "simulationDistance:5\n" + kManagedTail},
      {"version kept", "version:100\nlang:en_us", 3955, 60, "version:100\nlang:en_us\n" + all_new},
      {"a space before the colon isn't the key", "renderDistance :12\n", std::nullopt, 60,
       "renderDistance :12\n" + all_new},
  };
  // One plan is reused, so both fields that vary are set anew for each case.
  for (const Case& c : cases) {
    plan.data_version = c.version;
    plan.fps = c.fps;
    EXPECT_EQ(merge_client_options(c.previous, plan), c.expected) << c.name;
  }
  plan.data_version = std::nullopt;
  // The frame rate is held within 10 to 260: a plan asking for 5 writes 10, and one asking for
  // 1000 writes 260.
  for (auto [fps, text] : std::vector<std::pair<std::uint32_t, std::string>>{{5, "maxFps:10\n"}, {1000, "maxFps:260\n"}}) {
    plan.fps = fps;
    EXPECT_NE(merge_client_options("", plan).find(text), std::string::npos) << fps;
  }
}

TEST(ClientFolderTest, ANewFolderAndAReusedOne) {
  TempDir dir;
  fs::path mods = dir / "template/mods";
  dir.write("template/mods/steward.jar", "mod one");
  dir.write("template/mods/fabric-api.jar", "mod two");
  dir.write("template/mods/README.txt", "not a jar");
  dir.write("template/mods/UPPER.JAR", "not a jar either");
  // A link in the template isn't a regular file, so it must not be mirrored even though its name
  // ends in `.jar`. With the text file and the upper-case suffix it makes three entries that have
  // to be missing from the list of names below.
  fs::create_symlink(mods / "steward.jar", mods / "linked.jar");
  fs::path folder = dir / "clients/c1";
  ClientFolderPlan plan = plan_for(folder, mods);
  plan.pack_cache = dir / "cache";
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  dir.write("cache/p/" + sha, "pack");

  ASSERT_TRUE(prepare_client_folder(plan).has_value());
  for (const char* sub : {"mods", "config/steward", "quickPlay"}) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
  EXPECT_TRUE(TempDir::read(folder / "options.txt").starts_with("version:3955\nonboardAccessibility:false\n"));
  // Equal file ids show that the client's entry leads to the template's own file; a copy with the
  // same content would have an id of its own.
  EXPECT_EQ(file_id_of(folder / "mods/steward.jar"), file_id_of(mods / "steward.jar"));
  EXPECT_EQ(file_id_of(folder / ("downloads/p/" + sha)), file_id_of(dir / ("cache/p/" + sha)));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder / "mods")) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fabric-api.jar", "steward.jar"}));

  // The next spawn: strays go, a matching link stays, a stale endpoint file
  // goes, and options that aren't UTF-8 are rewritten.
  dir.write("clients/c1/mods/old.jar", "gone from the template");
  dir.write("clients/c1/mods/notes.txt", "x");
  dir.write("clients/c1/mods/sub/deep.jar", "x");
  // This link leads to a real template jar under a name the mirror shouldn't hold, so it tests
  // that a stray link is removed without touching what it points to.
  fs::create_symlink(mods / "steward.jar", folder / "mods/linked.jar");
  dir.write("clients/c1/config/steward/client-mcp.json", "{}");
  dir.write("clients/c1/options.txt", "fov:\xff\n");
  // Called directly because `prepare_client_folder` returns only a status and hides the
  // placements. This call already clears the strays under `mods`; the endpoint file and the
  // options are left for the full preparation that follows.
  auto placed = sync_client_mods(mods, folder / "mods");
  ASSERT_TRUE(placed.has_value());
  ASSERT_EQ(placed->size(), 2u);
  // Both jars were placed by the first spawn and still match the template, so a reused folder must
  // not place them again.
  for (const PlacedMod& m : *placed) EXPECT_EQ(m.placement, ModPlacement::Kept) << m.name;
  ASSERT_TRUE(prepare_client_folder(plan).has_value());
  EXPECT_FALSE(fs::exists(folder / "mods/old.jar"));
  EXPECT_FALSE(fs::exists(folder / "mods/notes.txt"));
  EXPECT_FALSE(fs::exists(folder / "mods/sub"));
  // `is_symlink` looks at the entry itself, where `exists` would follow the link to its target.
  EXPECT_FALSE(fs::is_symlink(folder / "mods/linked.jar"));
  EXPECT_FALSE(fs::exists(folder / "config/steward/client-mcp.json"));
  EXPECT_TRUE(fs::exists(mods / "steward.jar"));
  // The old text isn't valid UTF-8, so its lines are dropped as a whole instead of being merged;
  // even the key `fov` is gone.
  EXPECT_EQ(TempDir::read(folder / "options.txt").find("fov"), std::string::npos);

  // A missing template folder is an error and isn't taken for a template without jars.
  EXPECT_FALSE(sync_client_mods(dir / "no-template", folder / "mods").has_value());
}

// Hard links can't cross file systems, so a template on another device forces the next choice, the
// symbolic link.
TEST(ClientFolderTest, ATemplateOnAnotherFileSystemGivesSymbolicLinks) {
  TempDir dir;
  struct stat tmp {}, shm {};
  // The test means something only when the two folders are on different devices and the second is
  // writable; otherwise it is skipped, not failed.
  if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id in the name keeps test processes that run at the same time apart.
  fs::path mods = fs::path("/dev/shm") / ("varu-mods-test-" + std::to_string(::getpid()));
  fs::create_directories(mods);
  { std::FILE* f = std::fopen((mods / "a.jar").c_str(), "w"); std::fputs("jar", f); std::fclose(f); }
  auto placed = sync_client_mods(mods, dir / "mods");
  ASSERT_TRUE(placed.has_value());
  ASSERT_EQ(placed->size(), 1u);
  EXPECT_EQ((*placed)[0].placement, ModPlacement::SymbolicLink);
  // The link holds the template jar's full path, so it doesn't depend on where the client's folder
  // is.
  EXPECT_EQ(fs::read_symlink(dir / "mods/a.jar"), mods / "a.jar");
  // This folder lies outside `dir`, so the test removes it itself.
  fs::remove_all(mods);
}

TEST(ClientFolderTest, ServersDatReadBackByAnotherReader) {
  TempDir dir;
  fs::path fresh = dir / "fresh.dat";
  auto bytes = write_servers_dat(std::nullopt, "127.0.0.1:25570", "Dev: lobby");
  ASSERT_TRUE(bytes.has_value());
  dir.write("fresh.dat", *bytes);
  // The expected text fixes the order of the keys too, as it is compared as a string.
  EXPECT_EQ(testing::read_nbt_with_peer(fresh),
            R"({"type":"big","value":{"servers":[{"name":"Dev: lobby","ip":"127.0.0.1:25570","acceptTextures":1,"hidden":0}]}})"
            "\n");

  // A gzip list that has the address under another name, and another server.
  core::NbtCompound mine;
  // The entry matches by its address although its name differs. It keeps its name, its key order
  // and its place in the list; `hidden` goes from 1 to 0 and the absent `acceptTextures` is added
  // at the end.
  mine.add("ip", "127.0.0.1:25570").add("name", "My test server").add("hidden", std::int8_t{1});
  core::NbtCompound other;
  other.add("name", "Other").add("ip", "example.invalid");
  core::NbtCompound root;
  root.add("servers", core::NbtList{{core::NbtTag(other), core::NbtTag(mine)}});
  auto previous = core::nbt_write_file_bytes(root, true);
  ASSERT_TRUE(previous.has_value());
  auto merged = write_servers_dat(*previous, "127.0.0.1:25570", "Dev: lobby");
  ASSERT_TRUE(merged.has_value());
  dir.write("merged.dat", *merged);
  EXPECT_EQ(testing::read_nbt_with_peer(dir / "merged.dat"),
            R"({"type":"big","value":{"servers":[{"name":"Other","ip":"example.invalid"},)"
            R"({"ip":"127.0.0.1:25570","name":"My test server","hidden":0,"acceptTextures":1}]}})"
            "\n");

  // Unreadable bytes count as an empty list.
  auto from_junk = write_servers_dat(std::string("junk"), "a", "b");
  ASSERT_TRUE(from_junk.has_value());
  auto reread = core::nbt_read_file_bytes(*from_junk);
  ASSERT_TRUE(reread.has_value());
  // This counts the keys of the root compound, not the servers: `servers` is the only one.
  EXPECT_EQ(reread->entries.size(), 1u);
}

// The loop variable is an `unsigned char` so that bytes from 0x80 up don't turn into negative
// table indexes. Byte 0x4e gives indexes 4 and 14, hence "4e".
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out.append({kDigits[c >> 4], kDigits[c & 15]});
  return out;
}

// The bytes a test client's list is written with stay what they were.
TEST(ClientFolderTest, ServersDatBytesStayTheSame) {
  core::NbtCompound mine;
  mine.add("ip", "127.0.0.1:25570").add("name", "My test server").add("hidden", std::int8_t{1});
  core::NbtCompound other;
  other.add("name", "Other").add("ip", "example.invalid").add("icon", "aWNvbg==");
  core::NbtCompound root;
  root.add("servers", core::NbtList{{core::NbtTag(other), core::NbtTag(mine)}});
  core::NbtCompound others_only;
  others_only.add("servers", core::NbtList{{core::NbtTag(other)}});
  // The first two cases expect the same bytes, since an unreadable list is treated like none. The
  // last two feed a gzip and a plain list, so both input forms are covered.
  struct Case {
    const char* name;
    std::optional<std::string> previous;
    std::string hex;
  } cases[] = {
      {"no list", std::nullopt,
       "0a0000090007736572766572730a000000010800046e616d65000a4465763a206c6f6262790800026970000f3132372e"
       "302e302e313a323535373001000e61636365707454657874757265730101000668696464656e000000"},
      {"junk", std::string("junk"),
       "0a0000090007736572766572730a000000010800046e616d65000a4465763a206c6f6262790800026970000f3132372e"
       "302e302e313a323535373001000e61636365707454657874757265730101000668696464656e000000"},
      {"the server listed", *core::nbt_write_file_bytes(root, true),
       "0a0000090007736572766572730a000000020800046e616d6500054f746865720800026970000f6578616d706c652e69"
       "6e76616c696408000469636f6e000861574e7662673d3d000800026970000f3132372e302e302e313a32353537300800"
       "046e616d65000e4d7920746573742073657276657201000668696464656e0001000e6163636570745465787475726573"
       "010000"},
      {"other servers", *core::nbt_write_file_bytes(others_only, false),
       "0a0000090007736572766572730a000000020800046e616d65000a4465763a206c6f6262790800026970000f3132372e"
       "302e302e313a323535373001000e61636365707454657874757265730101000668696464656e00000800046e616d6500"
       "054f746865720800026970000f6578616d706c652e696e76616c696408000469636f6e000861574e7662673d3d0000"},
  };
  for (const auto& c : cases) {
    auto bytes = write_servers_dat(c.previous, "127.0.0.1:25570", "Dev: lobby");
    ASSERT_TRUE(bytes.has_value()) << c.name;
    EXPECT_EQ(hex_of(*bytes), c.hex) << c.name;
  }
}

}  // namespace
}  // namespace varu::dev
