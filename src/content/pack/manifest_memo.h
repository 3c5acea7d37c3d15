// What the content manifest's entries read as, kept for the life of the
// process: one row per distinct entry text (compact JSON), holding the value
// it read as or the message it failed with. Rows are only added, and values
// are never changed, so the references handed out stay valid until the
// process ends. The first reading of a text that fails logs one warning.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "core/error.h"
#include "core/log.h"

namespace varu::content {

template <class T>
class ManifestEntryMemo {
 public:
  // The value of `text` or its message; `read` (text → TextResult<T>)
  // runs under the table's mutex, once per distinct text.
  template <class Read>
  core::TextResult<const T*> look_up(const std::string& text, std::string_view log_target, Read&& read) {
    base::MutexLock lock(mutex_);
    for (const Row& row : rows_)
      if (row.text == text) return outcome(row);
    Row row{text, nullptr, {}};
    core::TextResult<T> got = std::forward<Read>(read)();
    if (got) {
      row.value = std::make_unique<const T>(std::move(*got));
    } else {
      row.message = std::move(got).error();
      core::log::warn(log_target, "the content manifest's entry doesn't read, the bundled copy applies: {}",
                      row.message);
    }
    rows_.push_back(std::move(row));
    return outcome(rows_.back());
  }

 private:
  struct Row {
    std::string text;
    std::unique_ptr<const T> value;  // null: `message` holds why it didn't read
    std::string message;
  };
  static core::TextResult<const T*> outcome(const Row& row) {
    if (row.value) return row.value.get();
    return std::unexpected(row.message);
  }

  base::Mutex mutex_;
  std::vector<Row> rows_ VARU_GUARDED_BY(mutex_);
};

}  // namespace varu::content
