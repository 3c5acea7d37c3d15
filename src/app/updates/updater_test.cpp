#include "app/updates/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fmt/format.h>

#include <sstream>

#include "core/http/factories.h"
#include "tests/support/http_server.h"
#include "tests/support/minisign_peer.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

using nlohmann::json;
using varu::testing::HttpServer;
using varu::testing::MinisignPeer;
using varu::testing::Reply;
using varu::testing::TempDir;
namespace fs = std::filesystem;

const std::string kPackage = "\x7f" "ELF the next launcher";

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterConfig config(desktop::BundleType bundle = desktop::BundleType::Deb) {
    return UpdaterConfig{.public_key = signer.key(),
                         .endpoints = {server.url("/latest.json")},
                         .target = "linux-x86_64-deb",
                         .allow_loopback_http = true,
                         .current_version = "0.3.0",
                         .http = core::shared_http_client(),
                         .bundle = bundle,
                         .search_path = stubs.path().string()};
  }
  Updater updater(desktop::BundleType bundle = desktop::BundleType::Deb) { return *Updater::build(config(bundle)); }
  AvailableUpdate release(std::string signature) {
    return AvailableUpdate{.version = "0.4.0",
                           .target = "linux-x86_64-deb",
                           .url = server.url("/pkg"),
                           .signature = std::move(signature)};
  }
  // The maker's signature over `bytes` as release 0.4.0's Debian package.
  std::string sign(std::string_view bytes, MinisignPeer& by, bool legacy = false) {
    return by.sign(bytes, "timestamp:1\tfile:varu-launcher-0.4.0-linux-x86_64-deb", legacy);
  }
  std::string sign(std::string_view bytes, bool legacy = false) { return sign(bytes, signer, legacy); }
  // A `pkexec` that records its arguments and the package, then exits.
  void stub_pkexec(int code) {
    const auto script = stubs.write("pkexec", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > {0}/argv\n"
                                                          "for last; do :; done\ncp \"$last\" {0}/package\nexit {1}\n",
                                                          stubs.path().string(), code));
    fs::permissions(script, fs::perms::owner_all);
  }

  MinisignPeer signer{"maker"};
  HttpServer server;
  TempDir stubs;
};

// Only https, or plain http to a loopback host when the configuration lets
// it; and only a key that decodes.
TEST_F(UpdaterTest, BuildingChecksTheAddressAndTheKey) {
  struct Case {
    std::string url;
    bool loopback_allowed;
    bool built;
  };
  const Case cases[] = {
      {"https://downloads.example/launcher/stable/latest.json", false, true},
      {"http://127.0.0.1:9/latest.json", true, true},
      {"http://localhost:9/latest.json", true, true},
      {"http://127.0.0.1:9/latest.json", false, false},
      {"http://downloads.example/latest.json", true, false},
      {"ftp://127.0.0.1/latest.json", true, false},
      {"not a url", true, false},
  };
  for (const Case& c : cases) {
    auto cfg = config();
    cfg.endpoints = {c.url};
    cfg.allow_loopback_http = c.loopback_allowed;
    auto built = Updater::build(cfg);
    EXPECT_EQ(built.has_value(), c.built) << c.url;
    if (!built) {
      EXPECT_EQ(built.error().kind, UpdaterErrorKind::Other) << c.url;
    }
  }
  auto cfg = config();
  cfg.public_key = "not a key";
  ASSERT_FALSE(Updater::build(cfg));
}

