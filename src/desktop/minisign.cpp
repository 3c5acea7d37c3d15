/*
 * Turns the text of a minisign public key or signature into fixed-size byte arrays, and matches a
 * signature's trusted comment against a file name. Both parsers take the same path: unwrap peels
 * off an optional outer base64 layer, lines_of splits the rest, and a decoded line must have its
 * exact length before copy_bytes slices it. No signature is verified here: a successful parse says
 * that the layout fits, nothing about who signed.
 */
#include "desktop/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/base64.h"

namespace varu::desktop {
namespace {

// Strict standard base64, its bytes as text.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  auto bytes = base::base64_decode_strict(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped but
// inner ones stay, so the callers can rely on the count: "a\r\n\r\n" gives the single line "a".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// The text itself when it has lines, else the text base64 encodes.
std::string unwrap(std::string_view text) {
  text = trim(text);
  if (text.find('\n') == std::string_view::npos)
    if (auto inner = base64_decode_strict(text); inner && inner->find('\n') != std::string::npos) return *inner;
  return std::string(text);
}

// Does no bounds check: the caller must have made sure that `in` holds at least offset + N bytes.
template <size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::string& in, size_t offset) {
  std::memcpy(out.data(), in.data() + offset, N);
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  // Must stay alive as long as `lines`, whose views point into it.
  const std::string file = unwrap(text);
  auto lines = lines_of(file);
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].starts_with("untrusted comment:"))
    key_line = lines[1];
  else if (lines.size() == 1)
    key_line = lines[0];
  else
    return fail("the update key isn't a minisign public key");
  auto raw = base64_decode_strict(trim(key_line));
  // 42 is 2 algorithm bytes, 8 of id and 32 of key, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42) return fail("the update key isn't a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0) return fail("the update key isn't an Ed25519 minisign key");
  MinisignKey key;
  copy_bytes(key.id, *raw, 2);
  copy_bytes(key.key, *raw, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const std::string file = unwrap(text);
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return fail("the update signature isn't a minisign signature");
  auto sig = base64_decode_strict(trim(lines[1]));
  // 2 + 8 + 64 bytes; the exact size keeps both copies below in bounds.
  if (!sig || sig->size() != 74) return fail("the update signature isn't a minisign signature");
  MinisignSignature out;
  if (sig->compare(0, 2, "ED") == 0)
    out.prehashed = true;
  else if (sig->compare(0, 2, "Ed") == 0)
    out.prehashed = false;
  else
    return fail("the update signature uses an unknown algorithm");
  copy_bytes(out.key_id, *sig, 2);
  copy_bytes(out.signature, *sig, 10);
  out.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
  auto global = base64_decode_strict(trim(lines[3]));
  if (!global || global->size() != 64) return fail("the update signature isn't a minisign signature");
  copy_bytes(out.global_signature, *global, 0);
  return out;
}

bool minisign_signed_for_file(const MinisignSignature& signature, std::string_view file) {
  const std::string_view comment = signature.trusted_comment;
  // For "a\tfile:x" the fields are [0,1) and [2,8); `at` then becomes 9, past the size of 8, and
  // the loop ends. The name must match whole, so "file:x.bak" doesn't vouch for "x".
  for (std::size_t at = 0; at <= comment.size();) {
    const std::size_t tab = std::min(comment.find('\t', at), comment.size());
    const std::string_view field = comment.substr(at, tab - at);
    if (field.starts_with("file:") && field.substr(5) == file) return true;
    at = tab + 1;
  }
  return false;
}

}  // namespace varu::desktop
