// The signed envelope that carries a signed document, the trusted keys, and
// the Ed25519 check that makes a document the maker's. Everything here is a
// pure function of its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::core::security {

// One key the launcher trusts: the raw Ed25519 public key and its key id.
struct TrustedKey {
  std::string id;  // key_id(key): 16 lowercase hex digits
  std::array<std::uint8_t, 32> key{};
};

// One element of the envelope's `signatures`.
struct Signature {
  std::string key;  // key id of the signer
  std::string sig;  // base64 of the 64 signature bytes
};

// The whole signed file: the document text (decoded from its JSON string)
// and the signatures over the signing prefix followed by that text.
struct Envelope {
  std::string signed_text;
  std::vector<Signature> signatures;
};

struct SignatureError {
  enum class Kind { NotSigned, Untrusted };
  Kind kind = Kind::Untrusted;
  std::string reason;  // NotSigned: the envelope read error
};

struct VerifiedEnvelope {
  Envelope envelope;
  std::string key_id;  // the first key that verified, in document order
};

// First 16 hex digits of SHA-256 over the 32 raw key bytes.
std::string key_id(std::span<const std::uint8_t, 32> key);

// The built-in keys, each trimmed and strictly base64-decoded; a text that
// doesn't give 32 bytes is left out silently.
std::vector<TrustedKey> trusted_keys();
std::vector<TrustedKey> trusted_keys_from(std::span<const std::string_view> texts);

// Reads the envelope from the file's bytes (white space may follow it).
// The error is the reader's message with " at line {} column {}".
TextResult<Envelope> read_envelope(std::string_view bytes);

// Reads and checks the envelope: accepted when at least one signature
// verifies under a trusted key over `prefix` + the decoded signed text.
// Bad, unknown or malformed signatures are ignored.
std::expected<VerifiedEnvelope, SignatureError> verify_envelope(std::string_view prefix, std::string_view bytes,
                                                                std::span<const TrustedKey> keys);

}  // namespace varu::core::security
