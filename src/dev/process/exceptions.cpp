/*
 * Folds console lines into groups, with at most one group pending at a time. A line that opens a
 * problem becomes pending, the stack lines after it join, and the first line that doesn't belong
 * closes it, so track returns the group before the line just fed. The last group comes out only
 * through close. A closed group is matched by its key against the kept ones, and either raises a
 * count or is added.
 */
#include "dev/process/exceptions.h"

#include <algorithm>

#include "core/util/utf8.h"

namespace varu::dev {

namespace {

// Each prefix ends in a dot, so it matches whole package names: "java." takes java.util but not
// javafx.
constexpr std::string_view kLibraries[] = {
    "java.",        "javax.",        "jdk.",         "sun.",          "com.sun.",        "kotlin.",
    "kotlinx.",     "net.minecraft.", "com.mojang.", "org.bukkit.",   "org.spigotmc.",   "io.papermc.",
    "ca.spottedleaf.", "com.destroystokyo.", "co.aikar.", "net.kyori.", "io.netty.",      "it.unimi.",
    "com.google.",  "org.apache.",   "org.slf4j.",   "com.velocitypowered.",
};

bool library_frame(std::string_view frame) {
  return std::any_of(std::begin(kLibraries), std::end(kLibraries), [&](std::string_view p) { return frame.starts_with(p); });
}

bool problem_level(const ConsoleLine& line) {
  return line.level == LogLevel::Warn || line.level == LogLevel::Error || line.level == LogLevel::Fatal;
}

}  // namespace

std::string without_log_header(std::string_view text) {
  if (text.starts_with('[')) {
    if (auto at = text.find("]: "); at != std::string_view::npos) text.remove_prefix(at + 3);
  }
  return std::string(core::trim_unicode(text));
}

std::string strip_frame_module(std::string_view frame) {
  const std::size_t slash = frame.find('/');
  // A "(" before the first slash means the slash belongs to the source location, so the frame has
  // no module prefix.
  if (slash == std::string_view::npos || frame.substr(0, slash).find('(') != std::string_view::npos)
    return std::string(frame);
  std::size_t at = slash;
  while (at < frame.size() && frame[at] == '/') ++at;
  return std::string(frame.substr(at));
}

ExceptionTracker::ExceptionTracker(std::vector<PluginPackage> plugins, std::optional<std::set<std::string>> known_keys)
    : plugins_(std::move(plugins)), known_keys_(std::move(known_keys)) {}

std::optional<ExceptionGroup> ExceptionTracker::track(const ConsoleLine& line) {
  // Whether the line names an exception, looked at once per line.
  const bool exception = is_exception_line(line.text);
  // An exception line joins only when it has no log level. One with a level is a new log entry and
  // starts its own group.
  if (pending_ && (is_stack_frame_line(line.text) || (!line.level && exception))) {
    Pending& p = *pending_;
    if (!p.exception && exception) p.exception = without_log_header(line.text);
    // The first frame outside the libraries wins; frames of later causes don't replace it.
    if (!p.frame) {
      std::string_view t = line.text;
      while (!t.empty()) {
        core::Utf8Step step = core::utf8_decode_at(t, 0);
        if (!step.ok || !core::unicode_space(step.code_point)) break;
        t.remove_prefix(step.length);
      }
      if (t.size() >= 3 && t.starts_with("at ")) {
        std::string frame = strip_frame_module(t.substr(3));
        if (!library_frame(frame)) p.frame = std::move(frame);
      }
    }
    // The frame search above still runs once the sample is full.
    if (p.sample.size() < kMaxSample) p.sample.push_back(line.text);
    return std::nullopt;
  }
  // Must come before the assignment below, which would overwrite the group still pending.
  std::optional<ExceptionGroup> closed = close();
  if (problem_level(line) || exception) {
    pending_ = Pending{line, {line.text}, exception ? std::optional(without_log_header(line.text)) : std::nullopt,
                       std::nullopt};
  }
  return closed;
}

std::optional<ExceptionGroup> ExceptionTracker::close() {
  if (!pending_) return std::nullopt;
  Pending p = std::move(*pending_);
  pending_.reset();
  // A lone warning or error without a trace is dropped, while a lone exception line is kept.
  if (p.sample.size() <= 1 && !p.exception) return std::nullopt;
  const std::string title = without_log_header(p.opener.text);
  const std::string key = title + "|" + p.frame.value_or("");
  for (ExceptionGroup& g : groups_) {
    if (g.key != key) continue;
    ++g.count;
    // The first sequence number, sample and fresh mark stay those of the first occurrence.
    g.last_seq = p.opener.seq;
    g.last_t = p.opener.t;
    return g;
  }
  ExceptionGroup g;
  g.key = key;
  g.title = title;
  g.exception = std::move(p.exception);
  // Copied, not moved, because blame_plugin still reads p.frame.
  g.frame = p.frame;
  g.plugin = blame_plugin(title, p.frame ? std::optional<std::string_view>(*p.frame) : std::nullopt, plugins_);
  g.count = 1;
  g.first_seq = g.last_seq = p.opener.seq;
  g.last_t = p.opener.t;
  g.sample = std::move(p.sample);
  g.fresh = known_keys_ && !known_keys_->contains(key);
  // Drops the group created first, even if it repeated lately; should it return, it counts from 1
  // again.
  if (groups_.size() >= kMaxGroups) groups_.erase(groups_.begin());
  groups_.push_back(g);
  return g;
}

}  // namespace varu::dev
