// SecretText: a text that holds a secret (a token, a code, a key, a
// serialised token record). Its bytes are overwritten with zeros over the
// whole buffer before the memory goes back, on every path; copies are wiped
// the same way. It has no stream or format support on purpose, so a secret
// can't slip into a log line or an error text by accident.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varu::auth {

// Zeros every byte of the string's buffer (its capacity), then empties it.
void wipe(std::string& s);

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : s_(text) {}
  SecretText(const SecretText& o) : s_(o.s_) {}
  SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { wipe(o.s_); }
  SecretText& operator=(const SecretText& o) {
    if (this != &o) {
      wipe(s_);
      s_ = o.s_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      wipe(s_);
      s_ = std::move(o.s_);
      wipe(o.s_);
    }
    return *this;
  }
  ~SecretText() { wipe(s_); }

  // Takes the text out of `s` and wipes what stays behind there.
  static SecretText take(std::string& s) {
    SecretText t;
    t.s_ = std::move(s);
    wipe(s);
    return t;
  }

  std::string_view view() const { return s_; }
  const char* data() const { return s_.data(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  void clear() { wipe(s_); }

  // Appending keeps the old buffer wiped when it grows.
  void append(std::string_view more);

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.s_ == b.s_; }

 private:
  std::string s_;
};

}  // namespace varu::auth