TEST(ReleaseDocument, ReadsTheKeysTheLauncherNeeds) {
  const json doc = {{"version", "0.4.0-rc.1"},
                    {"notes", "Notes"},
                    {"pub_date", "2026-02-03T04:05:06Z"},
                    {"platforms", {{"linux-x86_64-deb", {{"url", "https://d/x.deb"}, {"signature", "c2ln"}}}}}};
  auto found = read_release_document(doc.dump(), "linux-x86_64-deb", "0.3.0");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.4.0-rc.1");
  EXPECT_EQ((*found)->notes, "Notes");
  ASSERT_TRUE((*found)->date);
  EXPECT_EQ((*found)->date->day, 3u);
  EXPECT_EQ((*found)->url, "https://d/x.deb");
  EXPECT_EQ((*found)->signature, "c2ln");

  // A date that doesn't read is absent; an older or equal version is no update.
  json odd = doc;
  odd["pub_date"] = "yesterday";
  EXPECT_FALSE((*read_release_document(odd.dump(), "linux-x86_64-deb", "0.3.0"))->date);
  for (const char* older : {"0.3.0", "0.3.0+other", "0.3.0-rc.9", "0.2.99"}) {
    json d = doc;
    d["version"] = older;
    auto none = read_release_document(d.dump(), "linux-x86_64-deb", "0.3.0");
    ASSERT_TRUE(none) << older;
    EXPECT_FALSE(*none) << older;
  }

  struct Case {
    const char* name;
    std::string text;
    UpdaterErrorKind kind;
  };
  const Case cases[] = {
      {"not JSON", "{", UpdaterErrorKind::Network},
      {"an array", "[]", UpdaterErrorKind::Network},
      {"no version", json{{"notes", "x"}}.dump(), UpdaterErrorKind::Network},
      {"a number for a version", json{{"version", 4}}.dump(), UpdaterErrorKind::Network},
      {"not SemVer", json{{"version", "4"}}.dump(), UpdaterErrorKind::Network},
      {"no platforms", json{{"version", "0.4.0"}}.dump(), UpdaterErrorKind::NoTarget},
      {"another target", json{{"version", "0.4.0"}, {"platforms", {{"linux-x86_64-rpm", doc["platforms"]["linux-x86_64-deb"]}}}}.dump(),
       UpdaterErrorKind::NoTarget},
      {"no signature", json{{"version", "0.4.0"}, {"platforms", {{"linux-x86_64-deb", {{"url", "https://d/x"}}}}}}.dump(),
       UpdaterErrorKind::Network},
  };
  for (const Case& c : cases) {
    auto r = read_release_document(c.text, "linux-x86_64-deb", "0.3.0");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
  }
}

// The check fetches the document; a status other than 2xx is a network
// failure.
TEST_F(UpdaterTest, CheckFetchesTheDocument) {
  server.route("/latest.json", Reply{.body = json{{"version", "0.3.0"}}.dump()});
  auto none = updater().check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  server.route("/latest.json", Reply{.status = 503});
  auto failed = updater().check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, UpdaterErrorKind::Network);
}

// Plain and prehashed signatures of Debian's minisign pass; the chunks are
// reported with the total when the server gave one; a cut body, a 404, a
// foreign key or changed bytes fail, and no bytes come back.
TEST_F(UpdaterTest, DownloadReportsChunksAndGivesBytesOnlyWhenSigned) {
  MinisignPeer stranger("stranger");
  struct Case {
    const char* name;
    Reply reply;
    std::string signature;
    std::optional<UpdaterErrorKind> failure;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"prehashed", Reply{.body = kPackage}, sign(kPackage), std::nullopt, kPackage.size()},
      {"legacy", Reply{.body = kPackage}, sign(kPackage, true), std::nullopt, kPackage.size()},
      {"no length", Reply{.body = kPackage, .chunked = true}, sign(kPackage), std::nullopt, std::nullopt},
      {"cut", Reply{.body = kPackage, .drop_after = 4}, sign(kPackage), UpdaterErrorKind::Network, {}},
      {"404", Reply{.status = 404, .body = kPackage}, sign(kPackage), UpdaterErrorKind::Network, {}},
      {"foreign key", Reply{.body = kPackage}, sign(kPackage, stranger), UpdaterErrorKind::BadSignature, {}},
      {"other bytes", Reply{.body = kPackage + "!"}, sign(kPackage), UpdaterErrorKind::BadSignature, {}},
      {"signature file unencoded", Reply{.body = kPackage}, signer.sign_file_text(kPackage, "timestamp:1\tfile:varu-launcher-0.4.0-linux-x86_64-deb"),
       UpdaterErrorKind::BadSignature, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/pkg", c.reply);
    std::size_t received = 0;
    std::optional<std::uint64_t> total;
    bool finished = false;
    auto bytes = updater().download(
        release(c.signature),
        [&](std::size_t n, std::optional<std::uint64_t> t) {
          received += n;
          total = t;
        },
        [&] { finished = true; });
    if (c.failure) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().kind, *c.failure);
      continue;
    }
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(*bytes, kPackage);
    EXPECT_EQ(received, kPackage.size());
    EXPECT_EQ(total, c.total);
    EXPECT_TRUE(finished);
  }
  // The package address follows the same rule as the document's.
  auto elsewhere = release(sign(kPackage));
  elsewhere.url = "http://downloads.example/pkg";
  auto refused = updater().download(elsewhere, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdaterErrorKind::Other);
}

