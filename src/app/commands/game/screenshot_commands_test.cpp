/*
 * Tests the screenshot rules from URI decoding and path checks up to listing, deleting and serving
 * thumbnails. The fixture tests write real files into a temporary instance, then either send
 * commands through the dispatcher or call serve_thumbnail directly with the temporary folder as
 * root. Images are produced with libpng and answers are decoded with TurboJPEG, so sizes and
 * pixels are compared rather than file bytes alone.
 */
#include "app/commands/game/screenshot_commands.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>

#include "app/commands/dispatch_test_support.h"
#include "base/unique_fd.h"
#include "game/instance/screenshots.h"
#include "game/instance/thumbnail.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using game::is_screenshot_name;
using game::screenshot_allowed;
using game::serve_thumbnail;
using game::thumbnail_size;
using game::ThumbnailAnswer;
using game::thumbnail_cache_path;
using game::encode_thumbnail_jpeg;
using game::clean_thumbnail_folder;

namespace fs = std::filesystem;
using nlohmann::json;

// The PNG layouts that the thumbnail decoder has to bring to plain RGB. Only Rgb and Interlaced
// carry the three-channel pattern described below; Palette is a two-colour checkerboard and Grey16
// a horizontal ramp.
enum class PngKind { Rgb, Interlaced, Palette, Grey16 };

// A W x H PNG whose pixel (x, y) is ((x * 7) & 255, (y * 3) & 255, 100).
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, PngKind kind) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion leaves only this helper, so the calling test would go on without the file.
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  const int interlace = kind == PngKind::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  if (kind == PngKind::Palette) {
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
    png_set_PLTE(png, info, palette, 2);
  } else if (kind == PngKind::Grey16) {
    png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_GRAY, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
  } else {
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  // Adam7 gives 7 passes and no interlacing gives 1. Every pass must be handed all the rows again,
  // as libpng picks the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  // Six bytes a pixel is enough for each kind: RGB uses 3, 16-bit grey 2 and a palette index 1.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 6);
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (kind == PngKind::Palette) {
          row[x] = static_cast<std::uint8_t>((x + y) & 1);
        } else if (kind == PngKind::Grey16) {
          // PNG stores 16-bit samples high byte first, so the ramp goes into the first byte. At x
          // = 40 it is 280 & 255 = 24.
          row[x * 2] = static_cast<std::uint8_t>(x * 7);
          row[x * 2 + 1] = 0;
        } else {
          row[x * 3] = static_cast<std::uint8_t>(x * 7);
          row[x * 3 + 1] = static_cast<std::uint8_t>(y * 3);
          row[x * 3 + 2] = 100;
        }
      }
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct Jpeg {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
};

// Gives tightly packed RGB rows, or nothing when the header or the pixel data can't be decoded.
// The handle is destroyed on each way out.
std::optional<Jpeg> decode_jpeg(const std::string& bytes) {
  tjhandle tj = tjInitDecompress();
  Jpeg j;
  int sub = 0, space = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(tj, data, bytes.size(), &j.w, &j.h, &sub, &space) != 0) {
    tjDestroy(tj);
    return std::nullopt;
  }
  j.rgb.resize(static_cast<std::size_t>(j.w) * j.h * 3);
  // A pitch of 0 means rows of w * 3 bytes without padding, so channel c of pixel (x, y) is at (y
  // * w + x) * 3 + c.
  const int r = tjDecompress2(tj, data, bytes.size(), j.rgb.data(), j.w, 0, j.h, TJPF_RGB, 0);
  tjDestroy(tj);
  if (r != 0) return std::nullopt;
  return j;
}

// Works on instance "a". serve() goes straight to serve_thumbnail, leaving out the URI parsing and
// the scheme handler's task.
class ScreenshotsTest : public testing::CommandFixture {
 protected:
  fs::path shots() { return paths.instance_dir("a") / "minecraft" / "screenshots"; }
  ThumbnailAnswer serve(const fs::path& p) { return serve_thumbnail(dir.path(), p.string()); }
};

