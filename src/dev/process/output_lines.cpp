#include "dev/process/output_lines.h"

namespace varu::dev {

OutputLines::OutputLines(std::initializer_list<std::string_view> lines) {
  append(std::span<const std::string_view>(lines.begin(), lines.size()));
}

void OutputLines::push(std::string_view line) {
  text_.append(line);
  ends_.push_back(text_.size());
  valid_ = false;
}

// Both grow by doubling as they fill (an exact reserve per call would copy
// the whole list at every append).
void OutputLines::append(std::span<const std::string_view> lines) {
  for (const auto line : lines) push(line);
}

void OutputLines::append_valid(std::span<const std::string_view> lines) {
  const bool valid = valid_;
  append(lines);
  valid_ = valid;
}

std::vector<std::string> OutputLines::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

}  // namespace varu::dev
