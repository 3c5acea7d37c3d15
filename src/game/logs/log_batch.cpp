/*
 * Stores log lines as rows of offsets into one shared byte string, so a line costs no string of
 * its own. Copying a batch clones that block, while hold() shares it.
 */
#include "game/logs/log_batch.h"

#include "base/check.h"

namespace varu::game::logs {

LogBatch::LogBatch(std::initializer_list<LogLineView> rows) {
  if (rows.size() == 0) return;
  data().rows.reserve(rows.size());
  for (const LogLineView& row : rows) push_back(row);
}

LogBatch::LogBatch(const LogBatch& other)
    : data_(other.data_ ? std::make_shared<Data>(*other.data_) : nullptr) {}

LogBatch& LogBatch::operator=(const LogBatch& other) {
  if (this != &other) data_ = other.data_ ? std::make_shared<Data>(*other.data_) : nullptr;
  return *this;
}

// The views point into the batch's bytes, so they don't outlive the block or a reallocation of it.
LogLineView LogBatch::operator[](std::size_t i) const {
  const Row& row = data_->rows[i];
  const std::string_view bytes(data_->bytes);
  LogLineView view{bytes.substr(row.text_at, row.text_size), std::nullopt, row.time_ms, row.level};
  if (row.threaded) view.thread = bytes.substr(row.thread_at, row.thread_size);
  return view;
}

// Offsets stay valid when the string grows and moves. In an empty batch, text "ab" with thread "x"
// gives text_at 0 and thread_at 2.
void LogBatch::push_back(const LogLineView& row) {
  Data& d = data();
  Row r{.text_at = d.bytes.size(), .text_size = row.text.size(), .time_ms = row.time_ms, .level = row.level};
  d.bytes.append(row.text);
  if (row.thread) {
    r.threaded = true;
    r.thread_at = d.bytes.size();
    r.thread_size = row.thread->size();
    d.bytes.append(*row.thread);
  }
  d.rows.push_back(r);
}

void LogBatch::reserve(std::size_t rows, std::size_t bytes) {
  Data& d = data();
  d.rows.reserve(rows);
  d.bytes.reserve(bytes);
}

// Shared ownership keeps the block alive after the batch is gone. The batch must already have one.
LogBatch::Hold LogBatch::hold() const {
  VARU_DCHECK(data_ != nullptr);
  Hold h;
  h.data_ = data_;
  return h;
}

std::size_t LogBatch::Hold::size() const { return data_ ? data_->rows.size() : 0; }

std::string_view LogBatch::Hold::text(std::size_t i) const {
  const Row& row = data_->rows[i];
  return std::string_view(data_->bytes).substr(row.text_at, row.text_size);
}

}  // namespace varu::game::logs
