/*
 * Pins down the recipe's canonical text, its digest, the size limits and the cleaning of names and
 * server addresses. The tests change copies of one small recipe with two content entries, so that
 * each difference in the result comes from the change just made. Expected texts are spelled out
 * byte for byte, so a moved key or a different escape fails here. Errors are converted to command
 * errors first, because code, message and detail are compared in that form.
 */
#include "content/share/spec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content/share/spec_json.h"
#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"

namespace varu::content {
namespace {

Spec small_spec() {
  Spec s;
  s.name = "Pack";
  s.minecraft = "1.21.1";
  s.loader = {SpecLoaderKind::Fabric, "0.16.9"};
  s.content = {{SpecContentKind::Mod, "AABB", "v1", std::string(40, 'a'), "a.jar", true},
               {SpecContentKind::Shader, "CCDD", "v2", std::string(40, 'b'), "s.zip", false}};
  return s;
}

TEST(ShareSpecTest, CanonicalForm) {
  Spec s = small_spec();
  EXPECT_EQ(canonical_spec_json(s),
            R"({"format":1,"name":"Pack","minecraft":"1.21.1","loader":{"kind":"fabric","version":"0.16.9"},)"
            R"("content":[{"kind":"mod","projectId":"AABB","versionId":"v1","sha1":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","fileName":"a.jar","enabled":true},)"
            R"({"kind":"shader","projectId":"CCDD","versionId":"v2","sha1":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","fileName":"s.zip","enabled":false}],)"
            R"("missing":[],"files":[]})");
  // The second text turns the optional parts round: the loader loses its version, and icon, server
  // and sharer appear at their fixed places among the required members.
  s.loader = {SpecLoaderKind::Vanilla, std::nullopt};
  s.content.clear();
  s.icon = "grass_1";
  // The empty name is still written, as `"name":""`, while the server's absent name below leaves
  // its key out.
  s.missing = {{SpecContentKind::DataPack, "d.zip", ""}};
  s.files = {{"options.txt", "fov:0.5\n"}};
  s.server = SpecServer{"play.example.org:25566", std::nullopt};
  s.shared_by = "Alex";
  EXPECT_EQ(canonical_spec_json(s),
            R"({"format":1,"name":"Pack","icon":"grass_1","minecraft":"1.21.1","loader":{"kind":"vanilla"},"content":[],)"
            R"("missing":[{"kind":"datapack","fileName":"d.zip","name":""}],"files":[{"path":"options.txt","content":"fov:0.5\n"}],)"
            R"("server":{"address":"play.example.org:25566"},"sharedBy":"Alex"})");
}

// Every character below U+0080, "/" and two non-ASCII ones, as the
// canonical form writes them.
TEST(ShareSpecTest, EscapeByteTable) {
  for (int c = 0; c < 0x80; ++c) {
    std::string expected;
    switch (c) {
      case '"': expected = "\\\""; break;
      case '\\': expected = "\\\\"; break;
      case 0x08: expected = "\\b"; break;
      case 0x09: expected = "\\t"; break;
      case 0x0A: expected = "\\n"; break;
      case 0x0C: expected = "\\f"; break;
      case 0x0D: expected = "\\r"; break;
      default:
        expected = c < 0x20 ? fmt::format("\\u{:04x}", c) : std::string(1, static_cast<char>(c));
    }
    Spec s = small_spec();
    s.content.clear();
    // The angle brackets fix both ends of the name, so a stray byte before or after the escape
    // makes the search fail.
    s.name = std::string("<") + static_cast<char>(c) + ">";
    const std::string json = canonical_spec_json(s);
    EXPECT_NE(json.find("\"name\":\"<" + expected + ">\""), std::string::npos) << "character " << c << ": " << json;
  }
  Spec s = small_spec();
  s.name = "caf\xC3\xA9 \xF0\x9F\x98\x80 a/b \x7F";
  EXPECT_NE(canonical_spec_json(s).find("\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 a/b \x7F\""), std::string::npos);
}

TEST(ShareSpecTest, DigestSeesEverything) {
  const Spec base = small_spec();
  EXPECT_EQ(share_spec_digest(base).size(), 40u);
  // Two recipes built separately but equal must share a digest.
  EXPECT_EQ(share_spec_digest(base), share_spec_digest(small_spec()));
  Spec swapped = base;
  std::swap(swapped.content[0], swapped.content[1]);
  Spec empty_by = base;
  // An empty sharer isn't an absent one, and the digest has to tell them apart. Entry order and
  // the loader version must count as well.
  empty_by.shared_by = "";
  Spec other_loader = base;
  other_loader.loader.version = "0.16.10";
  for (const Spec* s : {&swapped, &empty_by, &other_loader}) EXPECT_NE(share_spec_digest(*s), share_spec_digest(base));
}

