/*
 * Tests the readers of the version manifest, the asset index and the runtime records on JSON
 * written in the tests; the URLs and store paths are plain text and nothing is fetched. Accepted
 * shapes are compared field by field, and lists of slightly wrong documents must all be refused.
 * The asset index gets the most attention: its direct reader is held against the general one, and
 * its result against a map built by another JSON library.
 */
#include "game/meta/manifest.h"

#include <gtest/gtest.h>

#include "core/util/hash.h"
#include "game/meta/asset_index.h"
#include "game/meta/runtime_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace varu::game {
namespace {

// `extra` goes inside the entry's object right after `sha1`, so it has to begin with a comma.
std::string entry(std::string_view extra) {
  return std::string(R"({"versions":[{"id":"1","url":"u","sha1":"s")") + std::string(extra) + "}]}";
}

TEST(ReadVersionManifest, DefaultsAndOrder) {
  auto empty = read_version_manifest("{}", "m");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, VersionManifest{});

  // Covers in one text an unknown key at both levels, a null and a missing `complianceLevel`, and
  // the id "b" given twice.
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
  EXPECT_FALSE(m->versions[0].compliance_level);
  EXPECT_EQ(m->versions[1].compliance_level, 1u);
  // Both entries named "b" are kept, and the lookup gives the earlier one, u1 and not u3.
  EXPECT_EQ(find_manifest_entry(*m, "b")->url, "u1");
  EXPECT_EQ(find_manifest_entry(*m, "B"), nullptr);
}

// The first three texts each miss one required key. Then come numbers that don't fit an unsigned
// integer, a null and a number where text belongs, `id` given twice in one entry, a null list, a
// number as release name, and text after the end of the document.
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
  // "short" has 39 characters and "bad" has 40 with a "g" among them, so neither is a SHA-1. Both
  // still are entries of the index and drop out only when the objects to fetch are picked. "z" and
  // "a" share one hash.
  auto index = read_asset_index(R"({"virtual":true,"objects":{"z":{"hash":")" + h1 + R"(","size":1},
      "a":{"hash":")" + h1 + R"(","size":1,"x":0},"m":{"hash":")" + h2 + R"(","size":2},
      "short":{"hash":")" + std::string(39, 'a') + R"(","size":3},"bad":{"hash":")" + std::string(39, 'a') + R"(g","size":4}}})",
                                "i");
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_TRUE(index->virtual_);
  EXPECT_FALSE(index->map_to_resources);
  auto set = asset_objects_set(*index);
  ASSERT_EQ(set.size(), 2u);  // a (first name of h1) and m
  // Names are visited in order, so "a" stands for the hash it shares with "z", although "z" comes
  // first in the text. The pointers lead into `index`, which must outlive the set.
  EXPECT_EQ(set[0], index->objects.find("a"));
  EXPECT_EQ(set[1]->hash, h2);

  auto downloads = asset_downloads(*index, "https://assets.test", "/store/objects", {"/other"});
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[1].urls, std::vector<std::string>{"https://assets.test/BB/" + h2});  // case kept
  EXPECT_EQ(downloads[1].dest, "/store/objects/BB/" + h2);
  EXPECT_EQ(downloads[1].size, 2u);
  // The digest is the same for either case of the hex digits, whereas the URL and the paths above
  // and below keep the capitals.
  EXPECT_EQ(downloads[1].digest, *core::sha1_from_hex(h2));
  EXPECT_EQ(downloads[1].local_sources, std::vector<std::filesystem::path>{"/other/BB/" + h2});
  EXPECT_TRUE(asset_downloads(*index, "https://assets.test", "/s", {})[0].local_sources.empty());

  // Wrong types, a missing `size` or `hash`, and a key given twice in an entry or at the root are
  // errors. Only a repeated object name is let through, as the tests below show.
  for (std::string bad : {R"({"objects":null})", R"({"virtual":null})", R"({"virtual":"true"})",
                          R"({"objects":{"a":{"hash":"x"}}})", R"({"objects":{"a":{"size":1}}})",
                          R"({"objects":{"a":{"hash":"x","size":1,"size":1}}})", R"({"virtual":true,"virtual":true})", "[]", " "})
    EXPECT_FALSE(read_asset_index(bad, "i")) << bad;
}