// The signature's trusted comment must name the package of the offered
// version and target: a genuine signature of an older release, or of another
// target's package, offered as this release is refused by the download, the
// check of a kept file and the install alike.
TEST_F(UpdaterTest, ASignatureOfAnotherReleaseOrTargetIsRefused) {
  struct Case {
    const char* name;
    std::string comment;
    bool passes;
  };
  const Case cases[] = {
      {"this release", "timestamp:1\tfile:varu-launcher-0.4.0-linux-x86_64-deb", true},
      {"the file field alone", "file:varu-launcher-0.4.0-linux-x86_64-deb", true},
      {"an older release", "timestamp:1\tfile:varu-launcher-0.2.0-linux-x86_64-deb", false},
      {"another target", "timestamp:1\tfile:varu-launcher-0.4.0-linux-x86_64-rpm", false},
      {"another name of the same release", "file:varu-launcher_0.4.0_amd64.deb", false},
      {"the name as a prefix", "file:varu-launcher-0.4.0-linux-x86_64-deb.sig", false},
      {"no file field", "timestamp:1", false},
      {"the name outside a file field", "varu-launcher-0.4.0-linux-x86_64-deb", false},
  };
  server.route("/pkg", Reply{.body = kPackage});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offered = release(signer.sign(kPackage, c.comment));
    auto downloaded = updater().download(offered, {}, {});
    auto verified = updater().verify(offered, kPackage);
    stub_pkexec(0);
    fs::remove(stubs / "package");
    auto installed = updater().install(offered, kPackage);
    EXPECT_EQ(downloaded.has_value(), c.passes);
    EXPECT_EQ(verified.has_value(), c.passes);
    EXPECT_EQ(installed.has_value(), c.passes);
    EXPECT_EQ(fs::exists(stubs / "package"), c.passes) << "nothing reaches the package tool";
    if (!c.passes) {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().kind, UpdaterErrorKind::BadSignature);
      EXPECT_EQ(verified.error().text, fmt::format("signed for another file: {}", c.comment));
    }
  }
}

// A package is read up to its stated length and the configured limit: a
// stated length past the limit is refused at the head, a body without one
// is cut off at the limit rather than held however long it runs.
TEST_F(UpdaterTest, TheDownloadStopsAtThePackageLimit) {
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"a stated length past the limit", Reply{.body = big}},
      {"an unstated length that runs past it",
       Reply{.body = big, .chunk_size = 4096, .chunked = true}},
  };
  auto cfg = config();
  cfg.package_limit = 64 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/pkg", c.reply);
    std::size_t received = 0;
    auto bytes = Updater::build(cfg)->download(
        release(sign(big)), [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, {});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, UpdaterErrorKind::Other);
    EXPECT_NE(bytes.error().text.find("larger than 65536 bytes"), std::string::npos) << bytes.error().text;
    EXPECT_LE(received, cfg.package_limit);
  }
  // Within the limit the same package passes.
  cfg.package_limit = big.size();
  server.route("/pkg", Reply{.body = big, .chunk_size = 4096, .chunked = true});
  auto whole = Updater::build(cfg)->download(release(sign(big)), {}, {});
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->size(), big.size());
}

