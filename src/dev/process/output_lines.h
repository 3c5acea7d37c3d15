// Lines of a program's output held as one text and the end of each line in
// it, so that a line costs a copy into the text and no allocation of its
// own. A line may hold any byte, a line feed too.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

class OutputLines {
 public:
  OutputLines() = default;
  OutputLines(std::initializer_list<std::string_view> lines);

  void push(std::string_view line);
  void append(std::span<const std::string_view> lines);
  // Appends lines known to be valid UTF-8 (as the step runner gives them).
  void append_valid(std::span<const std::string_view> lines);
  void clear() {
    text_.clear();
    ends_.clear();
    valid_ = true;
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The line `i`, valid until the next change.
  std::string_view operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(from, ends_[i] - from);
  }
  // Every line, one after another without separators.
  std::string_view text() const { return text_; }
  // Where each line ends in `text()`.
  std::span<const std::size_t> ends() const { return ends_; }
  std::vector<std::string> to_vector() const;
  // True when every line came through `append_valid`, so none needs a check.
  bool known_valid() const { return valid_; }

  // The same lines, however they came.
  bool operator==(const OutputLines& o) const { return text_ == o.text_ && ends_ == o.ends_; }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // where each line ends in text_
  bool valid_ = true;
};

}  // namespace varu::dev