// The index's usual shape is read straight from the text and everything else
// by the general reader: whatever the text, both give the same index or the
// same error. Every prefix of a typical index is checked too, so each place
// the direct reading can stop is met.
TEST(ReadAssetIndex, TheDirectReadingAgreesWithTheGeneralReader) {
  const std::string h(40, 'c');
  // The lambda must return void for the ASSERT, which leaves only the lambda when it fails, so the
  // remaining texts are still tried.
  auto same = [](std::string_view text) {
    auto direct = read_asset_index(text, "i");
    auto general = read_asset_index_generally(text, "i");
    ASSERT_EQ(direct.has_value(), general.has_value()) << text;
    if (direct) {
      EXPECT_EQ(*direct, *general) << text;
    } else {
      EXPECT_EQ(direct.error().to_string(), general.error().to_string()) << text;
    }
  };
  // Has spaces and line breaks between tokens, `size` before `hash` in one entry, a repeated name,
  // a hash that isn't one, and the largest 64-bit size.
  const std::string typical = R"( {"objects": {"icons/a.png": {"hash": ")" + h + R"(", "size": 3665},
      "b": {"size": 0, "hash": ")" + h + R"("}, "b": {"hash": "x", "size": 18446744073709551615}},
      "virtual": false, "map_to_resources": true}
)";
  // Runs from the empty text up to and including the whole one. Only the last two lengths are
  // complete documents, with and without the final line break; at all the others both readers must
  // give the same error text.
  for (std::size_t n = 0; n <= typical.size(); ++n) same(std::string_view(typical).substr(0, n));
  // Hides the function `entry` above for the rest of this test.
  const std::string entry = R"("n":{"hash":")" + h + R"(","size":1})";
  // The number cases include 18446744073709551616, one more than an unsigned 64-bit size can hold.
  // Whether a text is valid isn't stated here; the two readers only have to agree on it.
  for (const std::string& text : std::vector<std::string>{
           "{}", "\t{ }\r\n", R"({"objects":{}})", R"({"objects":{"":{"hash":"","size":0}}})",
           // Texts the direct reading leaves to the general one.
           R"({"objects":{"a\/b":{"hash":"x","size":1}}})", R"({"objects":{"\u00e9":{"hash":"x","size":1}}})",
           "{\"objects\":{\"\xc3\xa9\":{\"hash\":\"x\",\"size\":1}}}", "{\"objects\":{\"\xff\":{\"hash\":\"x\",\"size\":1}}}",
           "{\"objects\":{\"a\x7f\":{\"hash\":\"x\",\"size\":1}}}", "{\"objects\":{\"a\x01\":{\"hash\":\"x\",\"size\":1}}}",
           R"({"objects":{"a":{"hash":"x\"y","size":1}}})",
           // Numbers.
           R"({"objects":{"a":{"hash":"x","size":1.0}}})", R"({"objects":{"a":{"hash":"x","size":1e3}}})",
           R"({"objects":{"a":{"hash":"x","size":-1}}})", R"({"objects":{"a":{"hash":"x","size":01}}})",
           R"({"objects":{"a":{"hash":"x","size":18446744073709551616}}})", R"({"objects":{"a":{"hash":"x","size":"1"}}})",
           R"({"objects":{"a":{"hash":"x","size":1x}}})",
           // Fields and keys.
           R"({"objects":{"a":{"hash":"x","size":1,"x":[0,{"y":null}]}}})", R"({"objects":{"a":{"hash":null,"size":1}}})",
           R"({"objects":{"a":{"hash":"x","hash":"y","size":1}}})", R"({"objects":{"a":{}}})", R"({"objects":{"a":[]}})",
           R"({"objects":{"a":["x",1]}})", R"({"objects":null})", R"({"objects":[]})", R"({"objects":{},"objects":{}})",
           R"({"virtual":1})", R"({"virtual":null})", R"({"virtual":true,"virtual":false})", R"({"virtual":truex})",
           R"({"extra":[1,2],"objects":{)" + entry + "}}", R"({"objects":{)" + entry + "," + entry + "}}",
           // Syntax.
           "\xef\xbb\xbf{}", "{} x", "{},", R"({"objects":{)" + entry + ",}}", R"({"objects":{)" + entry + "}", "[]", "", " ",
           R"({"objects" {}})", R"({"objects":{"a":{"hash":"x" "size":1}}})", R"({objects:{}})"})
    same(text);
}