// An AppImage is replaced by one rename of a mode 0755 sibling: the file
// at the path is a new one, nothing else is left in the folder. One the
// user made runnable by them alone stays so.
TEST_F(UpdaterTest, AnAppImageIsReplacedInOneRename) {
  TempDir apps;
  const fs::path appimage = apps.write("Varu.AppImage", "old program");
  ASSERT_EQ(::chmod(appimage.c_str(), 0755), 0);
  struct stat before {};
  ASSERT_EQ(::stat(appimage.c_str(), &before), 0);
  auto cfg = config(desktop::BundleType::AppImage);
  cfg.appimage = appimage;
  auto installed = Updater::build(cfg)->install(release(sign(kPackage)), kPackage);
  ASSERT_TRUE(installed) << installed.error().text;
  struct stat after {};
  ASSERT_EQ(::stat(appimage.c_str(), &after), 0);
  EXPECT_EQ(TempDir::read(appimage), kPackage);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
  EXPECT_EQ(std::distance(fs::directory_iterator(apps.path()), fs::directory_iterator()), 1);

  // A bad signature replaces nothing.
  auto refused = Updater::build(cfg)->install(release(sign(kPackage)), "other");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdaterErrorKind::BadSignature);
  EXPECT_EQ(TempDir::read(appimage), kPackage);

  ASSERT_EQ(::chmod(appimage.c_str(), 0700), 0);
  ASSERT_TRUE(Updater::build(cfg)->install(release(sign(kPackage)), kPackage));
  ASSERT_EQ(::stat(appimage.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0700u);
}

// A Debian package goes to `pkexec dpkg -i <file>`, an RPM package to
// `pkexec rpm -U <file>`; pkexec's 126 and 127 are the refused prompt,
// another code a failed install; MSI and NSIS have no installer here.
TEST_F(UpdaterTest, PackagesInstallThroughPkexec) {
  using desktop::BundleType;
  struct Case {
    BundleType bundle;
    int exit_code;
    std::vector<std::string> tool;  // argv after pkexec, before the file
    std::optional<UpdaterErrorKind> failure;
  };
  const Case cases[] = {
      {BundleType::Deb, 0, {"dpkg", "-i"}, std::nullopt},
      {BundleType::Rpm, 0, {"rpm", "-U"}, std::nullopt},
      {BundleType::Deb, 126, {"dpkg", "-i"}, UpdaterErrorKind::PromptRefused},
      {BundleType::Rpm, 127, {"rpm", "-U"}, UpdaterErrorKind::PromptRefused},
      {BundleType::Deb, 1, {"dpkg", "-i"}, UpdaterErrorKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} exiting {}", desktop::bundle_type_name(c.bundle), c.exit_code));
    stub_pkexec(c.exit_code);
    fs::remove(stubs / "argv");
    auto r = updater(c.bundle).install(release(sign(kPackage)), kPackage);
    EXPECT_EQ(r.has_value(), !c.failure);
    if (c.failure) {
      EXPECT_EQ(r.error().kind, *c.failure) << r.error().text;
    }
    std::vector<std::string> argv;
    std::istringstream lines(TempDir::read(stubs / "argv"));
    for (std::string line; std::getline(lines, line);) argv.push_back(line);
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{argv[0], argv[1]}), c.tool);
    EXPECT_EQ(TempDir::read(stubs / "package"), kPackage);
    EXPECT_FALSE(fs::exists(argv[2])) << "the package file is removed after the install";
  }
  for (BundleType other : {BundleType::Msi, BundleType::Nsis, BundleType::None}) {
    auto r = updater(other).install(release(sign(kPackage)), kPackage);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UpdaterErrorKind::Other);
  }
  // Without pkexec on the path nothing can install a package.
  fs::remove(stubs / "pkexec");
  auto missing = updater().install(release(sign(kPackage)), kPackage);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, UpdaterErrorKind::Other);
}

}  // namespace
}  // namespace varu::app
