// Thumbnails of 200 generated 1920x1080 PNG screenshots, warm page cache,
// no thumbnail cached, made through the thumbnail scheme's own function
// (which lets two be made at once, however many requests wait), against
// ImageMagick writing 480 px wide JPEGs of the same files with two threads
// (OMP_NUM_THREADS=2 mogrify -thumbnail 480x, one run), and against libvips,
// the fair peer: two `vipsthumbnail -s 480x` processes, one vips thread each,
// each given half of the files, as two thumbnails at once; best of three for
// us and vipsthumbnail, every side writing JPEGs of quality 80, the
// thumbnail's own. Prints the times and the ratios, the one against
// vipsthumbnail last (goal <= 0.5).
//
//   varu_thumbs_bench [count]
#include <png.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "game/instance/screenshots.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;

namespace {

// A screenshot-like picture: smooth gradients with some noise, so it
// compresses about as well as a game's frame.
void write_png(const fs::path& path, std::uint32_t seed) {
  constexpr std::uint32_t W = 1920, H = 1080;
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::minstd_rand rng(seed);
  std::vector<std::uint8_t> row(W * 3);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint32_t noise = rng() & 15;
      row[x * 3] = static_cast<std::uint8_t>((x / 8 + seed) + noise);
      row[x * 3 + 1] = static_cast<std::uint8_t>((y / 5) + noise);
      row[x * 3 + 2] = static_cast<std::uint8_t>((x + y) / 16 + noise);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  if (std::system("command -v mogrify > /dev/null && command -v vipsthumbnail > /dev/null") != 0) {
    std::fputs("mogrify (ImageMagick) or vipsthumbnail (libvips-tools) isn't installed: run scripts/setup\n", stderr);
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-thumbs-bench-{}", ::getpid());
  const fs::path shots = root / "instances" / "bench" / "minecraft" / "screenshots";
  fs::create_directories(shots);
  fmt::print("writing {} screenshots of 1920x1080...\n", count);
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(shots / fmt::format("shot-{:03}.png", i));
    write_png(files.back(), static_cast<std::uint32_t>(i));
  }

  // Each side's best of three runs over files already read once (a warm
  // page cache), our thumbnail cache emptied before each of our runs, every
  // JPEG at the thumbnail's own quality.
  constexpr int kRuns = 3;
  constexpr int kQuality = 80;  // the thumbnail's (game/instance/thumbnail.h)
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string skip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const fs::path cache = varu::game::thumbnail_cache_path(root, files[0].string()).parent_path();

  // Ours: every request at once, as a scrolled screenshot view asks; the
  // function itself lets two thumbnails be made at a time.
  std::atomic<int> failed{0};
  const double ours = best_ms(kRuns,
                              [&] {
                                std::error_code ec;
                                fs::remove_all(cache, ec);
                                std::atomic<int> next{0};
                                std::vector<std::thread> callers;
                                for (int c = 0; c < 16; ++c)
                                  callers.emplace_back([&] {
                                    for (int i; (i = next.fetch_add(1)) < count;) {
                                      const auto a = varu::game::serve_thumbnail(root, files[i].string());
                                      if (a.status != 200 || a.content_type != "image/jpeg") failed.fetch_add(1);
                                    }
                                  });
                                for (auto& t : callers) t.join();
                              }) /
                      1000;
  if (failed) fmt::print("{} thumbnails failed\n", failed.load());

  const fs::path out = root / "mogrify-out";
  fs::create_directories(out);
  const std::string cmd =
      fmt::format("cd '{}' && OMP_NUM_THREADS=2 mogrify -path '{}' -format jpg -quality {} -thumbnail 480x *.png",
                  shots.string(), out.string(), kQuality);
  int rc = 0;
  // One run: mogrify is many times slower than either side and isn't the goal's peer.
  const double theirs = best_ms(1, [&] { rc |= std::system(cmd.c_str()); }) / 1000;
  if (rc != 0) fmt::print("mogrify failed ({})\n", rc);

  const fs::path vips_out = root / "vips-out";
  fs::create_directories(vips_out);
  std::string halves[2];
  for (int i = 0; i < count; ++i) halves[i % 2] += fmt::format(" '{}'", files[i].filename().string());
  const std::string vips = fmt::format(
      "cd '{0}' && export VIPS_CONCURRENCY=1 && {{ vipsthumbnail -s 480x -o '{1}/%s.jpg[Q={4}]'{2} & a=$!; "
      "vipsthumbnail -s 480x -o '{1}/%s.jpg[Q={4}]'{3} & b=$!; wait $a && wait $b; }}",
      shots.string(), vips_out.string(), halves[0], halves[1], kQuality);
  int vips_rc = 0;
  const double vips_secs = best_ms(kRuns, [&] { vips_rc |= std::system(vips.c_str()); }) / 1000;
  if (vips_rc != 0) fmt::print("vipsthumbnail failed ({})\n", vips_rc);

  fmt::print("best of {} (mogrify: one run), warm page cache, JPEG quality {}:\n", kRuns, kQuality);
  fmt::print("varu thumbnails (2 at once): {:8.3f} s\n", ours);
  fmt::print("mogrify -thumbnail 480x:     {:8.3f} s (OMP_NUM_THREADS=2)\n", theirs);
  fmt::print("vipsthumbnail -s 480x:       {:8.3f} s (two processes)\n", vips_secs);
  fmt::print("ratio varu / mogrify: {:.3f}\n", ours / theirs);
  varu::bench::report("thumbs: varu / two vipsthumbnail processes", ours, vips_secs, 0.5);
  fmt::print("ratio varu / vipsthumbnail: {:.3f} (goal <= 0.5)\n", ours / vips_secs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed || rc != 0 || vips_rc != 0 ? 1 : 0;
}