// Large indexes: the entries come out in name order, a repeated name keeps
// its later entry, and the error is the first bad entry in the text.
TEST(ReadAssetIndex, LargeIndexKeepsOrderAndTheFirstError) {
  // Builds `count` entries named n00000 and up, each with its number as hash and size; those in
  // `bad` lack `size`. An extra entry at the end repeats n00003, so `count` has to be at least 4
  // for it to be a repeat.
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
  // 3001 entries are in the text, and the repeated name leaves 3000.
  ASSERT_EQ(index->objects.size(), 3000u);
  ASSERT_TRUE(index->objects.find("n02999") && index->objects.find("n00003"));
  EXPECT_EQ(index->objects.find("n02999")->size, 2999u);
  // The last entry's hash wins over the one that ends in 3.
  EXPECT_EQ(index->objects.find("n00003")->hash, std::string(40, 'f'));
  EXPECT_EQ(index->objects.begin()->name, "n00000");
  EXPECT_FALSE(index->objects.find("n03000"));
  // A copy holds texts of its own.
  const AssetIndex copy = [&] { AssetIndex c = *index; return c; }();
  *index = AssetIndex{};
  // Read after the original was replaced, so a copy that still pointed into the original's text
  // would show here.
  EXPECT_EQ(copy.objects.find("n00003")->hash, std::string(40, 'f'));

  // The set sorts its numbers, and n00700 is the first of the three in the text. The error must
  // name it, whichever bad entry the reader comes upon first.
  auto broken = read_asset_index(index_text(3000, {2900, 700, 1800}), "i");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().to_string().find("n00700"), std::string::npos) << broken.error().to_string();
}