TEST(ShareSpecTest, SizeLimits) {
  Spec s = small_spec();
  s.content.assign(1000, s.content[0]);
  EXPECT_TRUE(check_share_size(s));
  // 1,000 entries are the last count accepted. This one makes 1,001, and the detail has to start
  // with that number.
  s.content.push_back(s.content[0]);
  auto refused = check_share_size(s);
  ASSERT_FALSE(refused);
  const auto e = core::command_error_from_core(refused.error());
  EXPECT_EQ(e.code, "share_too_large");
  EXPECT_EQ(e.message, "This instance is too large to share as a link.");
  EXPECT_TRUE(e.detail && e.detail->starts_with("1001 content entries, "));

  // A body of exactly 524,288 bytes passes; one byte more fails.
  Spec b = small_spec();
  b.files = {{"config/a.txt", ""}};
  // The limit covers the recipe inside its `{"spec":}` wrapper, which adds 9 bytes. With the
  // file's content still empty, `bare` is everything but the filler, and each `x` adds exactly one
  // byte since it needs no escape.
  const std::size_t bare = canonical_spec_json(b).size() + std::string(R"({"spec":})").size();
  b.files[0].content = std::string(kShareMaxBody - bare, 'x');
  EXPECT_TRUE(check_share_size(b));
  b.files[0].content += "x";
  auto over = check_share_size(b);
  ASSERT_FALSE(over);
  EXPECT_EQ(core::command_error_from_core(over.error()).detail, "2 content entries, 524289 bytes");
}

TEST(ShareSpecTest, TrimTruncateChars) {
  EXPECT_EQ(trim_truncate_chars("  Pack  ", 64), "Pack");
  // The no-break space U+00A0 is trimmed like a plain one, which leaves nothing, and nothing is
  // reported as `nullopt` rather than as an empty text.
  EXPECT_EQ(trim_truncate_chars(" \xC2\xA0 ", 64), std::nullopt);
  EXPECT_EQ(trim_truncate_chars("abc", 0), std::nullopt);
  // The limit counts characters, not bytes: two characters here are four bytes.
  EXPECT_EQ(trim_truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  // A name of 70 characters whose 64th is a space comes back with 63.
  const std::string name = std::string(63, 'n') + " " + std::string(6, 'm');
  // The cut at 64 leaves the 63 letters and the space, so the end has to be trimmed after the cut
  // too.
  EXPECT_EQ(trim_truncate_chars(name, 64), std::string(63, 'n'));
}

TEST(ShareSpecTest, ServerAddresses) {
  for (const char* ok : {"play.example.org:25565", "[2001:db8::1]:25566", "192.168.1.2", "a_b.example", "m\xC3\xA9tro.example"})
    EXPECT_TRUE(is_server_address(ok)) << ok;
  // The 256-byte text is one over the longest accepted address, checked below with 255. `\xC2\x85`
  // is the control character U+0085 in UTF-8, refused like the one-byte 0x7F.
  for (std::string bad : {std::string("a/b"), std::string("me@host"), std::string("a b"), std::string("-host"),
                          std::string(256, 'a'), std::string("host#1"), std::string("a?b"), std::string("a\\b"),
                          std::string("a\x7F"), std::string("a\xC2\x85"), std::string(""), std::string(".host")})
    EXPECT_FALSE(is_server_address(bad)) << bad;
  EXPECT_TRUE(is_server_address(std::string(255, 'a')));

  // Reports a refused draft as a test failure and then returns no server, so a failed result is
  // never dereferenced.
  auto server = [](std::optional<ShareServerDraft> draft) {
    auto r = check_share_address(draft);
    EXPECT_TRUE(r);
    return r ? *r : std::optional<SpecServer>();
  };
  EXPECT_EQ(server(std::nullopt), std::nullopt);
  // A blank address drops the whole server, even with a name given. A blank name, in the next
  // check, drops only the name.
  EXPECT_EQ(server(ShareServerDraft{"  ", "Name"}), std::nullopt);
  EXPECT_EQ(server(ShareServerDraft{" play.example.org ", "  "}), (SpecServer{"play.example.org", std::nullopt}));
  EXPECT_EQ(server(ShareServerDraft{"play.example.org", " Lobby "}), (SpecServer{"play.example.org", "Lobby"}));
  // The address is trimmed before it is judged, so the message and the `address` parameter hold `a
  // b` without the outer spaces.
  auto bad = check_share_address(ShareServerDraft{" a b ", std::nullopt});
  ASSERT_FALSE(bad);
  const auto e = core::command_error_from_core(bad.error());
  EXPECT_EQ(e.code, "share_bad_address");
  EXPECT_EQ(e.message, "\"a b\" isn't a server address.");
  EXPECT_EQ(e.params, (core::Params{{"address", std::string("a b")}}));
  EXPECT_FALSE(e.detail);
}

// A recipe with every optional part set, held to the committed bytes and
// read back (the canonical form's bytes without them are held above).
TEST(ShareSpecTest, FullSpecWritesTheCommittedBytes) {
  Spec s = small_spec();
  s.icon = "grass_1";
  s.missing = {{SpecContentKind::ResourcePack, "r.zip", "Faithful"}, {SpecContentKind::DataPack, "d.zip", ""}};
  s.files = {{"options.txt", "fov:0.5\n"}, {"config/sodium.json", "{}"}};
  s.server = SpecServer{"play.example.org", "Lobby"};
  s.shared_by = "Alex";
  // Indented by two spaces, unlike the canonical text, but written from the same member rows, so
  // the order of keys is the same.
  const std::string text = spec_to_json(s).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/content/share/testdata/spec.json", text), text);
  auto back = parse_share_spec(nlohmann::ordered_json::parse(text));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace varu::content
