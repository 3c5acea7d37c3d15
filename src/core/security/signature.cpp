/*
 * Turns an envelope's bytes into a verified document in one pass. verify_envelope parses the JSON,
 * joins the caller's prefix to the decoded text, looks up each signature's key by id and tries
 * Ed25519 over the joined bytes. The ids compared there come from key_id, which trusted_keys_from
 * runs on each key it accepts. The functions share no mutable state.
 */
#include "core/security/signature.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/ed25519.h"
#include "core/security/build_keys.h"
#include "core/json/record.h"
#include "core/util/hash.h"

namespace varu::core::security {
namespace {

json::ReadStatus read_signature(const json::Value& v, Signature& s) {
  return json::read_record(v, {.name = "Signature"}, {json::required("key", s.key), json::required("sig", s.sig)});
}

}  // namespace
}  // namespace varu::core::security

// This specialization has to stand before read_envelope, whose list of signatures is read element
// by element through it.
template <>
struct varu::core::json::Reader<varu::core::security::Signature> {
  static Read<varu::core::security::Signature> read(const Value& v) {
    varu::core::security::Signature s;
    VARU_TRY_VOID(varu::core::security::read_signature(v, s));
    return s;
  }
};

namespace varu::core::security {

TextResult<Envelope> read_envelope(std::string_view bytes) {
  auto doc = json::Document::parse(bytes);
  if (!doc) return std::unexpected(doc.error().text());
  Envelope e;
  auto st = json::read_record(doc->root(), {.name = "Envelope"},
                              {json::required("signed", e.signed_text), json::required("signatures", e.signatures)});
  if (!st) return std::unexpected(st.error().text());
  return e;
}

std::string key_id(std::span<const std::uint8_t, 32> key) {
  const auto digest = sha256_of_bytes(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(16);
  // Eight digest bytes give 16 digits, high half first: a byte 0x2f becomes "2f". The digits are
  // lowercase, and ids are later compared exactly.
  for (std::size_t i = 0; i < 8; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 15]);
  }
  return id;
}

std::vector<TrustedKey> trusted_keys_from(std::span<const std::string_view> texts) {
  std::vector<TrustedKey> keys;
  for (std::string_view text : texts) {
    auto bytes = base::base64_decode_strict(base::trim_ascii_space(text));
    // The size test also guards the copy below, which writes into a fixed 32-byte array.
    if (!bytes || bytes->size() != 32) continue;
    TrustedKey k;
    std::copy(bytes->begin(), bytes->end(), k.key.begin());
    k.id = key_id(k.key);
    keys.push_back(std::move(k));
  }
  return keys;
}

std::vector<TrustedKey> trusted_keys() { return trusted_keys_from(kBuiltInKeyTexts); }

std::expected<VerifiedEnvelope, SignatureError> verify_envelope(std::string_view prefix, std::string_view bytes,
                                                                std::span<const TrustedKey> keys) {
  auto envelope = read_envelope(bytes);
  if (!envelope) return std::unexpected(SignatureError{SignatureError::Kind::NotSigned, std::move(envelope).error()});

  std::string message;
  message.reserve(prefix.size() + envelope->signed_text.size());
  // The signature covers the decoded text, so a file that escapes the same text differently still
  // verifies.
  message.append(prefix).append(envelope->signed_text);

  std::vector<std::string> noted;
  for (const Signature& s : envelope->signatures) {
    const TrustedKey* key = nullptr;
    for (const TrustedKey& k : keys) {
      if (k.id == s.key) {
        key = &k;
        break;
      }
    }
    if (key == nullptr) continue;
    auto sig = base::base64_decode_strict(s.sig);
    if (!sig) continue;
    if (!base::ed25519_verify(key->key, message, *sig)) continue;
    if (std::find(noted.begin(), noted.end(), key->id) == noted.end()) noted.push_back(key->id);
  }
  if (noted.empty()) return std::unexpected(SignatureError{SignatureError::Kind::Untrusted, {}});
  // `noted` fills in the order of the signatures, not of `keys`, so its front is the first signer
  // that verified.
  return VerifiedEnvelope{std::move(*envelope), std::move(noted.front())};
}

}  // namespace varu::core::security