TEST(ThumbnailSize, KeepsTheAspectRoundedHalfUp) {
  EXPECT_EQ(thumbnail_size(1920, 1080), std::make_pair(480u, 270u));
  // 768 * 480 / 1366 is about 269.9, which rounds to 270.
  EXPECT_EQ(thumbnail_size(1366, 768), std::make_pair(480u, 270u));
  // An image narrower than 480 keeps its size and is never enlarged.
  EXPECT_EQ(thumbnail_size(300, 200), std::make_pair(300u, 200u));
  // 1 * 480 / 4000 is 0.12 and would round to 0, so the height is held at 1.
  EXPECT_EQ(thumbnail_size(4000, 1), std::make_pair(480u, 1u));
}

TEST(ScreenshotRules, NamesAndRequestedPaths) {
  for (const char* ok : {"a.png", "B.JPG", "c.jpeg", "x.y.PnG"}) EXPECT_TRUE(is_screenshot_name(ok)) << ok;
  for (const char* bad : {"", ".x.png", "a/b.png", "a\\b.png", "a.gif", "a.txt"})
    EXPECT_FALSE(is_screenshot_name(bad)) << bad;
  const fs::path root = "/data";
  EXPECT_TRUE(screenshot_allowed(root, "/data/instances/x/minecraft/screenshots/a.png"));
  // Doubled slashes and "." parts are tolerated, but ".." is refused below even where it leads
  // back into the screenshots folder. Relative paths and a folder name in other case are refused
  // too.
  EXPECT_TRUE(screenshot_allowed(root, "/data//instances/./x/minecraft/screenshots/a.png"));
  for (const char* bad : {"/data/instances/x/minecraft/saves/w/icon.png", "/data/instances/x/icon.png",
                          "/data/instances/x/minecraft/screenshots/../screenshots/a.png",
                          "data/instances/x/minecraft/screenshots/a.png", "/data/instances/x/minecraft/Screenshots/a.png",
                          "/data/instances/x/minecraft/screenshots/.a.png"})
    EXPECT_FALSE(screenshot_allowed(root, bad)) << bad;
  // A NUL anywhere below the instances folder, the instance id included.
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL; a plain C string would end there and test a
  // shorter path.
  for (const std::string& bad : {"/data/instances/x\0y/minecraft/screenshots/a.png"s,
                                 "/data/instances/\0/minecraft/screenshots/a.png"s,
                                 "/data/instances/x/minecraft\0/screenshots/a.png"s})
    EXPECT_FALSE(screenshot_allowed(root, bad)) << bad.size();
  // The first "/" belongs to the URI and is removed, so an absolute file path has to arrive with
  // its own slash escaped as "%2F". The next case has no such slash and comes out relative.
  EXPECT_EQ(requested_thumbnail_path("vthumb://localhost/%2Fdata%2Fa%20b.png?v=2024"), "/data/a b.png");
  EXPECT_EQ(requested_thumbnail_path("vthumb://localhost/data/x%zz.png"), "data/x%zz.png");
  EXPECT_EQ(requested_thumbnail_path("vthumb://localhost"), "");
}

