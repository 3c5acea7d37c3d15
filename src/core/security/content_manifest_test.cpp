/*
 * Checks how the content manifest reader treats a whole document and its entries. Small builders
 * make a valid document, mod and release as ordered_json, a test changes one part, and the dumped
 * text goes through parse_content_manifest. Document faults are expected to give one exact error
 * sentence and no manifest; entry faults are expected to leave the entry out and add to problems.
 * The expected columns hold only for compact one-line text with members in insertion order.
 */
#include "core/security/content_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/security/hosts.h"

namespace varu::core::security {
namespace {

using nlohmann::ordered_json;

// Assigning to a member that is already here keeps its place, and a new one goes to the end; the
// columns expected below depend on both.
ordered_json base_doc() {
  return ordered_json::parse(R"({"format":1,"channel":"production","sequence":4,
      "issued":"2030-01-01T00:00:00Z","expires":"2030-02-01T00:00:00Z"})");
}

// The repeated letters are valid hex at the lengths of a SHA-1 (40 digits) and a SHA-512 (128
// digits).
ordered_json release(std::string version, std::string minecraft) {
  return {{"version", std::move(version)},
          {"minecraft", std::move(minecraft)},
          {"loader", "fabric"},
          {"file", "sodium.jar"},
          {"url", "https://" + maker_download_host() + "/launcher/mods/sodium/sodium.jar"},
          {"sha1", std::string(40, 'a')},
          {"sha512", std::string(128, 'b')},
          {"size", 1000}};
}

// The spaces around the name are deliberate: a test below expects it back as "Sodium".
ordered_json mod(std::string id) {
  return {{"id", id},
          {"name", " Sodium "},
          {"modId", "sodium"},
          {"instances", ordered_json::array({{{"kind", "varu-optimized"}}})},
          {"releases", ordered_json::array({release("0.5.8+mc1.21", "1.21")})}};
}

// Gives an empty string for an accepted document, so a case that should be refused but isn't fails
// the comparison with its error.
std::string outcome(const ordered_json& doc) {
  auto m = parse_content_manifest(doc.dump());
  return m ? std::string() : m.error();
}

TEST(ContentManifest, RefusesABadDocumentWhole) {
  struct Case {
    const char* member;
    ordered_json value;
    std::string error;
  };
  // Columns count from 1 in the dumped text. In {"format":-1 the number ends at column 12; an
  // added "packs" has its opening bracket at 122, and an added "mods" has its null end at 124. The
  // second issued case equals the base document's expires, so it covers the boundary: equal times
  // are refused too.
  const std::vector<Case> cases = {
      {"format", 2, "content manifest format 2 (this launcher reads 1)"},
      {"format", -1, "malformed content manifest: invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"channel", "Production", "unknown channel \"Production\""},
      {"channel", "staging", "a staging manifest, where this launcher reads production"},
      {"issued", "2025-01-01", "issued: \"2025-01-01\" isn't an RFC 3339 time (not a full date-time with an offset)"},
      {"issued", "2030-02-01T00:00:00Z", "the content manifest expires before it was issued"},
      {"packs", ordered_json::array(), "malformed content manifest: invalid type: sequence, expected a map at line 1 column 122"},
      {"mods", nullptr, "malformed content manifest: invalid type: null, expected a sequence at line 1 column 124"},
  };
  for (const auto& c : cases) {
    ordered_json d = base_doc();
    d[c.member] = c.value;
    EXPECT_EQ(outcome(d), c.error) << c.member;
  }
  // Instants, not clock readings: this expires an hour and a half before it was issued.
  ordered_json d = base_doc();
  d["issued"] = "2030-01-01T00:30:00Z";
  // 01:00 at +02:00 is 23:00 UTC on the day before, although its clock reading is later than
  // 00:30.
  d["expires"] = "2030-01-01T01:00:00+02:00";
  EXPECT_EQ(outcome(d), "the content manifest expires before it was issued");
  EXPECT_EQ(parse_content_manifest(R"([1,"production",4,"2030-01-01T00:00:00Z"])").error(),
            "malformed content manifest: invalid length 4, expected struct RawDocument with 8 elements at line 1 column 41");
}

TEST(ContentManifest, TheBareDocumentIsEmpty) {
  ordered_json d = base_doc();
  // A member the reader doesn't know neither refuses the document nor counts as a problem.
  d["comment"] = "x";
  auto m = parse_content_manifest(d.dump());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->sequence, 4u);
  EXPECT_TRUE(m->mods.empty());
  EXPECT_TRUE(m->packs->empty());
  EXPECT_EQ(m->boost_overlaps, nullptr);
  EXPECT_TRUE(m->problems.empty());
}

TEST(ContentManifest, LeavesBadEntriesOut) {
  ordered_json d = base_doc();
  d["packs"] = {{"b", ordered_json::object()}, {"a", 3}};
  d["boostOverlaps"] = ordered_json::object();
  d["mods"] = ordered_json::array({mod("sodium"), "text", mod("sodium")});
  auto m = parse_content_manifest(d.dump());
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->packs->size(), 1u);
  EXPECT_TRUE(m->packs->contains("b"));
  EXPECT_EQ(m->boost_overlaps, nullptr);
  ASSERT_EQ(m->mods.size(), 1u);
  EXPECT_EQ(m->mods[0].name, "Sodium");
  // A problem is the message and then its context; the text entry has no id to name, so its
  // context is empty.
  const std::vector<EntryProblem> expected = {
      {"not an object", "pack a"},
      {"not a list", "boostOverlaps"},
      {"invalid type: string \"text\", expected struct RawMod", std::nullopt},
      {"a second mod with this id", "sodium"},
  };
  EXPECT_EQ(m->problems, expected);

  d["boostOverlaps"] = nullptr;
  // A JSON value can't hold the same key twice, so the literal keeps only v 2. The repeated key is
  // put back in the dumped text, where the replaced piece is exactly 21 characters long.
  d["packs"] = R"({"p": {"v": 1}, "p": {"v": 2}})"_json;
  auto again = parse_content_manifest(d.dump().replace(d.dump().find(R"("packs":{"p":{"v":2}})"), 21,
                                                       R"("packs":{"p":{"v":1},"p":{"v":2}})"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again->packs)["p"]["v"], 2);  // a repeated pack keeps its last value
  EXPECT_EQ(again->problems.size(), 2u);    // the two mods; null overlaps are no problem
}

}  // namespace
}  // namespace varu::core::security
