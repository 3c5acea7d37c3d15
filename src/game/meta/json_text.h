// A JSON value kept as read, held as its canonical compact text: objects with
// their keys in ascending byte order, no white space. Records that must carry
// an outside value unchanged (a rule's feature values, an opaque launch
// argument) hold it this way, so they stay plain copyable values without
// pulling the JSON library into every includer.
#pragma once

#include <string>

namespace varu::game {

class JsonText {
 public:
  JsonText() : text_("null") {}
  // `canonical` must already be canonical compact JSON text.
  static JsonText from_canonical(std::string canonical) {
    JsonText v;
    v.text_ = std::move(canonical);
    return v;
  }

  const std::string& text() const { return text_; }
  bool is_true() const { return text_ == "true"; }
  bool is_false() const { return text_ == "false"; }
  bool is_bool() const { return is_true() || is_false(); }

  bool operator==(const JsonText&) const = default;

 private:
  std::string text_;
};

}  // namespace varu::game
