// Console rows for the front end, sent in batches that own their bytes:
// every row's text and thread lie in one buffer of the batch, so a batch of
// a few hundred rows costs a couple of allocations rather than one or two
// per row. A row is read as a `LogLineView` into the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "game/logs/log_event.h"

namespace varu::game::logs {

class LogBatch {
  struct Data;

 public:
  LogBatch() = default;
  // The rows copied in, in order.
  LogBatch(std::initializer_list<LogLineView> rows);
  // A copy owns its own rows.
  LogBatch(const LogBatch& other);
  LogBatch& operator=(const LogBatch& other);
  LogBatch(LogBatch&&) noexcept = default;
  LogBatch& operator=(LogBatch&&) noexcept = default;
  ~LogBatch() = default;

  std::size_t size() const { return data_ ? data_->rows.size() : 0; }
  bool empty() const { return size() == 0; }
  LogLineView operator[](std::size_t i) const;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = LogLineView;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = LogLineView;
    Iterator() = default;
    LogLineView operator*() const { return (*batch_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++index_;
      return was;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class LogBatch;
    Iterator(const LogBatch* batch, std::size_t index) : batch_(batch), index_(index) {}
    const LogBatch* batch_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Appends the row, its text and thread copied into the batch.
  void push_back(const LogLineView& row);
  // Appends a row whose text and thread lie within `source`: the source is
  // copied once and the row points into the copy. Inline: it runs for
  // nearly every console line.
  void push_within(std::string_view source, const LogLineView& row) {
    VARU_DCHECK(row.text.data() >= source.data() && row.text.data() + row.text.size() <= source.data() + source.size());
    VARU_DCHECK(!row.thread || (row.thread->data() >= source.data() &&
                                row.thread->data() + row.thread->size() <= source.data() + source.size()));
    Data& d = data();
    const std::size_t at = d.bytes.size();
    Row r{.text_at = at + static_cast<std::size_t>(row.text.data() - source.data()),
          .text_size = row.text.size(),
          .time_ms = row.time_ms,
          .level = row.level};
    if (row.thread) {
      r.threaded = true;
      r.thread_at = at + static_cast<std::size_t>(row.thread->data() - source.data());
      r.thread_size = row.thread->size();
    }
    d.bytes.append(source);
    d.rows.push_back(r);
  }
  void reserve(std::size_t rows, std::size_t bytes);

  // A read-only hold on the batch's texts, rows added later included, that
  // outlives the batch: the console reader keeps its tail this way, without
  // copies. Only of a batch with room reserved or rows.
  class Hold {
   public:
    std::size_t size() const;
    std::string_view text(std::size_t i) const;

   private:
    friend class LogBatch;
    std::shared_ptr<const Data> data_;
  };
  Hold hold() const;

 private:
  struct Row {
    std::size_t text_at = 0, text_size = 0;
    std::size_t thread_at = 0, thread_size = 0;
    std::uint64_t time_ms = 0;
    LogLevel level = LogLevel::None;
    bool threaded = false;
  };
  struct Data {
    std::string bytes;
    std::vector<Row> rows;
  };
  Data& data() {
    if (!data_) data_ = std::make_shared<Data>();
    return *data_;
  }
  // Shared only with holds, which never write.
  std::shared_ptr<Data> data_;
};

}  // namespace varu::game::logs
