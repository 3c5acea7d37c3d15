#include "dev/process/output_lines.h"

#include <cstring>

namespace varu::dev {

OutputLines::OutputLines(std::initializer_list<std::string_view> lines) {
  append(std::span<const std::string_view>(lines.begin(), lines.size()));
}

void OutputLines::push(std::string_view line) {
  text_.append(line);
  ends_.push_back(text_.size());
  valid_ = false;
}

// One resize of each per call, then the lines copied in place; both grow by
// doubling as they fill (the library's growth, so no call copies the whole
// list again).
void OutputLines::append(std::span<const std::string_view> lines) {
  std::size_t bytes = 0;
  for (const auto line : lines) bytes += line.size();
  const std::size_t had_lines = ends_.size();
  ends_.resize(had_lines + lines.size());
  // The size is returned as computed: the library hands the operation the
  // capacity it grew to, not the size asked for.
  const std::size_t size = text_.size() + bytes;
  text_.resize_and_overwrite(size, [&, at = text_.size()](char* data, std::size_t) mutable {
    std::size_t* end = ends_.data() + had_lines;
    for (const auto line : lines) {
      if (!line.empty()) std::memcpy(data + at, line.data(), line.size());
      at += line.size();
      *end++ = at;
    }
    return size;
  });
  valid_ = valid_ && lines.empty();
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
