/*
 * Covers both halves of the view code: records go through the builders and the resulting fields
 * are checked, then views go through the writers and the JSON text is checked. Most inputs are
 * chosen so that a single record exercises several rules at once, which means changing one entry
 * can affect more than one expectation. Two further tests skip the builders, fill a view by hand
 * and compare its indented JSON with a sample file. Those catch a renamed, moved or missing key.
 */
#include "content/modrinth/views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/sample_file_test_support.h"
#include "core/json/writer.h"

namespace varu::content {
namespace {

// Comparing text rather than parsed values makes the key order part of each expectation.
std::string compact(const nlohmann::ordered_json& j) { return *core::json::write_compact(j, "t"); }

TEST(ProjectKinds, FromProjectTypeAndLoaders) {
  // "Mod" checks that case matters; "plugin" and the empty text check the fallback.
  const std::pair<const char*, ContentKind> types[] = {
      {"mod", ContentKind::Mod},       {"modpack", ContentKind::Modpack}, {"resourcepack", ContentKind::ResourcePack},
      {"shader", ContentKind::Shader}, {"datapack", ContentKind::Datapack}, {"Mod", ContentKind::Other},
      {"plugin", ContentKind::Other},  {"", ContentKind::Other},
  };
  // The streamed text names the failing row.
  for (const auto& [t, k] : types) EXPECT_EQ(content_kind_from_project_type(t), k) << t;

  struct Case {
    const char* type;
    std::vector<std::string> loaders;
    ContentKind shown;
  };
  // A sole "datapack" loader, even repeated, turns a mod or an unknown type into a datapack. One
  // other loader beside it, or no loader at all, leaves a mod, and a shader ignores its loaders.
  const Case cases[] = {
      {"mod", {"datapack"}, ContentKind::Datapack},
      {"mod", {"datapack", "fabric"}, ContentKind::Mod},
      {"mod", {}, ContentKind::Mod},
      {"plugin", {}, ContentKind::Mod},
      {"plugin", {"datapack", "datapack"}, ContentKind::Datapack},
      {"shader", {"datapack"}, ContentKind::Shader},
  };
  for (const auto& c : cases) {
    Project p;
    p.project_type = c.type;
    p.loaders = c.loaders;
    EXPECT_EQ(modrinth_project_view(p).project_type, c.shown) << c.type;
  }
  std::string out;
  modrinth_loader_name_json(out, game::Loader::Quilt);
  EXPECT_EQ(out, "\"quilt\"");
}

TEST(ProjectView, GalleryCategoriesLicenceSidesAndDonations) {
  Project p;
  // The repeated "a" is in the record's own categories and must survive; the repeated "c" is among
  // the additional ones and must not.
  p.categories = {"a", "b", "a"};
  p.additional_categories = {"b", "c", "c"};
  // Deliberately out of order. The entry without a url would sort first (featured, -9) if it
  // weren't dropped, and "u0" and "u0b" tie at 0 to show that the sort is stable.
  p.gallery = {
      {.url = "u0", .ordering = 0},
      {.url = "f5", .featured = true, .ordering = 5},
      {.url = "f1", .raw_url = "http://raw", .featured = true, .title = " ", .ordering = 1},
      {.url = "", .featured = true, .ordering = -9},
      {.url = "u0b", .raw_url = "https://raw", .title = "T", .description = "D", .ordering = 0},
  };
  // Three rules in one value: the blank name makes the id the label, the id loses its prefix, and
  // the plain http link is dropped.
  p.license = License{"LicenseRef-My-License", "", "http://not-secure"};
  // The capital letter is intended: names match by exact case, so this side must come out as
  // `Unknown`.
  p.client_side = "Required";
  p.server_side = "optional";
  // The first link has no platform and gets the "Donate" label; the second isn't https and
  // disappears.
  p.donation_urls = {{"", "https://give"}, {"Patreon", "http://p"}};
  p.source_url = "https://src";
  p.wiki_url = "  ";
  const auto v = modrinth_project_view(p);
  std::vector<std::string> urls;
  for (const auto& g : v.gallery) urls.push_back(g.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"f1", "f5", "u0", "u0b"}));
  EXPECT_FALSE(v.gallery[0].title);
  // Only the insecure raw link is lost; the gallery item itself stays.
  EXPECT_FALSE(v.gallery[0].raw_url);
  EXPECT_EQ(v.gallery[3].raw_url, "https://raw");
  EXPECT_EQ(v.categories, (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(v.license, "My-License");
  EXPECT_FALSE(v.license_name);
  EXPECT_FALSE(v.license_url);
  EXPECT_EQ(v.client_side, SideSupport::Unknown);
  EXPECT_EQ(v.server_side, SideSupport::Optional);
  // An assertion rather than an expectation, as the next line reads the first element.
  ASSERT_EQ(v.donation_urls.size(), 1u);
  EXPECT_EQ(v.donation_urls[0], (DonationUrlView{"Donate", "https://give"}));

  // Nothing is left of this id once its prefix is cut, so there must be no label instead of an
  // empty one.
  p.license = License{"LicenseRef-", "", std::nullopt};
  EXPECT_FALSE(modrinth_project_view(p).license);
  // With a name present the id is ignored, and label and name are the same text.
  p.license = License{"MIT", "MIT License", "https://mit"};
  const auto named = modrinth_project_view(p);
  EXPECT_EQ(named.license, "MIT License");
  EXPECT_EQ(named.license_name, "MIT License");
  EXPECT_EQ(named.license_url, "https://mit");
  p.donation_urls = {{"x", "ftp://y"}};
  EXPECT_TRUE(modrinth_project_view(p).donation_urls.empty());
}

TEST(ProjectView, JsonAsTheFrontEndReceivesIt) {
  Project p;
  p.id = "AA";
  p.slug = "s";
  p.project_type = "mod";
  p.title = "T";
  // A blank icon must leave no `iconUrl` key, which would stand between `body` and `gallery` in
  // the text below.
  p.icon_url = " ";
  p.followers = 3;
  p.client_side = "required";
  ProjectView v = modrinth_project_view(p);
  // Plain texts, lists and numbers are written even when empty or zero, and `links` as an empty
  // object; absent optional values and the donation links have no key at all.
  EXPECT_EQ(compact(modrinth_project_view_json(v)),
            R"({"id":"AA","slug":"s","projectType":"mod","title":"T","description":"","body":"","gallery":[],)"
            R"("categories":[],"loaders":[],"gameVersions":[],"downloads":0,"follows":3,"links":{},)"
            R"("clientSide":"required","serverSide":"unknown","published":"","updated":""})");
  // Set on the view itself, as the builder doesn't fill in the author.
  v.author = "alex";
  v.author_url = "https://modrinth.test/user/alex";
  v.donation_urls = {{"Donate", "https://give"}};
  v.links.discord = "https://d";
  v.gallery = {{.url = "g", .featured = true, .raw_url = "https://r"}};
  const auto text = compact(modrinth_project_view_json(v));
  // The item has no title or description, so neither key may appear between the others.
  EXPECT_NE(text.find(R"("gallery":[{"url":"g","featured":true,"rawUrl":"https://r"}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("links":{"discord":"https://d"})"), std::string::npos) << text;
  // Matching the end of the text also proves that `donationUrls` is the last key, right after the
  // author's two.
  EXPECT_TRUE(text.ends_with(R"("author":"alex","authorUrl":"https://modrinth.test/user/alex",)"
                             R"("donationUrls":[{"platform":"Donate","url":"https://give"}]})"))
      << text;
}

// A project view with every optional value and list entry set, held to the
// committed bytes.
TEST(ProjectView, FullViewWritesTheCommittedBytes) {
  // Built by hand, so the builders' filters play no part. The second gallery item has only its
  // url, which puts both a full and a sparse item in the sample.
  const ProjectView v{
      .id = "AA",
      .slug = "sodium",
      .project_type = ContentKind::ResourcePack,
      .title = "Sodium",
      .description = "fast",
      .body = "# Sodium\n",
      .icon_url = "https://icon",
      .gallery = {{.url = "g1", .title = "One", .featured = true, .description = "first", .raw_url = "https://r1"},
                  {.url = "g2"}},
      .categories = {"optimization"},
      .loaders = {"fabric", "quilt"},
      .game_versions = {"1.20.1", "1.21"},
      .downloads = 1234567,
      .follows = 89,
      .license = "MIT License",
      .license_name = "MIT License",
      .license_url = "https://mit",
      .links = {.source = "https://src", .issues = "https://issues", .wiki = "https://wiki", .discord = "https://d"},
      .client_side = SideSupport::Required,
      .server_side = SideSupport::Optional,
      .published = "2024-01-01T00:00:00Z",
      .updated = "2024-02-01T00:00:00Z",
      .author = "jelly",
      .author_url = "https://modrinth.test/user/jelly",
      .donation_urls = {{"Donate", "https://give"}, {"Patreon", "https://p"}}};
  // Indented by two spaces; the sample holds the same layout, so a change of indentation counts as
  // a difference too.
  const std::string text = modrinth_project_view_json(v).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/content/modrinth/testdata/project_view.json", text), text);
}

TEST(VersionView, ChannelPrimaryFileDependenciesAndChangelog) {
  Version ver;
  // Not the exact name "beta", so the channel must fall back to `Release`.
  ver.version_type = "Beta";
  // Two files are flagged, and only the earlier one, at index 1, may stay primary. The last one
  // also carries the only checksum.
  ver.files = {{.url = "1"}, {.url = "2", .primary = true}, {.url = "3", .hashes = {"s3", {}}, .primary = true}};
  // The first entry has only a file name and the second an unknown kind, so both are dropped. The
  // two left show that either id alone, or both together, will do.
  ver.dependencies = {{.file_name = "x.jar", .dependency_type = "required"},
                      {.project_id = "P", .dependency_type = "conflicts"},
                      {.version_id = "V", .dependency_type = "embedded"},
                      {.version_id = "V2", .project_id = "P2", .dependency_type = "incompatible"}};
  ver.changelog = "  \n";
  auto v = modrinth_version_view_build(ver);
  EXPECT_EQ(v.type, VersionChannel::Release);
  EXPECT_EQ((std::vector<bool>{v.files[0].primary, v.files[1].primary, v.files[2].primary}),
            (std::vector<bool>{false, true, false}));
  EXPECT_EQ(v.files[2].sha1, "s3");
  EXPECT_EQ(v.files[0].sha1, "");
  ASSERT_EQ(v.dependencies.size(), 2u);
  EXPECT_EQ(v.dependencies[0], (DependencyView{std::nullopt, "V", DependencyKind::Embedded}));
  EXPECT_FALSE(v.changelog);

  ver.version_type = "alpha";
  // Neither file is flagged now, so the first one has to become primary.
  ver.files = {{.url = "1"}, {.url = "2"}};
  v = modrinth_version_view_build(ver);
  EXPECT_EQ(v.type, VersionChannel::Alpha);
  EXPECT_TRUE(v.files[0].primary);
  EXPECT_FALSE(v.files[1].primary);
}

TEST(VersionView, JsonAsTheFrontEndReceivesIt) {
  Version ver;
  ver.id = "V";
  ver.project_id = "P";
  ver.version_type = "beta";
  ver.game_versions = {"1.21"};
  ver.downloads = 5;
  // The size is above 4294967295, the largest 32-bit value, so it would come out wrong if any step
  // narrowed it.
  ver.files = {{.url = "https://f", .filename = "a.jar", .hashes = {"ab", {}}, .size = 5000000000, .primary = true}};
  ver.dependencies = {{.project_id = "Q", .dependency_type = "optional"}};
  ver.changelog = "notes";
  EXPECT_EQ(compact(modrinth_version_view_json(modrinth_version_view_build(ver))),
            R"({"id":"V","projectId":"P","name":"","versionNumber":"","type":"beta","gameVersions":["1.21"],)"
            R"("loaders":[],"datePublished":"","downloads":5,)"
            R"("files":[{"filename":"a.jar","url":"https://f","size":5000000000,"primary":true,"sha1":"ab"}],)"
            R"("dependencies":[{"projectId":"Q","kind":"optional"}],"changelog":"notes"})");
  // An empty record still gives a complete object: the channel falls back to "release", the lists
  // are `[]`, and only `changelog` is missing.
  EXPECT_EQ(compact(modrinth_version_view_json(modrinth_version_view_build(Version{}))),
            R"({"id":"","projectId":"","name":"","versionNumber":"","type":"release","gameVersions":[],)"
            R"("loaders":[],"datePublished":"","downloads":0,"files":[],"dependencies":[]})");
}

// A version view with each dependency kind and both ids, held to the
// committed bytes.
TEST(VersionView, FullViewWritesTheCommittedBytes) {
  // The second file's empty checksum is a plain text, not an optional one, so its key is written
  // all the same, while a dependency's absent id leaves no key.
  const VersionView v{.id = "V",
                      .project_id = "P",
                      .name = "Sodium 0.5",
                      .version_number = "0.5.8",
                      .type = VersionChannel::Alpha,
                      .game_versions = {"1.20.1", "1.20.2"},
                      .loaders = {"fabric", "quilt"},
                      .date_published = "2024-03-01T00:00:00Z",
                      .downloads = 42,
                      .files = {{"a.jar", "https://cdn/a.jar", 123, true, "aa"},
                                {"b.jar", "https://cdn/b.jar", 4, false, ""}},
                      .dependencies = {{"R", std::nullopt, DependencyKind::Required},
                                       {std::nullopt, "OV", DependencyKind::Optional},
                                       {"I", "IV", DependencyKind::Incompatible},
                                       {"E", std::nullopt, DependencyKind::Embedded}},
                      .changelog = "Faster."};
  const std::string text = modrinth_version_view_json(v).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/content/modrinth/testdata/version_view.json", text), text);
}

}  // namespace
}  // namespace varu::content