// An index shaped like the published ones (icons, sounds and language files
// under "minecraft/", hashes shared between names, a few legacy flags), in
// the published name order and shuffled, read against a plain map of the
// same text parsed by another JSON library.
TEST(ReadAssetIndex, AgreesWithAMapOfTheSameText) {
  struct Ref {
    std::string hash;
    std::uint64_t size;
  };
  std::vector<std::pair<std::string, Ref>> entries;
  const char* dirs[] = {"icons", "minecraft/lang", "minecraft/sounds/block/stone", "minecraft/sounds/mob/cow",
                        "minecraft/textures/gui/title/background", "realms/lang", "pack.mcmeta"};
  // The folder goes by i modulo 7 and the number itself is part of the name, so no two names are
  // equal. For i = 100 the name is "minecraft/sounds/block/stone/n3_100.ogg", as 100 % 7 = 2 and
  // 100 % 97 = 3.
  for (int i = 0; i < 4500; ++i) {
    const std::string dir = dirs[i % 7];
    std::string name = dir == "pack.mcmeta" ? fmt::format("minecraft/pack{}.mcmeta", i) : fmt::format("{}/n{}_{}.ogg", dir, i % 97, i);
    if (i % 500 == 1) name += "\xc3\xa9";  // a name beyond ASCII
    // Every 11th object shares the content of an earlier one, every 701st has
    // an upper-case hash and every 997th one that is not a hash at all.
    std::string hash = core::sha1_hex(std::to_string(i % 11 == 0 ? i / 11 : i));
    if (i % 701 == 3) std::ranges::transform(hash, hash.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // Three characters are replaced by three others: the hash keeps its length of 40 and is
    // invalid only through its characters.
    if (i % 997 == 5) hash = "../" + hash.substr(3);
    // The remainder keeps sizes below 9000001; i = 2196 gives 9001404 and so 1403.
    entries.emplace_back(std::move(name), Ref{std::move(hash), static_cast<std::uint64_t>(i) * 4099u % 9000001u});
  }
  std::ranges::sort(entries, {}, &std::pair<std::string, Ref>::first);
  // The ordered JSON type keeps the order of `list`, which the shuffled round depends on. `flags`
  // is put after the objects and brings its own leading comma. The escaping step moves on by 7,
  // the length of the replacement, so it goes on behind what it has just written.
  auto text_of = [](const std::vector<std::pair<std::string, Ref>>& list, std::string_view flags) {
    nlohmann::ordered_json objects = nlohmann::ordered_json::object();
    for (const auto& [name, ref] : list) objects[name] = {{"hash", ref.hash}, {"size", ref.size}};
    std::string text = R"({"objects":)" + objects.dump() + std::string(flags) + "}";
    // Escapes as other writers put them.
    for (std::size_t at = 0; (at = text.find("icons/", at)) != std::string::npos; at += 7) text.replace(at, 6, "icons\\/");
    return text;
  };
  auto shuffled = entries;
  // A fixed seed gives the same shuffled order on each run, so a failure can be repeated.
  std::mt19937 random(35);
  std::ranges::shuffle(shuffled, random);

  // The first round leaves both flags out to cover their default of false; the second sets both.
  for (const auto& [list, flags] : {std::pair{&entries, std::string_view{}},
                                     std::pair{&shuffled, std::string_view{R"(,"virtual":true,"map_to_resources":true)"}}}) {
    const std::string text = text_of(*list, flags);
    auto index = read_asset_index(text, "i");
    ASSERT_TRUE(index) << index.error().to_string();

    // The reference: the same text as a map of names.
    const auto doc = nlohmann::json::parse(text);
    std::map<std::string, Ref, std::less<>> ref;
    for (const auto& [name, o] : doc["objects"].items()) ref[name] = Ref{o.at("hash").get<std::string>(), o.at("size").get<std::uint64_t>()};
    EXPECT_EQ(index->virtual_, doc.value("virtual", false));
    EXPECT_EQ(index->map_to_resources, doc.value("map_to_resources", false));

    ASSERT_EQ(index->objects.size(), ref.size());
    auto it = ref.begin();
    // Walks the index and the reference side by side, which checks the order as well as the
    // content: the map sorts by name, so the shuffled text must come out sorted too.
    for (const AssetObject& o : index->objects) {
      ASSERT_EQ(o.name, it->first);
      EXPECT_EQ(o.hash, it->second.hash);
      EXPECT_EQ(o.size, it->second.size);
      // Compares addresses: the lookup must lead to the very object the loop is at, not to an
      // equal one.
      EXPECT_EQ(index->objects.find(it->first), &o);
      // The binary digest kept in the object must match the hex text, and is all zeros for the
      // hashes that begin with "../".
      auto digest = core::sha1_from_hex(o.hash);
      if (digest) EXPECT_TRUE(std::ranges::equal(o.sha1, digest->bytes())) << o.name;
      else EXPECT_EQ(o.sha1, (std::array<std::uint8_t, 20>{})) << o.name;
      ++it;
    }
    // Many names begin with "icons/", but a lookup needs the whole name.
    EXPECT_FALSE(index->objects.find("icons/"));

    // The objects to fetch: in name order, each valid hash under its first name.
    std::vector<std::string> want, got;
    // Hashes are compared as text, so case makes a difference: i = 3 has its hash in capitals and
    // i = 33 the same one in small letters, and both are expected.
    std::set<std::string> seen;
    for (const auto& [name, r] : ref)
      if (is_asset_hash(r.hash) && seen.insert(r.hash).second) want.push_back(name);
    for (const AssetObject* o : asset_objects_set(*index)) got.emplace_back(o->name);
    EXPECT_EQ(got, want);
    // Most of the 410 multiples of 11 repeat an earlier hash, and five hashes are invalid, so
    // about 370 names drop out.
    EXPECT_LT(want.size(), ref.size() - 300);  // shared contents and bad hashes left out
  }
}

TEST(RuntimeRecords, FileDownloadAndInstallerData) {
  // `doc` ends with the lambda, so the record is looked at only after the document it was read
  // from is gone.
  auto read_fd = [](std::string_view text) {
    auto doc = core::json::Document::parse(text);
    return read_file_download(doc->root());
  };
  // A size of 0 is accepted, and the unknown key `path` is skipped.
  auto fd = read_fd(R"({"sha1":"s","size":0,"url":"u","path":"ignored"})");
  ASSERT_TRUE(fd);
  EXPECT_EQ(*fd, (FileDownload{"s", 0, "u"}));
  // In turn: no `url`, a negative size, a fraction, a size given as text, a null hash, and `sha1`
  // given twice.
  for (const char* bad : {R"({"sha1":"s","size":1})", R"({"sha1":"s","size":-1,"url":"u"})", R"({"sha1":"s","size":1.5,"url":"u"})",
                          R"({"sha1":"s","size":"10","url":"u"})", R"({"sha1":null,"size":1,"url":"u"})",
                          R"({"sha1":"s","sha1":"s","size":1,"url":"u"})"})
    EXPECT_FALSE(read_fd(bad)) << bad;

  // The names are out of order on purpose, to show that the result is sorted. Each side may be
  // missing, and "A" shows that a null side reads the same as a missing one.
  auto data = installer_data_from_value(nlohmann::ordered_json::parse(
      R"({"Z":{"client":"c"},"A":{"client":"[a:b:1]","server":null},"M":{"server":"s","extra":1}})"));
  ASSERT_TRUE(data) << data.error().text();
  std::vector<std::string> names;
  for (const auto& [name, sided] : *data) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "M", "Z"}));
  EXPECT_EQ(data->at("Z"), (Sided{"c", std::nullopt}));
  EXPECT_EQ(data->at("A").server, std::nullopt);
  // An entry has to be an object whose sides are texts, and the whole has to be an object too:
  // null and a list are refused and not taken as empty.
  for (const char* bad : {R"({"A":"text"})", R"({"A":{"client":1}})", "null", "[]"})
    EXPECT_FALSE(installer_data_from_value(nlohmann::ordered_json::parse(bad))) << bad;
}

}  // namespace
}  // namespace varu::game
