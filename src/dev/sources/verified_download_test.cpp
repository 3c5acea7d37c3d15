#include "dev/sources/verified_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/download/download_test_support.h"
#include "core/util/hash.h"

namespace varu::dev::sources {
namespace {

namespace dt = core::testing;

TEST(SafeFileName, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"../x.jar", "_x.jar"}, {"a:b\\c.jar", "a_b_c.jar"}, {".hidden.jar", "hidden.jar"},
      {"", "download.jar"},   {"...", "download.jar"},     {"x/.y", "x_.y"},
      {std::string_view("n\0l.jar", 7), "n_l.jar"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_name(in), want) << in;
}

class VerifiedDownload : public dt::DownloadTest {
 protected:
  core::Result<std::filesystem::path> fetch(const RemoteFile& f) {
    core::Downloader d(client, dt::fast_policy());
    return download_verified_file(dir / "cache", d, f, task.handle);
  }
  RemoteFile file(std::string path, const std::string& body, std::optional<ExpectedDigest> digest) {
    server.route(path, varu::testing::Reply{.body = body});
    return RemoteFile{body.size(), std::move(digest), server.url(path), path.substr(1)};
  }
  static std::string sha256(const std::string& body) {
    std::string hex;
    for (auto b : core::sha256_of_bytes(body)) {
      hex.push_back("0123456789abcdef"[b >> 4]);
      hex.push_back("0123456789abcdef"[b & 0x0F]);
    }
    return hex;
  }
  static std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

TEST_F(VerifiedDownload, Sha256IsCheckedAfterTheTransferAndAMismatchIsDeleted) {
  const std::string body = dt::bytes_of(5000);
  auto f = file("/paper.jar", body, ExpectedDigest{ExpectedDigest::Kind::Sha256, upper(sha256(body))});
  auto got = fetch(f);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, dir / "cache" / "paper.jar");
  EXPECT_EQ(varu::testing::TempDir::read(*got), body);

  // A wrong file of the right size in the cache: not fetched, but hashed and dropped.
  dir.write("cache/paper.jar", std::string(body.size(), 'x'));
  server.clear_requests();
  auto bad = fetch(f);
  ASSERT_FALSE(bad);
  const auto* m = bad.error().get<core::HashMismatchError>();
  ASSERT_TRUE(m) << bad.error().to_string();
  EXPECT_EQ(m->what, "paper.jar");
  EXPECT_EQ(m->expected, upper(sha256(body)));
  EXPECT_EQ(m->actual, sha256(std::string(body.size(), 'x')));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "paper.jar"));
  EXPECT_EQ(server.count("/paper.jar"), 0u);
  // ...so the next call downloads it anew.
  ASSERT_TRUE(fetch(f));
  EXPECT_EQ(server.count("/paper.jar"), 1u);

  auto wrong = file("/w.jar", body, ExpectedDigest{ExpectedDigest::Kind::Sha256, sha256("other")});
  ASSERT_FALSE(fetch(wrong));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "w.jar"));
}

TEST_F(VerifiedDownload, ReuseByDigestKind) {
  const std::string body = dt::bytes_of(300, 2);
  // No digest: any regular file there is used, whatever its length.
  dir.write("cache/fabric.jar", "");
  auto none = file("/fabric.jar", body, std::nullopt);
  EXPECT_EQ(fetch(none), dir / "cache" / "fabric.jar");
  EXPECT_EQ(server.count("/fabric.jar"), 0u);

  // SHA-1 with a file of the expected size: kept unread; another size: fetched again.
  auto sha1 = file("/server.jar", body, ExpectedDigest{ExpectedDigest::Kind::Sha1, core::sha1_hex(body)});
  dir.write("cache/server.jar", std::string(body.size(), 'z'));
  ASSERT_TRUE(fetch(sha1));
  EXPECT_EQ(server.count("/server.jar"), 0u);
  dir.write("cache/server.jar", "short");
  ASSERT_TRUE(fetch(sha1));
  EXPECT_EQ(server.count("/server.jar"), 1u);
  EXPECT_EQ(varu::testing::TempDir::read(dir / "cache" / "server.jar"), body);
}

TEST_F(VerifiedDownload, BadInputFailsBeforeOrWithoutKeepingAnything) {
  const std::string body = dt::bytes_of(200, 3);
  auto short_sha1 = file("/a.jar", body, ExpectedDigest{ExpectedDigest::Kind::Sha1, core::sha1_hex(body).substr(1)});
  auto r = fetch(short_sha1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::InvalidInputError>()) << r.error().to_string();
  EXPECT_EQ(server.count("/a.jar"), 0u);

  auto sha512 = file("/b.jar", body,
                     ExpectedDigest{ExpectedDigest::Kind::Sha512,
                                    core::digest_hex(core::digest_of_bytes(core::HashKind::Sha512, "other"))});
  r = fetch(sha512);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::HashMismatchError>()) << r.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "b.jar"));

  auto sized = file("/c.jar", body, std::nullopt);
  sized.size = body.size() + 1;
  r = fetch(sized);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::SizeMismatchError>()) << r.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "c.jar"));

  RemoteFile plain{1, std::nullopt, "http://example.invalid/x.jar", "../x.jar"};
  r = fetch(plain);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::InvalidDataError>()) << r.error().to_string();

  // A hostile name stays inside the cache folder.
  auto escaping = file("/d.jar", body, std::nullopt);
  escaping.name = "../x.jar";
  EXPECT_EQ(fetch(escaping), dir / "cache" / "_x.jar");
}

}  // namespace
}  // namespace varu::dev::sources
