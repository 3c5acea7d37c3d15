/*
 * Runs the whole reading against local HTTP servers that record their requests. The tests build
 * real jars in a temporary folder, serve them with a chosen way of answering ranges, and check
 * both the declaration and the requests it took. The request counts are the point of many cases:
 * they show whether the reader used ranges, fell back to the whole file or answered from the
 * cache. Cases that share a jar need a fresh path or an emptied cache, or an earlier one would
 * answer for them.
 */
#include "content/content/declared_remote.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "content/content/declared_cache.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "core/http/factories.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;
using varu::testing::HttpServer;
using varu::testing::RecordedRequest;
using varu::testing::Reply;
using varu::testing::TempDir;

// Bytes that hardly compress, used to push other entries far apart or away from the end of a jar.
// The generator is seeded, so the same arguments give the same jar on each run.
std::string noise(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

std::string fabric(const std::string& id, const std::string& extra = "") {
  return testing::fabric_mod_json(id, "1.0", extra);
}

// How the file host answers a range.
enum class Answer { Exact, Ignored, Short, Lying };

// Serves `bytes` at `path`, answering "bytes=a-b" as `answer` says.
void serve_ranges(HttpServer& server, const std::string& path, std::string bytes, Answer answer = Answer::Exact) {
  server.route(path, [bytes = std::move(bytes), answer](const RecordedRequest& r) {
    const auto range = r.header("Range");
    if (!range || answer == Answer::Ignored) return Reply{.body = bytes};
    unsigned long long a = 0;
    unsigned long long b = 0;
    if (std::sscanf(range->c_str(), "bytes=%llu-%llu", &a, &b) != 2 || a > b || b >= bytes.size())
      return Reply{.status = 416};
    std::string slice = bytes.substr(a, b - a + 1);
    // One byte too few under a 206. The slice is never empty here, because a range with its start
    // after its end was refused above.
    if (answer == Answer::Short) slice.pop_back();
    // The right length from the wrong place, while the header still claims the range asked for.
    // This passes a check of the length alone, and only the content gives it away.
    if (answer == Answer::Lying) slice = bytes.substr(0, slice.size());
    return Reply{.status = 206,
                 .body = std::move(slice),
                 .headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", a, b, bytes.size())}}};
  });
}

// The Range header of each request for the path, with "whole" for a request that had none, which
// is how a full download shows up.
std::vector<std::string> ranges_of(const HttpServer& server, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : server.requests(path)) out.push_back(r.header("Range").value_or("whole"));
  return out;
}

class RemoteJar : public ::testing::Test {
 protected:
  TempDir dir;
  HttpServer cdn;
  // Reads `cdn.url()` while the fixture is being built, so it has to stay declared after `cdn`. It
  // makes the local server count as the file host, which lets plain http through the URL rule and
  // into the cache.
  core::Endpoints endpoints = [this] {
    core::Endpoints e = core::Endpoints::builtin();
    e.set(core::Endpoint::ModrinthCdn, cdn.url());
    return e;
  }();
  std::shared_ptr<core::Downloader> downloads = std::make_shared<core::Downloader>(testing::quick_downloader());
  // Numbers the scratch jars and some of the paths served, so that neither repeats within a test.
  int jars = 0;

  DeclarationContext context(LoaderFamily family = LoaderFamily::Fabric) {
    DeclarationContext c;
    c.folder = dir.path() / "cache" / "mod-decls";
    c.family = family;
    c.http = core::shared_http_client();
    c.downloads = downloads;
    return c;
  }
  std::string jar(const std::vector<ZipEntry>& entries) {
    // The "scratch" prefix matters: the test that looks for stray files leaves out files whose
    // names begin with it.
    return testing::jar_bytes(dir.path() / fmt::format("scratch{}.jar", jars++), entries);
  }
  // A Modrinth file record for bytes served at `path` of `server`.
  VersionFile file(const HttpServer& server, const std::string& path, const std::string& bytes, bool sha1 = true) {
    VersionFile f;
    f.url = server.url(path);
    f.filename = "m.jar";
    // The size and hash are those of the bytes themselves. The reader works out its ranges from
    // this size and not from anything the server says.
    f.size = bytes.size();
    if (sha1) f.hashes.sha1 = core::digest_hex(core::digest_of_bytes(core::HashKind::Sha1, bytes));
    return f;
  }
  bool cached(const VersionFile& f, LoaderFamily family = LoaderFamily::Fabric) {
    return f.hashes.sha1 && declared_cache_read(context().folder, family, *f.hashes.sha1).has_value();
  }
  static std::vector<ModVersion> ids(std::initializer_list<const char*> names) {
    std::vector<ModVersion> out;
    for (const char* n : names) out.push_back({n, "1.0"});
    return out;
  }
};

// A host that ignores ranges and cuts the download the reader falls back
// to: the failure names the mod's own file, not the name the jar is
// cached under (its SHA-1) or fetched to without one, and nothing of it
// stays in the cache.
TEST_F(RemoteJar, ACutDownloadNamesTheModsFile) {
  const std::string bytes = jar({{"pad.bin", noise(300000), false}, {"fabric.mod.json", fabric("dim")}});
  for (const bool sha1 : {true, false}) {
    SCOPED_TRACE(sha1 ? "cached by its SHA-1" : "no SHA-1");
    const std::string path = fmt::format("/f/{}.jar", jars++);
    // This route knows nothing of ranges. The first range request gets an ordinary answer and is
    // given up, and the download after it breaks off at 100,000 of more than 300,000 bytes.
    cdn.route(path, Reply{.body = bytes, .drop_after = 100'000});
    VersionFile f = file(cdn, path, bytes, sha1);
    f.filename = "dim-lanterns-1.1.jar";
    auto declared = declared_read_jar(context(), f, {}, endpoints);
    ASSERT_FALSE(declared);
    const auto* network = declared.error().get<core::NetworkError>();
    ASSERT_NE(network, nullptr) << declared.error().to_string();
    // The same name is expected in both rounds, whether the jar was being fetched under its hash
    // or under a temporary name.
    EXPECT_EQ(network->file, "dim-lanterns-1.1.jar");
    EXPECT_EQ(ranges_of(cdn, path).back(), "whole");
    EXPECT_TRUE(core::folder_paths(context().folder / "jars").empty());
    EXPECT_FALSE(cached(f));
  }
}

TEST_F(RemoteJar, RangesAnsweredExactlyOrNot) {
  // A big jar with its metadata near the end.
  const std::string bytes = jar({{"pad.bin", noise(300000), false}, {"fabric.mod.json", fabric("m")}});
  // The first request for a file larger than the tail: its last 65,536 bytes, with the end written
  // inclusively.
  const auto tail = fmt::format("bytes={}-{}", bytes.size() - 65536, bytes.size() - 1);
  struct Case {
    const char* name;
    Answer answer;
    std::size_t ranged;  // range requests
    bool downloaded;
  };
  // Exact slices take two requests, the tail and the metadata entry. The other three answers fail
  // on the tail already: one isn't a 206, one is too short, and one holds the padding from the
  // start of the jar, where no end record is found. Each of those adds one whole download.
  for (const Case& c : {Case{"exact slices", Answer::Exact, 2, false}, Case{"range ignored", Answer::Ignored, 1, true},
                        Case{"a short slice", Answer::Short, 1, true}, Case{"a lying slice", Answer::Lying, 1, true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = fmt::format("/f/{}.jar", jars++);
    serve_ranges(cdn, path, bytes, c.answer);
    // The jar and its hash are the same in each round, so a declaration cached by the round before
    // would hide the requests.
    fs::remove_all(context().folder);
    const VersionFile f = file(cdn, path, bytes);
    auto declared = declared_read_jar(context(), f, {}, endpoints);
    ASSERT_TRUE(declared) << declared.error().to_string();
    EXPECT_EQ(declared->mods, ids({"m"}));
    const auto sent = ranges_of(cdn, path);
    ASSERT_GE(sent.size(), c.ranged);
    EXPECT_EQ(sent[0], tail);
    EXPECT_EQ(sent.size(), c.ranged + (c.downloaded ? 1 : 0));
    // A jar downloaded under its hash stays in the folder; a ranged reading leaves none.
    EXPECT_EQ(fs::exists(context().folder / "jars" / (*f.hashes.sha1 + ".jar")), c.downloaded);
    EXPECT_TRUE(cached(f));
    // Read once: the cache answers from now on.
    EXPECT_TRUE(declared_read_jar(context(), f, {}, endpoints));
    EXPECT_EQ(ranges_of(cdn, path).size(), sent.size());
  }
}

TEST_F(RemoteJar, SmallJarsOddEntriesAndNoCandidate) {
  // Smaller than the tail: one request for the whole file.
  const std::string small = jar({{"fabric.mod.json", fabric("s")}});
  serve_ranges(cdn, "/small.jar", small);
  auto s = declared_read_jar(context(), file(cdn, "/small.jar", small), {}, endpoints);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mods, ids({"s"}));
  EXPECT_EQ(ranges_of(cdn, "/small.jar")[0], fmt::format("bytes=0-{}", small.size() - 1));

  // No candidate at all: empty, cached, nothing downloaded.
  const std::string none = jar({{"readme.txt", "hi"}});
  serve_ranges(cdn, "/none.jar", none);
  const VersionFile nf = file(cdn, "/none.jar", none);
  auto n = declared_read_jar(context(), nf, {}, endpoints);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, Declared{});
  EXPECT_TRUE(cached(nf));
  // One request is enough: the tail held the whole directory, which showed that there was no
  // candidate to fetch.
  EXPECT_EQ(ranges_of(cdn, "/none.jar").size(), 1u);

  // A candidate stored with another method: read by downloading.
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    const fs::path p = dir.path() / "bzip.jar";
    testing::write_jar(p, {{"fabric.mod.json", fabric("b")}});
    zip_t* z = zip_open(p.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    // Packs the one entry anew with bzip2. The directory can still be read by ranges, but the
    // entry's data can't, so the last request is for the whole jar.
    ASSERT_EQ(zip_set_file_compression(z, 0, ZIP_CM_BZIP2, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    const std::string bzip = testing::read_bytes(p);
    serve_ranges(cdn, "/bzip.jar", bzip);
    auto b = declared_read_jar(context(), file(cdn, "/bzip.jar", bzip), {}, endpoints);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->mods, ids({"b"}));
    EXPECT_EQ(ranges_of(cdn, "/bzip.jar").back(), "whole");
  }
}

TEST_F(RemoteJar, LongExtraFieldAndFarDirectory) {
  // A local extra field of 2,000 bytes: the first fetch falls short, the
  // second asks for exactly what is needed.
  const fs::path p = dir.path() / "extra.jar";
  testing::write_jar(p, {{"fabric.mod.json", fabric("e")}});
  {
    zip_t* z = zip_open(p.c_str(), 0, nullptr);
    const std::string extra(2000, 'x');
    // `ZIP_FL_LOCAL` puts the field in the local header alone. The central record, from which the
    // first fetch is sized, doesn't show it.
    ASSERT_EQ(zip_file_extra_field_set(z, 0, 0x7777, ZIP_EXTRA_FIELD_NEW,
                                       reinterpret_cast<const zip_uint8_t*>(extra.data()), 2000, ZIP_FL_LOCAL),
              0);
    ASSERT_EQ(zip_close(z), 0);
  }
  const std::string bytes = testing::read_bytes(p);
  serve_ranges(cdn, "/extra.jar", bytes);
  auto e = declared_read_jar(context(), file(cdn, "/extra.jar", bytes), {}, endpoints);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mods, ids({"e"}));
  const auto sent = ranges_of(cdn, "/extra.jar");
  ASSERT_EQ(sent.size(), 3u);
  // Reads a little-endian 16-bit number, as ZIP headers store them. The entry is the first in the
  // jar, so its local header starts at byte 0.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                               << 8);
  };
  // The compressed size is a 32-bit field at byte 18, put together from its two halves.
  const std::size_t compressed = u16(18) | u16(20) << 16;
  // The local header has 30 fixed bytes, then the name (its length at byte 26), the extra field
  // (its length at byte 28) and the data.
  const std::size_t needed = 30 + u16(26) + u16(28) + compressed;
  // Guards the test itself: with a shorter field the first fetch would reach the end of the entry
  // and no second one would follow.
  ASSERT_GT(u16(28), 1024u);
  // 15 is the length of "fabric.mod.json" and 1,054 the allowance for the local header. That makes
  // 1,069 bytes plus the data, where the entry needs at least 30 + 15 + 2,000 plus the data.
  EXPECT_EQ(sent[1], fmt::format("bytes=0-{}", std::min(bytes.size(), 15 + compressed + 1054) - 1));
  EXPECT_EQ(sent[2], fmt::format("bytes=0-{}", needed - 1));

  // A central directory of more than 64 KiB: fetched by one more request.
  std::vector<ZipEntry> many;
  // Each name is 111 characters long and each central record has 46 fixed bytes, so 1,200 of them
  // take at least 188,400 bytes, far more than the tail of 65,536.
  for (int i = 0; i < 1200; ++i) many.push_back({fmt::format("assets/{:0>100}.txt", i), "x", false});
  many.push_back({"fabric.mod.json", fabric("far")});
  const std::string far = jar(many);
  serve_ranges(cdn, "/far.jar", far);
  auto f = declared_read_jar(context(), file(cdn, "/far.jar", far), {}, endpoints);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->mods, ids({"far"}));
  const auto far_sent = ranges_of(cdn, "/far.jar");
  // The tail, the directory and the metadata entry.
  ASSERT_EQ(far_sent.size(), 3u);
  EXPECT_NE(far_sent[1], "whole");
}

TEST_F(RemoteJar, NestedJarsAndTheManifest) {
  const std::string inner_a = jar({{"fabric.mod.json", fabric("a")}});
  const std::string inner_b = jar({{"fabric.mod.json", fabric("b")}});
  // Begins with a comma because it is appended to the members of a metadata object that is already
  // started.
  const std::string jars_json = R"(,"jars":[{"file":"META-INF/jars/a.jar"},{"file":"META-INF/jars/b.jar"}])";
  // Close together: one shared range for both.
  const std::string close = jar({{"pad.bin", noise(200000), false},
                                 {"META-INF/jars/a.jar", inner_a, false},
                                 {"META-INF/jars/b.jar", inner_b, false},
                                 {"fabric.mod.json", fabric("outer", jars_json)}});
  serve_ranges(cdn, "/close.jar", close);
  auto c = declared_read_jar(context(), file(cdn, "/close.jar", close), {}, endpoints);
  ASSERT_TRUE(c);
  // The outer mod comes first, then the nested ones in the order the metadata names them.
  EXPECT_EQ(c->mods, ids({"outer", "a", "b"}));
  EXPECT_EQ(ranges_of(cdn, "/close.jar").size(), 3u);  // tail, metadata, nested jars

  // Spread over more than half the file: downloaded instead.
  const std::string spread = jar({{"META-INF/jars/a.jar", inner_a, false},
                                  {"pad.bin", noise(200000), false},
                                  {"META-INF/jars/b.jar", inner_b, false},
                                  {"fabric.mod.json", fabric("outer", jars_json)}});
  serve_ranges(cdn, "/spread.jar", spread);
  auto s = declared_read_jar(context(), file(cdn, "/spread.jar", spread), {}, endpoints);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mods, ids({"outer", "a", "b"}));
  const auto spread_sent = ranges_of(cdn, "/spread.jar");
  // The tail and the metadata entry are read before the distance between the nested jars is known.
  // With the padding of 200,000 bytes between them, their span is more than half the file, and the
  // third request takes it whole.
  EXPECT_EQ(spread_sent.size(), 3u);
  EXPECT_EQ(spread_sent.back(), "whole");

  // The manifest is asked for only when the toml holds a placeholder.
  const std::string toml = "modLoader=\"javafml\"\nloaderVersion=\"[47,)\"\n[[mods]]\nmodId=\"f\"\nversion=\"{}\"\n";
  const std::string manifest = "Manifest-Version: 1.0\nImplementation-Version: 4.2\n";
  for (const bool placeholder : {false, true}) {
    SCOPED_TRACE(placeholder);
    const std::string bytes =
        jar({{"META-INF/MANIFEST.MF", manifest},
             {"META-INF/mods.toml", fmt::format(fmt::runtime(toml), placeholder ? "${file.jarVersion}" : "1.0")}});
    const std::string path = placeholder ? "/placeholder.jar" : "/plain.jar";
    serve_ranges(cdn, path, bytes);
    auto d = declared_read_jar(context(LoaderFamily::Forge), file(cdn, path, bytes), {}, endpoints);
    ASSERT_TRUE(d);
    ASSERT_FALSE(d->mods.empty());
    EXPECT_EQ(d->mods[0].version, placeholder ? "4.2" : "1.0");
    // The tail and the TOML file make two requests; the placeholder adds the manifest as a third.
    EXPECT_EQ(ranges_of(cdn, path).size(), placeholder ? 3u : 2u);
  }
}

