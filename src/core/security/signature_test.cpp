/*
 * Checks envelope reading, key ids and signature checks from the outside, with freshly generated
 * signers and hand-built JSON. The helpers build an envelope and flatten a verification result
 * into one line of text, so that the tables can hold input and expected outcome side by side.
 * Because the keys differ on each run, expected ids are taken from the signers and not written as
 * constants. The last test covers the error texts alone and needs no signer.
 */
#include "core/security/signature.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/ascii.h"
#include "base/base64.h"
#include "core/security/build_keys.h"
#include "core/security/document_error.h"
#include "tests/support/fake_service_signing.h"

namespace varu::core::security {
namespace {

using testing::TestSigner;

constexpr std::string_view kText = R"({"format":1,"sequence":3})";

// Builds the file by hand and not through the signer, so that a case can pair a text with
// signatures that don't belong to it. The ordered JSON type keeps "signed" ahead of "signatures".
std::string envelope_of(std::string_view text, const std::vector<nlohmann::ordered_json>& signatures) {
  nlohmann::ordered_json e;
  e["signed"] = std::string(text);
  e["signatures"] = nlohmann::ordered_json::array();
  for (const auto& s : signatures) e["signatures"].push_back(s);
  return e.dump();
}

// The JSON library reads a braced list of pairs that each start with a string as an object, so
// this gives {"key":...,"sig":...} and not a nested array.
nlohmann::ordered_json sig(std::string key, std::string sig) { return {{"key", std::move(key)}, {"sig", std::move(sig)}}; }

// Success becomes "ok " and the signer's id; a failure goes through the same display function as
// real document errors, so the tables also pin the wording.
std::string shown(const std::expected<VerifiedEnvelope, SignatureError>& r) {
  if (r) return "ok " + r->key_id;
  return document_error_display(Unverified{r.error()});
}

TEST(KeyId, IsTheStartOfTheKeysSha256) {
  const std::string_view texts[] = {"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
                                    "  11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n",
                                    "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo",  // 43 characters: left out
                                    "Zm9vYmFy"};                                   // not 32 bytes: left out
  auto keys = trusted_keys_from(texts);
  // Two of the four texts survive. The trimmed one gives the same key as the first and is still
  // kept as an entry of its own, as the list isn't freed of duplicates.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].id, "21fe31dfa154a261");
  EXPECT_EQ(keys[1].id, keys[0].id);
  EXPECT_EQ(keys[1].key, keys[0].key);
  EXPECT_EQ(keys[0].key[0], 0xd7);
}

// trusted_keys_from skips a malformed text without an error, so comparing the counts is what
// reveals a built-in key that was dropped.
TEST(TrustedKeys, TheBuiltInListIsUsable) {
  auto keys = trusted_keys();
  EXPECT_EQ(keys.size(), std::size(kBuiltInKeyTexts));
}

TEST(VerifyEnvelope, AcceptsOnlyAVerifyingTrustedSignature) {
  // The maker's id needs a letter, or its upper-case form is the id itself
  // (a fresh key has an id of digits only about once in 1850).
  const TestSigner maker = [] {
    // Each of the 16 digits is 0-9 with a chance of 10/16, and (10/16)^16 is about 1/1845, so the
    // loop rarely runs twice.
    for (;;) {
      TestSigner s;
      if (std::ranges::any_of(s.id(), base::is_ascii_lower)) return s;
    }
  }();
  const TestSigner stranger;
  const std::vector<TrustedKey> keys = {maker.trusted()};
  const std::string good = maker.sign(kSecurityRulesPrefix, kText);
  // Signs the prefix and text joined by hand, the same bytes verify_envelope puts together. The
  // raw form is needed to cut or add a byte before encoding: 64 bytes become 63 and 65.
  auto sig_bytes = maker.sign_raw(std::string(kSecurityRulesPrefix) + std::string(kText));
  std::vector<std::uint8_t> short_sig(sig_bytes.begin(), sig_bytes.end() - 1);
  std::vector<std::uint8_t> long_sig = sig_bytes;
  long_sig.push_back(0);
  // 64 bytes encode to 88 characters ending in "==", so this leaves 86, which the strict decoder
  // must refuse.
  std::string unpadded = good;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  std::string upper_id = maker.id();
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::string file;
    std::string outcome;
  };
  // The refused cases share this one text: the outcome doesn't tell an unknown key from a bad
  // signature.
  const std::string untrusted = "no signature verifies with a trusted key";
  const std::vector<Case> cases = {
      {"good", envelope_of(kText, {sig(maker.id(), good)}), "ok " + maker.id()},
      {"no signatures", envelope_of(kText, {}), untrusted},
      {"other key under the maker's id", envelope_of(kText, {sig(maker.id(), stranger.sign(kSecurityRulesPrefix, kText))}),
       untrusted},
      {"untrusted key", envelope_of(kText, {sig(stranger.id(), stranger.sign(kSecurityRulesPrefix, kText))}), untrusted},
      {"other kind's prefix", envelope_of(kText, {sig(maker.id(), maker.sign(kContentManifestPrefix, kText))}), untrusted},
      {"tampered text", envelope_of(R"({"format":1,"sequence":4})", {sig(maker.id(), good)}), untrusted},
      {"id in upper case", envelope_of(kText, {sig(upper_id, good)}), untrusted},
      {"padding missing", envelope_of(kText, {sig(maker.id(), unpadded)}), untrusted},
      {"63 bytes", envelope_of(kText, {sig(maker.id(), base::base64_encode(short_sig))}), untrusted},
      {"65 bytes", envelope_of(kText, {sig(maker.id(), base::base64_encode(long_sig))}), untrusted},
      {"bad ones before a good one",
       envelope_of(kText, {sig(stranger.id(), stranger.sign(kSecurityRulesPrefix, kText)), sig(maker.id(), "!!"),
                           sig(maker.id(), base::base64_encode(short_sig)), sig(maker.id(), good)}),
       "ok " + maker.id()},
      {"escaped the other way",
       R"({"signed":"{\"format\":1,\"sequence\":3\u007d","signatures":[{"key":")" + maker.id() + R"(","sig":")" + good +
           R"("}]})",
       "ok " + maker.id()},
      {"extra members", R"({"comment":1,"signed":)" + nlohmann::json(std::string(kText)).dump() +
                            R"(,"signatures":[{"key":")" + maker.id() + R"(","sig":")" + good + R"(","note":[1]}]})",
       "ok " + maker.id()},
      {"array form", nlohmann::json::array({std::string(kText), nlohmann::json::array({nlohmann::json::array({maker.id(), good})})}).dump(), "ok " + maker.id()},
      {"white space after", envelope_of(kText, {sig(maker.id(), good)}) + " \n\t", "ok " + maker.id()},
  };
  // `c.what` is printed on a mismatch; without it a failing row couldn't be told from the others
  // that expect the same text.
  for (const auto& c : cases) EXPECT_EQ(shown(verify_envelope(kSecurityRulesPrefix, c.file, keys)), c.outcome) << c.what;
}

