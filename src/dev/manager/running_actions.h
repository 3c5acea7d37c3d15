// The workspace action runs going on in the host, by run id, each with the
// token that stops its step: a cancel by run id (the window's Stop) reaches
// the run wherever it was started (a host call, a server's set-up, a
// settings apply). A run is listed from just before its program starts until
// its run ends.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/error.h"

namespace varu::dev {

class RunningActions {
 public:
  // One run's place in the list; leaving it takes the run off.
  class Entry {
   public:
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
    // Fires when the run is cancelled.
    const core::async::CancelToken& token() const { return token_; }

   private:
    friend class RunningActions;
    Entry(RunningActions& list, std::uint64_t key, core::async::CancelToken token)
        : list_(list), key_(key), token_(std::move(token)) {}
    RunningActions& list_;
    std::uint64_t key_;
    core::async::CancelToken token_;
  };

  // Lists a run under its id until the entry is dropped. Two runs may share
  // an id (a caller's own): a cancel of the id stops both.
  Entry add(std::string run_id);

  // Cancels the runs of the id; `dev_action_not_running` "No action run {}
  // is going." when none is listed (never started, or already ended).
  core::Status cancel(std::string_view run_id);

 private:
  struct Run {
    std::string id;
    core::async::CancelToken token;
  };
  struct List {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Run> runs;
  };
  base::Guarded<List> list_;
};

}  // namespace varu::dev