TEST_F(RemoteJar, KeysAndHostsThatAreNotTrusted) {
  const std::string bytes = jar({{"fabric.mod.json", fabric("m")}});
  // Lists the files outside the declaration folder, scratch jars aside. Taken before and compared
  // afterwards, it shows whether a hash with "../" in it made the reader write somewhere else.
  const auto outside = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file() && !e.path().string().starts_with(context().folder.string()) &&
          !e.path().filename().string().starts_with("scratch"))
        out.push_back(e.path());
    return out;
  };
  const auto before = outside();

  // A SHA-1 of "../../x" names nothing: what the ranges give is used and
  // not cached; when they fail, the download refuses the hash.
  serve_ranges(cdn, "/odd.jar", bytes);
  // Built without a hash first, so that the one set below is the only one the reader sees.
  VersionFile odd = file(cdn, "/odd.jar", bytes, false);
  odd.hashes.sha1 = "../../x";
  auto o = declared_read_jar(context(), odd, {}, endpoints);
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(o->mods, ids({"m"}));
  serve_ranges(cdn, "/odd2.jar", bytes, Answer::Ignored);
  odd.url = cdn.url("/odd2.jar");
  // The server now ignores ranges, so the reading must go through the download, where the hash
  // would have to serve as a name.
  EXPECT_FALSE(declared_read_jar(context(), odd, {}, endpoints));
  // Without a SHA-1 the downloaded jar has a temporary name, gone once read.
  odd.hashes.sha1.reset();
  o = declared_read_jar(context(), odd, {}, endpoints);
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(o->mods, ids({"m"}));
  EXPECT_EQ(ranges_of(cdn, "/odd2.jar").back(), "whole");
  EXPECT_EQ(outside(), before);
  // Neither a cached declaration nor the temporary jar may be left, though by now two readings
  // have succeeded.
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "cache"))
    EXPECT_FALSE(e.is_regular_file()) << e.path();

  // Off the file host over plain http: read by ranges and used, not cached.
  HttpServer other;
  // A second server, which the endpoints table doesn't name as the file host. Its file has a
  // proper hash, so the URL alone keeps the result out of the cache.
  serve_ranges(other, "/m.jar", bytes);
  const VersionFile off = file(other, "/m.jar", bytes);
  auto read = declared_read_jar(context(), off, {}, endpoints);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mods, ids({"m"}));
  EXPECT_FALSE(cached(off));
  // When its ranges fail, the download refuses it unless the file host is
  // itself overridden to loopback (then every loopback host passes).
  serve_ranges(other, "/ignored.jar", bytes, Answer::Ignored);
  auto refused = declared_read_jar(context(), file(other, "/ignored.jar", bytes), {}, core::Endpoints::builtin());
  ASSERT_FALSE(refused);
  const auto* a = refused.error().get<core::AreaError>();
  ASSERT_NE(a, nullptr);
  // The code tells a refusal by the URL rule from a network failure, which would also make the
  // reading fail.
  EXPECT_EQ(a->said.code, "content_insecure_url");
}

}  // namespace
}  // namespace varu::content
