#include "game/meta/manifest.h"

#include <gtest/gtest.h>

#include "game/meta/asset_index.h"
#include "game/meta/runtime_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

namespace varu::game {
namespace {

std::string entry(std::string_view extra) {
  return std::string(R"({"versions":[{"id":"1","url":"u","sha1":"s")") + std::string(extra) + "}]}";
}

TEST(ReadVersionManifest, DefaultsAndOrder) {
  auto empty = read_version_manifest("{}", "m");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, VersionManifest{});

  auto m = read_version_manifest(R"({"latest":{"release":"1.21"},"other":[1],"versions":[
      {"id":"b","url":"u1","sha1":"s1","type":"snapshot","complianceLevel":null},
      {"id":"a","url":"u2","sha1":"s2","complianceLevel":1,"extra":{}},
      {"id":"b","url":"u3","sha1":"s3"}]})",
                                 "m");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->latest, (Latest{"1.21", ""}));
  ASSERT_EQ(m->versions.size(), 3u);
  EXPECT_EQ(m->versions[0].type, "snapshot");
  EXPECT_EQ(m->versions[1].type, "");
  EXPECT_FALSE(m->versions[0].complianceLevel);
  EXPECT_EQ(m->versions[1].complianceLevel, 1u);
  EXPECT_EQ(find_manifest_entry(*m, "b")->url, "u1");
  EXPECT_EQ(find_manifest_entry(*m, "B"), nullptr);
}

TEST(ReadVersionManifest, Refused) {
  for (std::string text : {std::string(R"({"versions":[{"url":"u","sha1":"s"}]})"),
                           std::string(R"({"versions":[{"id":"1","sha1":"s"}]})"),
                           std::string(R"({"versions":[{"id":"1","url":"u"}]})"), entry(R"(,"complianceLevel":-1)"),
                           entry(R"(,"complianceLevel":1.5)"), entry(R"(,"complianceLevel":"1")"), entry(R"(,"type":null)"),
                           entry(R"(,"time":3)"), entry(R"(,"id":"2")"), std::string(R"({"versions":null})"),
                           std::string(R"({"latest":{"release":1}})"), std::string("{} x")}) {
    auto m = read_version_manifest(text, "https://meta.test/m.json");
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error().get<core::JsonError>()->context, "https://meta.test/m.json");
  }
}

TEST(ReadAssetIndex, Shapes) {
  auto empty = read_asset_index("{}", "i");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AssetIndex{});

  const std::string h1(40, 'a'), h2(40, 'B');
  auto index = read_asset_index(R"({"virtual":true,"objects":{"z":{"hash":")" + h1 + R"(","size":1},
      "a":{"hash":")" + h1 + R"(","size":1,"x":0},"m":{"hash":")" + h2 + R"(","size":2},
      "short":{"hash":")" + std::string(39, 'a') + R"(","size":3},"bad":{"hash":")" + std::string(39, 'a') + R"(g","size":4}}})",
                                "i");
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_TRUE(index->virtual_);
  EXPECT_FALSE(index->map_to_resources);
  auto set = asset_objects_set(*index);
  ASSERT_EQ(set.size(), 2u);  // a (first name of h1) and m
  EXPECT_EQ(set[0], index->objects.find("a"));
  EXPECT_EQ(set[1]->hash, h2);

  auto downloads = asset_downloads(*index, "https://assets.test", "/store/objects", {"/other"});
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[1].urls, std::vector<std::string>{"https://assets.test/BB/" + h2});  // case kept
  EXPECT_EQ(downloads[1].dest, "/store/objects/BB/" + h2);
  EXPECT_EQ(downloads[1].size, 2u);
  EXPECT_EQ(downloads[1].digest, *core::sha1_from_hex(h2));
  EXPECT_EQ(downloads[1].local_sources, std::vector<std::filesystem::path>{"/other/BB/" + h2});
  EXPECT_TRUE(asset_downloads(*index, "https://assets.test", "/s", {})[0].local_sources.empty());

  for (std::string bad : {R"({"objects":null})", R"({"virtual":null})", R"({"virtual":"true"})",
                          R"({"objects":{"a":{"hash":"x"}}})", R"({"objects":{"a":{"size":1}}})",
                          R"({"objects":{"a":{"hash":"x","size":1,"size":1}}})", R"({"virtual":true,"virtual":true})", "[]", " "})
    EXPECT_FALSE(read_asset_index(bad, "i")) << bad;
}

