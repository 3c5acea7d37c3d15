// Minisign keys and signatures, as update packages are signed.
//
// Public key: the two-line key file ("untrusted comment: …" then the base64
// of "Ed" + 8-byte key id + 32-byte Ed25519 key), or the base64 of that whole
// file (how the configuration carries it), or the key line alone.
// Signature: the four-line signature file (untrusted comment, base64 of
// algorithm + key id + 64-byte signature, "trusted comment: …", base64 of
// the 64-byte global signature over the signature and the trusted comment),
// or the base64 of that file. Algorithm "ED" signs the BLAKE2b-512 hash of
// the data; the older "Ed" signs the data itself.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/error.h"

namespace varu::desktop {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature covers BLAKE2b-512(data)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignKey> parse_minisign_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Whether one of the tab-separated fields of the signature's trusted comment
// is "file:" followed by `file`: the signer vouches that the signed bytes are
// that file, so a genuine signature can't be passed off for another one.
bool minisign_signed_for_file(const MinisignSignature& signature, std::string_view file);

}  // namespace varu::desktop