TEST_F(ScreenshotsTest, ListingTakesPngAndJpgFilesNewestFirst) {
  add_instance("a");
  EXPECT_EQ(call("instance_screenshots", {{"instanceId", "a"}}).value, json::array());
  // Only a.PNG, b.jpg and .x.png are to be listed. The directory and the symbolic link made next
  // have a fitting extension but aren't regular files of the folder.
  for (const char* name : {"a.PNG", "b.jpg", "c.jpeg", "d.gif", ".png", ".x.png"}) write_file(shots() / name, "x");
  fs::create_directories(shots() / "e.png");
  fs::create_symlink(shots() / "b.jpg", shots() / "f.png");
  // An hour ahead makes b.jpg the newest beyond doubt, as the other files are written within
  // moments of each other.
  fs::last_write_time(shots() / "b.jpg", fs::file_time_type::clock::now() + std::chrono::hours(1));
  const auto r = call("instance_screenshots", {{"instanceId", "a"}});
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<std::string> names;
  for (const auto& s : r.value) names.push_back(s["file"]);
  ASSERT_EQ(names.size(), 3u) << r.text;
  EXPECT_EQ(names[0], "b.jpg");
  EXPECT_EQ(r.value[0]["path"], (shots() / "b.jpg").string());
  EXPECT_TRUE(r.value[0]["takenAt"].get<std::string>().ends_with("Z"));
  // Compared as a set because the times of these two may be equal, which leaves their order open.
  EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end()), (std::set<std::string>{"a.PNG", ".x.png"}));
  EXPECT_EQ(call("instance_screenshots", {{"instanceId", "nope"}}).code(), "instance_not_found");
}

// Names are handled in order and nothing is rolled back: a.png and its cached thumbnail are gone
// by the time "../x.png" is refused, and b.png is never reached.
TEST_F(ScreenshotsTest, DeleteStopsAtTheFirstRefusedName) {
  add_instance("a");
  for (const char* name : {"a.png", "b.png"}) write_file(shots() / name, "x");
  // The cache path is derived from the screenshot's path string, so the test must build that
  // string the same way the command does.
  const fs::path thumb = thumbnail_cache_path(dir.path(), (shots() / "a.png").string());
  write_file(thumb, "old");
  const auto r = call("screenshot_delete", {{"instanceId", "a"}, {"files", {"a.png", "../x.png", "b.png"}}});
  EXPECT_EQ(r.code(), "invalid_input");
  EXPECT_EQ(r.value["message"], "\"../x.png\" isn't a screenshot.");
  EXPECT_FALSE(fs::exists(shots() / "a.png"));
  EXPECT_FALSE(fs::exists(thumb));
  EXPECT_TRUE(fs::exists(shots() / "b.png"));
  // A file that is already missing counts as deleted, so repeating a delete does no harm.
  EXPECT_EQ(call("screenshot_delete", {{"instanceId", "a"}, {"files", {"gone.JPEG"}}}).text, "null");
  EXPECT_EQ(call("screenshot_delete", {{"instanceId", "a"}, {"files", json::array()}}).text, "null");
  EXPECT_EQ(call("screenshot_delete", {{"instanceId", "nope"}, {"files", json::array()}}).code(), "instance_not_found");
}

TEST_F(ScreenshotsTest, ThumbnailsOfRealImages) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    PngKind kind;
    int tw, th;
  };
  // Expected sizes follow thumbnail_size: 1000 x 500 becomes 480 x 240, since 500 * 480 / 1000 =
  // 240, and 300 x 200 stays as it is.
  const Case cases[] = {
      {"full.png", 1920, 1080, PngKind::Rgb, 480, 270},
      {"laptop.png", 1366, 768, PngKind::Rgb, 480, 270},
      {"small.png", 300, 200, PngKind::Rgb, 300, 200},
      {"interlaced.png", 1000, 500, PngKind::Interlaced, 480, 240},
      {"palette.png", 960, 540, PngKind::Palette, 480, 270},
      {"grey16.png", 640, 360, PngKind::Grey16, 480, 270},
  };
  for (const auto& c : cases) {
    write_png(shots() / c.name, c.w, c.h, c.kind);
    const auto a = serve(shots() / c.name);
    ASSERT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.content_type, "image/jpeg") << c.name;
    auto jpeg = decode_jpeg(a.body);
    ASSERT_TRUE(jpeg) << c.name;
    EXPECT_EQ(jpeg->w, c.tw) << c.name;
    EXPECT_EQ(jpeg->h, c.th) << c.name;
    EXPECT_TRUE(fs::exists(thumbnail_cache_path(dir.path(), (shots() / c.name).string()))) << c.name;
  }
  // The small image is copied pixel for pixel (within JPEG's loss): the blue
  // channel is 100 everywhere.
  auto small = decode_jpeg(serve(shots() / "small.png").body);
  ASSERT_TRUE(small);
  // Picks the blue byte of the pixel at column 150, row 100, in rows of 300 pixels. The tolerance
  // of 12 covers the JPEG loss.
  EXPECT_NEAR(small->rgb[(100 * 300 + 150) * 3 + 2], 100, 12);
  // The interlaced image averages the same as a plain one of the same pixels.
  write_png(shots() / "plain.png", 1000, 500, PngKind::Rgb);
  auto plain = decode_jpeg(serve(shots() / "plain.png").body);
  auto interlaced = decode_jpeg(serve(shots() / "interlaced.png").body);
  ASSERT_TRUE(plain && interlaced);
  // Equality is exact here, without a tolerance, because the same averages go through the same
  // encoder.
  EXPECT_EQ(plain->rgb, interlaced->rgb);
}