// Large indexes: the entries come out in name order, a repeated name keeps
// its later entry, and the error is the first bad entry in the text.
TEST(ReadAssetIndex, LargeIndexKeepsOrderAndTheFirstError) {
  auto index_text = [](int count, std::set<int> bad) {
    std::string text = R"({"objects":{)";
    for (int i = 0; i < count; ++i) {
      if (i) text += ',';
      const std::string hash = fmt::format("{:040x}", i);
      text += bad.contains(i) ? fmt::format(R"("n{:05}":{{"hash":"{}"}})", i, hash)
                              : fmt::format(R"("n{:05}":{{"hash":"{}","size":{}}})", i, hash, i);
    }
    return text + R"(,"n00003":{"hash":")" + std::string(40, 'f') + R"(","size":7}}})";
  };
  auto index = read_asset_index(index_text(3000, {}), "i");
  ASSERT_TRUE(index) << index.error().to_string();
  ASSERT_EQ(index->objects.size(), 3000u);
  ASSERT_TRUE(index->objects.find("n02999") && index->objects.find("n00003"));
  EXPECT_EQ(index->objects.find("n02999")->size, 2999u);
  EXPECT_EQ(index->objects.find("n00003")->hash, std::string(40, 'f'));
  EXPECT_EQ(index->objects.begin()->name, "n00000");
  EXPECT_FALSE(index->objects.find("n03000"));
  // A copy holds texts of its own.
  const AssetIndex copy = [&] { AssetIndex c = *index; return c; }();
  *index = AssetIndex{};
  EXPECT_EQ(copy.objects.find("n00003")->hash, std::string(40, 'f'));

  auto broken = read_asset_index(index_text(3000, {2900, 700, 1800}), "i");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().to_string().find("n00700"), std::string::npos) << broken.error().to_string();
}

TEST(RuntimeRecords, FileDownloadAndInstallerData) {
  auto read_fd = [](std::string_view text) {
    auto doc = core::json::Document::parse(text);
    return read_file_download(doc->root());
  };
  auto fd = read_fd(R"({"sha1":"s","size":0,"url":"u","path":"ignored"})");
  ASSERT_TRUE(fd);
  EXPECT_EQ(*fd, (FileDownload{"s", 0, "u"}));
  for (const char* bad : {R"({"sha1":"s","size":1})", R"({"sha1":"s","size":-1,"url":"u"})", R"({"sha1":"s","size":1.5,"url":"u"})",
                          R"({"sha1":"s","size":"10","url":"u"})", R"({"sha1":null,"size":1,"url":"u"})",
                          R"({"sha1":"s","sha1":"s","size":1,"url":"u"})"})
    EXPECT_FALSE(read_fd(bad)) << bad;

  auto data = installer_data_from_value(nlohmann::ordered_json::parse(
      R"({"Z":{"client":"c"},"A":{"client":"[a:b:1]","server":null},"M":{"server":"s","extra":1}})"));
  ASSERT_TRUE(data) << data.error().text();
  std::vector<std::string> names;
  for (const auto& [name, sided] : *data) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "M", "Z"}));
  EXPECT_EQ(data->at("Z"), (Sided{"c", std::nullopt}));
  EXPECT_EQ(data->at("A").server, std::nullopt);
  for (const char* bad : {R"({"A":"text"})", R"({"A":{"client":1}})", "null", "[]"})
    EXPECT_FALSE(installer_data_from_value(nlohmann::ordered_json::parse(bad))) << bad;
}

}  // namespace
}  // namespace varu::game
