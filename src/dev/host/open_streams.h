// The count of the event streams open on a host, which its shut-down waits
// on (event_stream.h serves the streams).
#pragma once

#include <cstddef>
#include <memory>

#include "core/async/wait.h"
#include "core/async/watch.h"

namespace varu::dev {

// The streams open on a host: each body counts until the server lets it go,
// after its last write or once its client went away.
class OpenStreams {
 public:
  OpenStreams();
  // Counts one stream for as long as the returned mark is held.
  std::shared_ptr<const void> mark() const;
  // Waits until no stream is counted; false when `until` ended the wait
  // first.
  bool wait_none(const core::async::Until& until) const;

 private:
  std::shared_ptr<core::async::WatchSender<std::size_t>> count_;
};

}  // namespace varu::dev