TEST(VerifyEnvelope, ASecondTrustedKeyIsFoundByItsId) {
  const TestSigner first;
  const TestSigner second;
  const std::vector<TrustedKey> keys = {first.trusted(), second.trusted()};
  // The unknown id comes first and must be passed over. The second signer's signature then stands
  // before the first's, the reverse of `keys`, so the expected id shows that the order in the file
  // decides.
  const std::string file = envelope_of(kText, {sig("0000000000000000", "AAAA"), sig(second.id(), second.sign(kContentManifestPrefix, kText)),
                                              sig(first.id(), first.sign(kContentManifestPrefix, kText))});
  auto r = verify_envelope(kContentManifestPrefix, file, keys);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key_id, second.id());
  EXPECT_EQ(r->envelope.signed_text, kText);
}

TEST(VerifyEnvelope, AFileThatIsNoEnvelopeIsNotSigned) {
  const TestSigner maker;
  const std::vector<TrustedKey> keys = {maker.trusted()};
  // A whole envelope that would verify, so in the row that adds "x" the trailing character is the
  // sole reason for the failure.
  const std::string good = maker.envelope(kSecurityRulesPrefix, kText);
  struct Case {
    std::string file;
    std::string text;
  };
  // Columns count from 1 and mark where the reader stopped. In the first row the "{" of the wrong
  // value is character 11; a missing field is reported at the object's closing brace, as in column
  // 17 of the 17-character third row; a duplicate at the last character of the repeated key,
  // column 22.
  const std::vector<Case> cases = {
      {R"({"signed":{},"signatures":[]})",
       "not a signed file: invalid type: map, expected a string at line 1 column 11"},
      {good + "x", "not a signed file: trailing characters at line 1 column " + std::to_string(good.size() + 1)},
      {R"({"signatures":[]})", "not a signed file: missing field `signed` at line 1 column 17"},
      {R"({"signed":"a","signed":"b","signatures":[]})", "not a signed file: duplicate field `signed` at line 1 column 22"},
      {R"(["text"])", "not a signed file: invalid length 1, expected struct Envelope with 2 elements at line 1 column 8"},
      {R"("text")", "not a signed file: invalid type: string \"text\", expected struct Envelope at line 1 column 6"},
      {R"({"signed":"a","signatures":[{"key":"k"}]})", "not a signed file: missing field `sig` at line 1 column 39"},
  };
  for (const auto& c : cases) {
    auto r = verify_envelope(kSecurityRulesPrefix, c.file, keys);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().kind, SignatureError::Kind::NotSigned);
    EXPECT_EQ(document_error_display(Unverified{r.error()}), c.text) << c.file;
  }
}

TEST(DocumentError, ShowsEachVariantsText) {
  EXPECT_EQ(document_error_display(NotFetched{"request to u failed"}), "not fetched: request to u failed");
  // One byte over a limit of 256 KiB (256 * 1024 = 262144): the size comes first, then the limit.
  EXPECT_EQ(document_error_display(TooLarge{262145, 262144}), "262145 bytes, more than 262144");
  EXPECT_EQ(document_error_display(Invalid{"malformed rules document: x"}), "malformed rules document: x");
  EXPECT_EQ(document_error_display(Older{4, 9}), "sequence 4 is older than 9, the one held");
  EXPECT_EQ(document_error_display(Expired{12}), "sequence 12 has expired");
}

}  // namespace
}  // namespace varu::core::security
