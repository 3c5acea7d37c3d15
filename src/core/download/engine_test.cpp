/*
 * Runs the download engine against a scripted test server and a temporary directory, then checks
 * what it left behind. A test registers replies, builds an item with `serve` or `item`, passes it
 * to `run`, and compares four views of the result: the returned stats or error, the files on disk,
 * the requests the server recorded and the progress record. Server, directory and progress come
 * from the shared fixture, so tests that loop over cases use separate names or clear the request
 * log. Several tests write a ".part" file beforehand to stand for an interrupted earlier run.
 */
#include "core/download/engine.h"

#include <sys/stat.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/download/download_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::core {
namespace {

using testing::bytes_of;
using testing::fast_policy;
using varu::testing::Reply;
using varu::testing::TempDir;

class Engine : public testing::DownloadTest {};

TEST_F(Engine, FetchesVerifiesAndPlacesWithoutLeavingAPartFile) {
  std::string body = bytes_of(300'000);
  auto it = serve("/lib/a.jar", body);
  it.dest = dir / "deep/folder/a.jar";
  auto stats = run({it});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  // The first count is the one fetched file and the last is the bytes received. A file taken from
  // a local source raises the third count instead, as LocalSourcesAndExecutableBits shows.
  EXPECT_EQ(*stats, (DownloadStats{1, 0, 0, 300'000}));
  EXPECT_EQ(TempDir::read(it.dest), body);
  EXPECT_FALSE(std::filesystem::exists(download_temp_path(it.dest)));
  auto rec = progress();
  EXPECT_EQ(rec.unit, ProgressUnit::Bytes);
  EXPECT_EQ(rec.done, 300'000u);
  EXPECT_EQ(rec.total, 300'000u);
  // A request from byte 0 carries no range.
  EXPECT_FALSE(server.requests("/lib/a.jar")[0].header("Range").has_value());
}

// A 404 classes as NextUrl, so the first URL is asked once; 503 and 429 class as Retry and use up
// three attempts before the second URL gets its turn.
TEST_F(Engine, UrlFallbackAndRetryCounts) {
  std::string body = bytes_of(1000);
  server.route("/good", Reply{.body = body});
  server.route("/404", Reply{.status = 404});
  server.route("/503", Reply{.status = 503});
  // The zero hint makes `retry_delay` return zero, so these retries don't wait for the backoff.
  server.route("/429", Reply{.status = 429, .headers = {{"Retry-After", "0"}}});
  struct Case {
    std::string first;
    std::size_t first_requests;
  } cases[] = {{"/404", 1}, {"/503", 3}, {"/429", 3}};
  for (const auto& c : cases) {
    // "/good" serves each case, so without clearing the log its count would be 2 by the second
    // case.
    server.clear_requests();
    // Each case needs its own destination ("out/404", "out/503", "out/429"): a right file already
    // in place is accepted without a request, and the counts below would then be zero.
    auto it = item("/good", body, "out" + c.first);
    it.urls = {server.url(c.first), server.url("/good")};
    auto stats = run({it});
    ASSERT_TRUE(stats.has_value()) << c.first << ": " << stats.error().to_string();
    EXPECT_EQ(server.count(c.first), c.first_requests) << c.first;
    EXPECT_EQ(server.count("/good"), 1u) << c.first;
    EXPECT_EQ(TempDir::read(it.dest), body);
  }
}

// A download that fails on the network names the file it was fetching in
// the error's params, beside the host.
TEST_F(Engine, ANetworkFailureNamesTheFileItFetched) {
  server.route("/gone", Reply{.status = 404});
  auto it = item("/gone", bytes_of(100), "mods/sodium-0.6.jar");
  auto r = run({it});
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().is<NetworkError>()) << r.error().to_string();
  const CommandError e = command_error_from_core(r.error());
  EXPECT_EQ(e.code, "network");
  // The file is given by its bare name: the item goes to "mods/sodium-0.6.jar" but the folder
  // isn't part of the params.
  EXPECT_EQ(params_json(e.params),
            (nlohmann::ordered_json{
                {"host", url_host_for_message(server.url("/gone"))}, {"status", 404}, {"file", "sodium-0.6.jar"}}));
}

// Both URLs of an item give the same bad reply, so the engine makes three attempts on each, six in
// all, and must report the error of the sixth.
TEST_F(Engine, BadBodiesAreRetriedThenFailWithTheLastAttemptsError) {
  std::string body = bytes_of(5000);
  std::string other = bytes_of(5000, 2);
  // The chunked body announces no length, so its four extra bytes can only be noticed as they
  // arrive. "/wrong-digest" has the right length and can only be caught by its hash.
  struct Case {
    std::string name;
    Reply reply;
    bool size_error;
  } cases[] = {
      {"/longer", Reply{.body = body + "x"}, true},
      {"/shorter", Reply{.body = body.substr(10)}, true},
      {"/unannounced-longer", Reply{.body = body + "tail", .chunked = true}, true},
      {"/wrong-digest", Reply{.body = other}, false},
  };
  for (auto& c : cases) {
    server.route(c.name, c.reply);
    server.route(c.name + "-2", c.reply);
    auto it = item(c.name, body);
    // The "-2" URL is tried last, which is why the expected errors below name it and not the first
    // one.
    it.urls.push_back(server.url(c.name + "-2"));
    auto r = run({it});
    ASSERT_FALSE(r.has_value()) << c.name;
    if (c.size_error) {
      const auto* e = r.error().get<SizeMismatchError>();
      ASSERT_NE(e, nullptr) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(e->what, server.url(c.name + "-2"));
      EXPECT_EQ(e->expected, 5000u);
    } else {
      const auto* e = r.error().get<HashMismatchError>();
      ASSERT_NE(e, nullptr) << r.error().to_string();
      EXPECT_EQ(e->what, server.url(c.name + "-2"));
      EXPECT_EQ(e->expected, digest_hex(digest_of_bytes(HashKind::Sha1, body)));
      // The actual digest must be that of the bytes received, which shows that the whole wrong
      // body was hashed before it was refused.
      EXPECT_EQ(e->actual, digest_hex(digest_of_bytes(HashKind::Sha1, other)));
    }
    EXPECT_EQ(server.count(c.name), 3u) << c.name;
    EXPECT_EQ(server.count(c.name + "-2"), 3u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(it.dest)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(download_temp_path(it.dest))) << c.name;
  }
  // Every byte counted for the failed attempts was taken back.
  EXPECT_EQ(progress().done, 0u);
}

TEST_F(Engine, DroppedConnectionIsRetriedFromByteZeroForSmallFiles) {
  std::string body = bytes_of(400'000);
  // The replies are used in order, one per request: the first breaks off after 100,000 bytes, the
  // second is complete.
  server.route("/f", std::vector<Reply>{Reply{.body = body, .drop_after = 100'000}, Reply{.body = body}});
  auto it = item("/f", body);
  auto stats = run({it});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_EQ(TempDir::read(it.dest), body);
  auto seen = server.requests("/f");
  ASSERT_EQ(seen.size(), 2u);
  // A small file's partial isn't resumed, so the second request asks for the whole body again.
  EXPECT_FALSE(seen[1].header("Range").has_value());
  EXPECT_GE(stats->bytes, 400'000u);  // bytes of the broken attempt count too
  // Progress and stats differ on purpose here: progress takes back the bytes of the broken attempt
  // and ends at exactly one file, while `stats->bytes` keeps them.
  EXPECT_EQ(progress().done, 400'000u);
}

// At 10,485,760 bytes the file is above the default resume threshold of 8,388,608, so the bytes
// received before the drop are kept and only the rest is requested.
TEST_F(Engine, InterruptedLargeFileResumesByRange) {
  const std::size_t size = 10 * 1024 * 1024;
  std::string body = bytes_of(size);
  server.route("/big", std::vector<Reply>{Reply{.body = body, .ranges = true, .drop_after = 3 * 1024 * 1024},
                                          Reply{.body = body, .ranges = true}});
  auto it = item("/big", body);
  auto stats = run({it});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_EQ(TempDir::read(it.dest), body);
  auto seen = server.requests("/big");
  ASSERT_EQ(seen.size(), 2u);
  auto range = seen[1].header("Range");
  ASSERT_TRUE(range.has_value());
  // The exact offset isn't fixed by this test; it only has to be past zero, since "bytes=0-" would
  // mean that the partial was thrown away.
  EXPECT_NE(*range, "bytes=0-");
  // The offset counts bytes of the plain file. A compressed answer would number its bytes
  // differently and could not be appended to the partial.
  EXPECT_EQ(seen[1].header("Accept-Encoding"), "identity");
  EXPECT_EQ(stats->bytes, size);  // nothing fetched twice
  EXPECT_EQ(progress().done, size);
}

// Transfers large enough to be hashed and written beside the receiving: the
// file is placed only once the digest of every byte matched, and a dropped
// transfer keeps every received byte for the resume.
TEST_F(Engine, LargeTransfersHashAndWriteBesideTheReceiving) {
  // The odd tail makes the size 20,983,865 bytes, so the last piece can't end on a round block
  // edge.
  const std::size_t size = 20 * 1024 * 1024 + 12345;
  const std::string body = bytes_of(size, 7);
  const std::string other = bytes_of(size, 8);
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    bool ok;
    // How many requests the case must take: one when the transfer is unbroken, two when a drop is
    // resumed, three when the digest keeps failing until the attempts run out.
    std::size_t requests;
  } cases[] = {
      {"/whole", {Reply{.body = body}}, true, 1},
      {"/in-small-pieces", {Reply{.body = body, .chunk_size = 1000}}, true, 1},
      {"/dropped", {Reply{.body = body, .ranges = true, .drop_after = 9 * 1024 * 1024 + 3}, Reply{.body = body, .ranges = true}},
       true, 2},
      // Resumed at an odd offset with most of the file still to come.
      {"/dropped-early", {Reply{.body = body, .ranges = true, .drop_after = 1024 * 1024 + 5}, Reply{.body = body, .ranges = true}},
       true, 2},
      {"/wrong-digest", {Reply{.body = other}}, false, 3},
  };
  for (auto& c : cases) {
    server.route(c.name, c.replies);
    auto it = item(c.name, body);
    auto stats = run({it});
    EXPECT_EQ(stats.has_value(), c.ok) << c.name << ": " << (stats ? "" : stats.error().to_string());
    if (c.ok) {
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of some 20 MB on a
      // failure.
      EXPECT_TRUE(TempDir::read(it.dest) == body) << c.name;
    } else {
      ASSERT_NE(stats.error().get<HashMismatchError>(), nullptr) << stats.error().to_string();
      EXPECT_FALSE(std::filesystem::exists(it.dest)) << c.name;
    }
    EXPECT_EQ(server.count(c.name), c.requests) << c.name;
    // The partial must also go after a wrong digest: kept, its bad bytes would be the start of the
    // next resume.
    EXPECT_FALSE(std::filesystem::exists(download_temp_path(it.dest))) << c.name;
  }
}

// The temporary file is written through a buffer sized by the expected
// length: bodies that fill it exactly, pass it by a byte or by several
// buffers, in pieces that do or don't meet its edges, arrive whole; so do
// bodies of unknown length.
TEST_F(Engine, BodiesAroundTheWriteBufferArriveWhole) {
  // Several sizes come in pairs one byte apart, such as 8192 and 8193 or 262,144 and 262,145, to
  // catch a last byte lost at a buffer edge. With three piece sizes and known or unknown length
  // this makes 54 transfers.
  const std::size_t sizes[] = {1, 4095, 4096, 8192, 8193, 65'536, 262'144, 262'145, 600'001};
  const std::size_t pieces[] = {0, 1000, 4096};
  int n = 0;
  for (std::size_t size : sizes) {
    for (std::size_t piece : pieces) {
      for (bool known : {true, false}) {
        // The counter gives each transfer its own route and destination and, already incremented,
        // its own body: "/b0" gets seed 1, "/b1" seed 2. A file left by an earlier round can't
        // pass for the current one.
        const std::string name = "/b" + std::to_string(n++);
        const std::string body = bytes_of(size, static_cast<unsigned>(n));
        auto it = serve(name, body, Reply{.chunk_size = piece});
        // Without a size the engine has no expected length to choose its buffer by or to check the
        // byte count against.
        if (!known) it.size.reset();
        auto stats = run({it});
        ASSERT_TRUE(stats.has_value()) << name << ": " << stats.error().to_string();
        EXPECT_TRUE(TempDir::read(it.dest) == body) << size << " bytes in pieces of " << piece << (known ? "" : ", size unknown");
      }
    }
  }
}

TEST_F(Engine, KeptPartialIsRehashedAndResumedOrRestarted) {
  const std::size_t size = 10 * 1024 * 1024, kept = 4 * 1024 * 1024;
  std::string body = bytes_of(size);
  struct Case {
    std::string name;
    Reply reply;
    // It tells a resume from a restart: an honoured range fetches 10,485,760 - 4,194,304 =
    // 6,291,456 bytes, while the other two answers bring the whole file again.
    std::uint64_t fetched;  // body bytes written in the call
  } cases[] = {
      {"/honoured", Reply{.ranges = true}, size - kept},
      {"/ignored", Reply{}, size},  // 200 with the whole file
      {"/wrong-start",
       Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size)}}},
       size},
  };
  for (auto& c : cases) {
    // The table lists only how the replies differ; the common body is filled in here, before the
    // route is registered.
    c.reply.body = body;
    server.route(c.name, c.reply);
    auto it = item(c.name, body);
    // A kept partial with the right first bytes.
    dir.write(c.name.substr(1) + ".part", body.substr(0, kept));
    auto stats = run({it});
    ASSERT_TRUE(stats.has_value()) << c.name << ": " << stats.error().to_string();
    EXPECT_EQ(stats->bytes, c.fetched) << c.name;
    EXPECT_EQ(TempDir::read(it.dest), body) << c.name;
    // The first request asks for the rest from 4 MiB (4,194,304) in each case, whatever the server
    // then makes of it.
    EXPECT_EQ(server.requests(c.name)[0].header("Range"), "bytes=4194304-") << c.name;
  }
  // A kept partial whose bytes are wrong fails the digest and restarts.
  server.route("/corrupt-partial", Reply{.body = body, .ranges = true});
  auto it = item("/corrupt-partial", body);
  // The partial has a plausible length but content from another seed. The server honours the
  // range, so the fault shows only when the finished file is hashed.
  dir.write("corrupt-partial.part", bytes_of(kept, 9));
  auto stats = run({it});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_EQ(TempDir::read(it.dest), body);
  // One request for the rest, whose result fails the digest, and one for the whole file after the
  // partial is dropped.
  EXPECT_EQ(server.count("/corrupt-partial"), 2u);
}

// `classify_status` puts 416 under NextUrl, yet this item has a single URL and must still succeed:
// the engine has to drop the partial and ask the same URL again.
TEST_F(Engine, RangeNotSatisfiableRestartsAtOnceFromZero) {
  const std::size_t size = 9 * 1024 * 1024;
  std::string body = bytes_of(size);
  server.route("/r", std::vector<Reply>{Reply{.status = 416}, Reply{.body = body}});
  auto it = item("/r", body);
  dir.write("r.part", body.substr(0, 1000));
  DownloadPolicy slow = fast_policy();
  slow.base_delay = std::chrono::minutes(10);  // only a zero hint lets this end
  auto start = std::chrono::steady_clock::now();
  auto stats = run({it}, slow);
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
      << "the retry waited the base delay";
  auto seen = server.requests("/r");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  // A second ranged request would meet the same refusal, so the retry must start from byte zero.
  EXPECT_FALSE(seen[1].header("Range").has_value());
  EXPECT_EQ(TempDir::read(it.dest), body);
}

TEST_F(Engine, CancellationStopsASlowTransferAndLeavesNoFinalFile) {
  const std::size_t small = 200'000, large = 9 * 1024 * 1024;
  std::string a = bytes_of(small), b = bytes_of(large, 3);
  // About 10 s for the small file, 45 s for the large one.
  auto ia = serve("/slow-small", a, Reply{.chunk_size = 1024, .chunk_delay = std::chrono::milliseconds(50)});
  auto ib = serve("/slow-large", b, Reply{.chunk_size = 4096, .chunk_delay = std::chrono::milliseconds(20)});
  // Cancelled once both transfers have their answer's head (their partials
  // are open), long before either could end.
  std::chrono::steady_clock::time_point cancelled_at;
  // `run` blocks this thread until the transfers end, so the cancellation has to come from another
  // one.
  std::jthread canceller([&] {
    EXPECT_TRUE(TempDir::await_exists(download_temp_path(ia.dest)));
    EXPECT_TRUE(TempDir::await_exists(download_temp_path(ib.dest)));
    // Taken before the cancel call, so the measured time covers the engine's whole reaction.
    cancelled_at = std::chrono::steady_clock::now();
    task.task->cancellation().cancel();
  });
  auto r = run({ia, ib});
  auto ended_at = std::chrono::steady_clock::now();
  // The join orders the canceller's write of `cancelled_at` before the read below. `ended_at` is
  // taken earlier so that waiting for the thread isn't counted.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().to_string();
  EXPECT_LT(ended_at - cancelled_at, std::chrono::seconds(2));
  EXPECT_FALSE(std::filesystem::exists(ia.dest));
  EXPECT_FALSE(std::filesystem::exists(ib.dest));
  // The small file's partial is removed; the large one's is kept for a resume.
  EXPECT_FALSE(std::filesystem::exists(download_temp_path(ia.dest)));
  // At 9 MiB the file is above the default resume threshold, so what was received is worth keeping
  // even after a cancel.
  EXPECT_TRUE(std::filesystem::exists(download_temp_path(ib.dest)));
}

TEST_F(Engine, LocalSourcesAndExecutableBits) {
  std::string body = bytes_of(2000);
  auto it = item("/never", body, "bin/tool");
  it.executable = true;
  // As long as the right file, so a size check can't rule it out; only the digest can.
  auto wrong = dir.write("elsewhere/wrong", bytes_of(2000, 5));
  auto right = dir.write("elsewhere/right", body);
  ::chmod(right.c_str(), 0640);
  // The order matters: the engine must pass over a missing file and then a wrong one before it
  // reaches the match. With the right file first, neither case would be tried.
  it.local_sources = {dir / "elsewhere/missing", wrong, right};
  auto stats = run({it});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_EQ(*stats, (DownloadStats{0, 0, 1, 0}));
  EXPECT_EQ(server.count("/never"), 0u);
  EXPECT_EQ(TempDir::read(it.dest), body);
  struct stat st{};
  ASSERT_EQ(::stat(it.dest.c_str(), &st), 0);
  // The source has mode 0640, so 0755 shows that the placed file doesn't simply inherit the
  // source's mode.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Progress covers the item's full size though the stats count no received bytes, so the total is
  // still reached when nothing is downloaded.
  EXPECT_EQ(progress().done, 2000u);

  // A file that already has every execute bit keeps its mode.
  std::string other = bytes_of(100, 7);
  auto exe = serve("/exe", other);
  exe.executable = true;
  auto s2 = run({exe});
  ASSERT_TRUE(s2.has_value());
  ASSERT_EQ(::stat(exe.dest.c_str(), &st), 0);
  // Only the execute bits are compared; the read and write bits are left open here.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
}

// The three paths cover an ordinary file, a symbolic link and a folder that doesn't exist yet.
TEST_F(Engine, FurtherPathsReplaceWhatIsThereByLink) {
  const std::string body = bytes_of(3000);
  auto it = serve("/mod.jar", body);
  const auto taken = dir.write("cache/jars/old.jar", "an older file");
  const auto target = dir.write("elsewhere/target", "untouched");
  const auto link = dir / "cache/jars/link.jar";
  std::filesystem::create_symlink(target, link);
  it.further_paths = {taken, link, dir / "new/folder/copy.jar"};
  auto stats = run({it});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  struct stat placed{};
  ASSERT_EQ(::stat(it.dest.c_str(), &placed), 0);
  for (const auto& p : it.further_paths) {
    EXPECT_EQ(TempDir::read(p), body) << p;
    struct stat st{};
    // `lstat` looks at the entry itself. `stat` would follow a link left in place and report its
    // regular target, hiding the failure.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << p;  // a link there is replaced, not followed
    // The same inode proves a hard link to the placed file, not the copy made where linking fails.
    EXPECT_EQ(st.st_ino, placed.st_ino) << p;
  }
  // Writing through the old link would have changed this file.
  EXPECT_EQ(TempDir::read(target), "untouched");

  // A file already in place still reaches a further path, with no request.
  server.clear_requests();
  // `dest` still holds the file from the first run; only the further path is new.
  it.further_paths = {dir / "second/copy.jar"};
  auto again = run({it});
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(server.count("/mod.jar"), 0u);
  EXPECT_EQ(TempDir::read(dir / "second/copy.jar"), body);
}

// With neither URLs nor local sources there is nothing to try, and the engine must say so with an
// error naming the destination.
TEST_F(Engine, NoUrlIsInvalidInput) {
  DownloadItem it;
  it.dest = dir / "nowhere.bin";
  auto r = run({it});
  ASSERT_FALSE(r.has_value());
  const auto* e = r.error().get<InvalidInputError>();
  ASSERT_NE(e, nullptr) << r.error().to_string();
  EXPECT_EQ(e->message, "No URL to download " + it.dest + ".");
}

TEST(DownloadItemTest, ExpectSha1AndTempPath) {
  DownloadItem it;
  it.dest = "/x/lib.jar";
  // The digits are given in upper case and `digest_hex` writes lower case, so the comparison below
  // also shows that parsing ignores case.
  auto ok = download_expect_sha1(it, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(digest_hex(*ok->digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  auto bad = download_expect_sha1(it, "abc");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is<InvalidInputError>());
  EXPECT_EQ(download_temp_path("/x/lib.jar"), std::filesystem::path("/x/lib.jar.part"));
}

TEST(DownloadItem, PathKeysIgnoreDotPartsAndRepeatedSeparators) {
  struct Case {
    std::string_view path, key;
  };
  // Only a part that is exactly "." is dropped: ".b" and ".." stay, so "a/.b/.." is its own key
  // and parent folders are not resolved. "." alone leaves the empty key.
  for (const Case& c : {Case{"/a//b/./c", "/a/b/c"}, Case{"/a/b/c", "/a/b/c"}, Case{"a/b/", "a/b"},
                        Case{"./a/.", "a"}, Case{"//a", "/a"}, Case{"/", "/"}, Case{"", ""}, Case{".", ""},
                        Case{"a/.b/..", "a/.b/.."}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(download_path_key(c.path), c.key);
    // A text is a key of its own exactly when the key is the text.
    EXPECT_EQ(is_download_path_key(c.path), c.key == c.path);
  }
}

}  // namespace
}  // namespace varu::core
