/*
 * Learns a Java's properties by running it and parsing its standard error, and keeps the results
 * in memory and in a JSON file. probe_java_cached turns the path into a canonical key with size
 * and modification time, loads the file on first use, and runs probe_java only when no entry
 * matches. The map is shared under the cache's mutex, which is released while files are read or
 * written and while the child runs, so each later step has to allow for changes made by other
 * threads in between.
 */
#include "game/java/probe.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/utf8.h"
#include "game/java/child_process.h"

namespace varu::game::java {

namespace json = core::json;
namespace rows = core::json::rows;

// The members marked Absent::Null may be missing or null when read and are written as null when
// empty; the required ones must be there or the whole read fails.
template <json::Over<JavaProbe> Self>
json::Description<Self> describe(Self& p) {
  return {.rules = {.name = "JavaProbe", .positional = false},
          .fields = {
              rows::required("major", p.major),
              rows::required("version", p.version),
              rows::field("vendor", p.vendor, json::Absent::Null),
              rows::required("arch", p.arch),
              rows::field("bits", p.bits, json::Absent::Null),
              rows::field("home", p.home, json::Absent::Null),
          }};
}

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "varu_game::java::detect";
constexpr const char* kBroken = "This Java doesn't work.";

// Self is CachedProbe when reading and const CachedProbe when writing, so both directions share
// one list and the names can't drift apart.
template <class Self>
json::FieldsFor<Self> cached_fields(Self& c) {
  namespace rows = json::rows;
  return {rows::required("mtime", c.mtime), rows::required("size", c.size), rows::required("probe", c.probe)};
}

// Joins at most `count` lines with "\n" and drops one "\r" from the end of each:
// "one\r\ntwo\nthree" with a count of 2 gives "one\ntwo". A newline at the very end adds no empty
// line, because `pos` has then reached the end of the text.
std::string first_lines(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (n) out += '\n';
    out += line;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

struct Resolved {
  fs::path path;
  std::string key;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

core::Result<Resolved> resolve(const fs::path& java) {
  std::error_code ec;
  // Following links here is what makes a link and its target share one entry.
  fs::path real = fs::canonical(java, ec);
  if (ec) return core::fail(core::CoreError::io(java, ec));
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(real, errno));
  Resolved r;
  // The key has to be taken before `real` is moved from on the next line.
  r.key = core::path_display(real);
  r.path = std::move(real);
  r.size = static_cast<std::uint64_t>(st.st_size);
  // A negative time would wrap to a huge unsigned number, so times before 1970 are stored as 0.
  r.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return r;
}


}  // namespace

core::Result<ProbeMap> read_probe_map(std::string_view text) {
  return json::read_document(text, "java-probes.json", [](const json::Value& root) -> json::Read<ProbeMap> {
    auto members = root.object();
    if (!members) return std::unexpected(std::move(members).error());
    ProbeMap map;
    for (const auto& m : *members) {
      CachedProbe c;
      auto r = cached_fields(c).read(m.value(), {.name = "CachedProbe", .positional = false});
      // One bad entry rejects the whole map; the error is given the entry's key so the message
      // shows where it was.
      if (!r) return std::unexpected(std::move(r.error().in_member(m.key)));
      map.insert_or_assign(std::string(m.key), std::move(c));  // a repeated key: the later one counts
    }
    return map;
  });
}

core::Result<std::string> write_probe_map(const ProbeMap& map) {
  json::ordered_json root = json::ordered_json::object();
  for (const auto& [key, c] : map) root[key] = cached_fields(c).write();
  return json::write_compact(root, "java-probes.json");
}

core::Result<JavaProbe> probe_java(const fs::path& java) {
  ChildSpec spec;
  spec.program = console_java_path(java);
  spec.args = {"-XshowSettings:properties", "-version"};
  // A JVM that finds one of these set adds their options and may announce it on standard error,
  // the stream that is parsed below.
  spec.env_remove = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};
  spec.capture_stdout = true;
  auto ran = run_child(spec);
  if (!ran) {
    return core::fail(core::CoreError::area("java_broken", kBroken, {},
                                            fmt::format("{}: {}", core::path_display(java), ran.error().message())));
  }
  if (ran->end == ChildOutcome::End::TimedOut || ran->end == ChildOutcome::End::Cancelled) {
    return core::fail(
        core::CoreError::area("java_broken", kBroken, {}, fmt::format("{} timed out", core::path_display(java))));
  }
  std::string text = core::utf8_lossy(ran->err);
  // The exit code isn't looked at: a listing that parses counts even if Java then exits with an
  // error.
  auto probe = parse_java_properties(text);
  if (!probe) return core::fail(core::CoreError::area("java_broken", kBroken, {}, first_lines(text, 5)));
  return std::move(*probe);
}

core::Result<JavaProbe> probe_java_cached(ProbeCache& cache, const fs::path& java) {
  auto resolved = resolve(java);
  if (!resolved) return core::fail(std::move(resolved).error());

  bool loaded;
  {
    std::lock_guard lock(cache.mu_);
    loaded = cache.entries_.has_value();
  }
  if (!loaded) {
    ProbeMap map;
    if (auto text = core::read_file_or_warn(cache.path_, kTarget))
      if (auto m = read_probe_map(*text)) map = std::move(*m);
    std::lock_guard lock(cache.mu_);
    // Two first probes may both read the file unlocked. Only the first stores its map; replacing
    // it later would drop entries added in the meantime. A missing or damaged file leaves an empty
    // map, which also counts as loaded.
    if (!cache.entries_) cache.entries_ = std::move(map);
  }
  {
    std::lock_guard lock(cache.mu_);
    auto it = cache.entries_->find(resolved->key);
    if (it != cache.entries_->end() && it->second.mtime == resolved->mtime && it->second.size == resolved->size) {
      return it->second.probe;
    }
  }

  auto probe = probe_java(resolved->path);
  // Failures aren't recorded, so a Java that doesn't work is run again on the next call.
  if (!probe) return probe;

  core::Result<std::string> text;
  {
    std::lock_guard lock(cache.mu_);
    if (!cache.entries_) cache.entries_.emplace();
    // Uses the size and time read before the run: if the executable is replaced meanwhile, the
    // entry carries the old file's values, and the next call probes again when either differs.
    cache.entries_->insert_or_assign(resolved->key, CachedProbe{resolved->mtime, resolved->size, *probe});
    text = write_probe_map(*cache.entries_);
  }
  core::Status saved = text ? core::write_atomic(cache.path_, *text)
                            : core::Status(std::unexpected(std::move(text).error()));
  // A failed save costs only the file: the entry stays in memory and the caller still gets its
  // probe.
  if (!saved) core::log::debug(kTarget, "couldn't save the Java probe cache: {}", saved.error().to_string());
  return probe;
}

}  // namespace varu::game::java