TEST_F(ScreenshotsTest, FallbacksAndRefusals) {
  // JPEG screenshots are served unchanged and not cached.
  const auto rgb = std::vector<std::uint8_t>(64 * 64 * 3, 90);
  const auto jpeg = encode_thumbnail_jpeg(rgb.data(), 64, 64);
  ASSERT_TRUE(jpeg);
  write_file(shots() / "photo.jpg", *jpeg);
  const auto j = serve(shots() / "photo.jpg");
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.content_type, "image/jpeg");
  EXPECT_EQ(j.body, *jpeg);
  EXPECT_FALSE(fs::exists(thumbnail_cache_path(dir.path(), (shots() / "photo.jpg").string())));

  // A truncated PNG, and one too tall for a JPEG, are served as they are.
  write_png(shots() / "whole.png", 200, 200, PngKind::Rgb);
  std::string bytes = *core::read_whole_file(shots() / "whole.png");
  // Half of the file keeps the PNG header but not all the pixel data, so decoding starts and then
  // fails.
  write_file(shots() / "cut.png", bytes.substr(0, bytes.size() / 2));
  // One pixel wide, it isn't scaled down, and its height of 100000 exceeds the 65535 that a JPEG
  // header can hold.
  write_png(shots() / "tall.png", 1, 100000, PngKind::Rgb);
  for (const char* name : {"cut.png", "tall.png"}) {
    const auto a = serve(shots() / name);
    EXPECT_EQ(a.status, 200) << name;
    EXPECT_EQ(a.content_type, "image/png") << name;
    EXPECT_EQ(a.body, *core::read_whole_file(shots() / name)) << name;
    EXPECT_FALSE(fs::exists(thumbnail_cache_path(dir.path(), (shots() / name).string()))) << name;
  }

  // No root is what the scheme handler passes while there is no CoreState.
  EXPECT_EQ(serve_thumbnail(std::nullopt, (shots() / "whole.png").string()).status, 503);
  EXPECT_EQ(serve(shots() / "missing.png").status, 404);
  // This icon.png is never created, yet the answer is 403 and not 404: the path rule comes before
  // any look for the file.
  EXPECT_EQ(serve(paths.instance_dir("a") / "minecraft" / "saves" / "w" / "icon.png").status, 403);

  // A link inside screenshots that points outside is refused, even to a PNG.
  write_png(dir / "outside" / "secret.png", 10, 10, PngKind::Rgb);
  fs::create_symlink(dir / "outside" / "secret.png", shots() / "evil.png");
  // The link's own path satisfies screenshot_allowed, so the refusal has to come from where the
  // link leads.
  EXPECT_EQ(serve(shots() / "evil.png").status, 403);
  // A screenshots folder that is itself a link keeps working.
  write_png(dir / "elsewhere" / "shot.png", 100, 50, PngKind::Rgb);
  fs::create_directories(paths.instance_dir("b") / "minecraft");
  fs::create_directory_symlink(dir / "elsewhere", paths.instance_dir("b") / "minecraft" / "screenshots");
  EXPECT_EQ(serve(paths.instance_dir("b") / "minecraft" / "screenshots" / "shot.png").status, 200);
}

