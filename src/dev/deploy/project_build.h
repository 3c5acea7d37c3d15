// The build of a linked project: its command run by `sh -c` in the
// project's folder, standard input the null device, the host's environment,
// standard output and error captured, killed (with every process it
// started) at the time limit or when the caller stops waiting.
//
// Only the last lines of each stream are kept while reading (and each kept
// line is bounded), so a chatty build can't fill memory; the tail is then
// what the whole output gives: standard output, then standard error, joined
// without a separator (an unterminated last line of standard output runs
// into the first line of standard error), each decoded as UTF-8 with invalid
// bytes replaced, split at line feeds with a carriage return before one
// dropped, and the last `lines` of it kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

// The longest line a build's tail keeps; the rest of a longer line is
// dropped while reading.
inline constexpr std::size_t kBuildLineLimit = 64u << 10;

// The last lines of one stream, fed in pieces of any size.
class StreamTail {
 public:
  explicit StreamTail(std::size_t lines) : keep_(lines + 1) {}
  void feed(std::string_view bytes);
  // The kept text: the kept whole lines, each with its line feed, then the
  // unterminated rest.
  std::string text() const;

 private:
  std::size_t keep_;
  std::vector<std::string> lines_;  // a ring once full
  std::size_t next_ = 0;
  bool full_ = false;
  std::string partial_;
  bool partial_cut_ = false;
};

// Called with a build's new whole lines as they are read (valid UTF-8, a
// carriage return before the line feed dropped, a line cut at
// `kBuildLineLimit`); the views last only for the call.
using BuildLineObserver = std::function<void(std::span<const std::string_view> lines)>;

// One stream split into lines for the observer: `feed` collects the whole
// lines, `send` hands them over, `finish` hands over the unterminated rest
// too. Without an observer it does nothing.
class BuildLineSplit {
 public:
  explicit BuildLineSplit(const BuildLineObserver& observer) : observer_(observer) {}
  void feed(std::string_view bytes);
  void send();
  void finish();

 private:
  const BuildLineObserver& observer_;
  std::string partial_;
  bool cut_ = false;
  std::vector<std::string> ready_;
};

// The last `lines` lines of standard output followed by standard error, as
// the build's tail is made.
std::vector<std::string> join_build_output(const StreamTail& out, const StreamTail& err, std::size_t lines);

// Runs the build and records it. A command that couldn't start gives the one
// line "couldn't run the build: {}"; one that ran past `limit` "the build
// took more than 15 minutes" (both without an exit code). `Cancelled` when
// the token fired first (the build's process group is killed). The observer,
// when given, gets each stream's lines as they come.
core::Result<BuildStep> run_project_build(std::string_view command, const std::filesystem::path& folder,
                                          std::chrono::milliseconds limit, std::size_t lines,
                                          const std::optional<core::async::CancelToken>& cancel,
                                          const BuildLineObserver& observer = {});

}  // namespace varu::dev
