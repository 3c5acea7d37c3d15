// Grouping the problems of one server run as its console goes by: a
// warning, error or fatal line, or a Java exception line, with the stack
// trace after it forms a group; a group with the same headline and the same
// first frame of the user's own code counts as a repeat. The tracker keeps
// the run's last 200 groups. The caller holds the tracker's lock.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dev/console/logs.h"

namespace varu::dev {

class ExceptionTracker {
 public:
  static constexpr std::size_t kMaxGroups = 200;
  static constexpr std::size_t kMaxSample = 40;

  // `known_keys`: the group keys of the run before; a new group whose key it
  // lacks is fresh (none: no group is fresh).
  explicit ExceptionTracker(std::vector<PluginPackage> plugins = {},
                            std::optional<std::set<std::string>> known_keys = std::nullopt);

  // Feeds one stored line; gives the group the line closed, if any.
  std::optional<ExceptionGroup> track(const ConsoleLine& line);
  // Closes the pending group (after a quiet while, or at the console's end).
  std::optional<ExceptionGroup> close();

  const std::vector<ExceptionGroup>& groups() const { return groups_; }

 private:
  struct Pending {
    ConsoleLine opener;
    std::vector<std::string> sample;
    std::optional<std::string> exception;
    std::optional<std::string> frame;
  };

  std::vector<PluginPackage> plugins_;
  std::optional<std::set<std::string>> known_keys_;
  std::vector<ExceptionGroup> groups_;
  std::optional<Pending> pending_;
};

// A frame without its module prefix ("app//com.x.A.b(A.java:1)" gives
// "com.x.A.b(A.java:1)"); a slash inside the parentheses stays.
std::string strip_frame_module(std::string_view frame);

// The text after its log header ("[...]: "), trimmed.
std::string without_log_header(std::string_view text);

}  // namespace varu::dev