TEST_F(ScreenshotsTest, HostileFilesAreNeverReadWholeNorWaitedOn) {
  // Sparse files past the cap: a .jpg, and a .png that doesn't decode.
  for (const char* name : {"huge.jpg", "huge.png"}) {
    write_file(shots() / name, "not an image");
    // Extending the file sets its length to 3 GiB without writing that much data on file systems
    // with sparse files.
    fs::resize_file(shots() / name, 3ull * 1024 * 1024 * 1024);
    EXPECT_EQ(serve(shots() / name).status, 413) << name;
  }
  // Just at the cap it is still served.
  write_file(shots() / "edge.jpg", "");
  // The content is nothing but zero bytes, so a .jpg is evidently served by its name and not
  // decoded first.
  fs::resize_file(shots() / "edge.jpg", game::kServedUnchangedCap);
  const auto edge = serve(shots() / "edge.jpg");
  EXPECT_EQ(edge.status, 200);
  EXPECT_EQ(edge.body.size(), game::kServedUnchangedCap);
  // A FIFO named like a screenshot is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((shots() / "pipe.png").c_str(), 0600), 0);
  // Runs on a thread of its own so that a blocking open shows up as a timeout instead of hanging
  // the test.
  auto served = std::async(std::launch::async, [&] { return serve(shots() / "pipe.png").status; });
  if (served.wait_for(varu::testing::timeouts::event()) != std::future_status::ready) {
    // The future's destructor waits for its thread, so a blocked reader must be released before
    // FAIL returns. With O_NONBLOCK this open can't block either: it fails if no reader is there.
    base::UniqueFd(::open((shots() / "pipe.png").c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
    FAIL() << "blocked on the FIFO";
  }
  EXPECT_EQ(served.get(), 403);
}

TEST_F(ScreenshotsTest, CachedThumbnailsFollowTheScreenshotsTime) {
  write_png(shots() / "s.png", 800, 600, PngKind::Rgb);
  const fs::path cached = thumbnail_cache_path(dir.path(), (shots() / "s.png").string());
  ASSERT_EQ(serve(shots() / "s.png").status, 200);
  // The marker is no JPEG, so getting it back proves that the cached file was used and not made
  // again.
  write_file(cached, "fresh marker");
  EXPECT_EQ(serve(shots() / "s.png").body, "fresh marker");
  // A rewritten screenshot makes a new thumbnail over the old one.
  fs::last_write_time(shots() / "s.png", fs::last_write_time(cached) + std::chrono::seconds(5));
  // The screenshot is now 5 seconds newer than its thumbnail, set by hand so that the test needn't
  // sleep.
  const auto remade = serve(shots() / "s.png");
  EXPECT_NE(remade.body, "fresh marker");
  EXPECT_TRUE(decode_jpeg(remade.body));
  // The new thumbnail must also replace the cached file, with the same bytes as the answer.
  EXPECT_EQ(*core::read_whole_file(cached), remade.body);
}

TEST(ThumbnailFolder, CleanUpRemovesOnlyPngLeftovers) {
  varu::testing::TempDir dir;
  for (const char* name : {"a.png", ".abc.png.123-4.tmp", ".abc.jpg.123-4.tmp", "b.jpg"}) {
    // The files are empty, so the clean-up can go by their names alone. A temporary name counts as
    // a PNG leftover by the ".png" inside it.
    std::FILE* f = std::fopen((dir.path() / name).c_str(), "w");
    std::fclose(f);
  }
  clean_thumbnail_folder(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "a.png"));
  EXPECT_FALSE(fs::exists(dir.path() / ".abc.png.123-4.tmp"));
  EXPECT_TRUE(fs::exists(dir.path() / ".abc.jpg.123-4.tmp"));
  EXPECT_TRUE(fs::exists(dir.path() / "b.jpg"));
}

}  // namespace
}  // namespace varu::app
