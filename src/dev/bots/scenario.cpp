#include "dev/bots/scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/utf8.h"
#include "dev/bots/bot_texts.h"

namespace varu::dev {

namespace json = core::json;
using J = nlohmann::ordered_json;
using json::Kind;
using json::Value;

// The variant's index picks the name, so the array has to follow the order of the alternatives in
// `BehaviorKind`.
std::string_view behavior_kind_name(const BehaviorKind& kind) {
  static constexpr std::array<std::string_view, 5> names = {"wander", "path", "test", "steps", "idle"};
  return names[kind.index()];
}

namespace {

constexpr std::string_view kDocs = "see docs/dev-mode.md §10";
// `read_behaviors` probes an element for these keys in this order, which is also the order in
// which a message about several kinds names them.
constexpr std::array<std::string_view, 5> kKindKeys = {"wander", "path", "test", "steps", "idle"};

core::CoreError invalid(std::string message, std::optional<std::string> detail) {
  return core::CoreError::area("dev_test_invalid", std::move(message), {}, std::move(detail));
}

std::string join(std::span<const std::string_view> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The paths in mistakes are built from this and `element_path`: an empty parent gives "bots", the
// parent "expect" gives "expect.stalls", and nesting gives "behaviors[0].path.points[3]".
std::string member_path(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

std::string element_path(std::string_view parent, std::size_t index) { return fmt::format("{}[{}]", parent, index); }

// A value of the generic form, every object's keys in ascending byte order.
J sorted_json(const Value& v) {
  auto out = v.to_json(json::Duplicates::LastWins);
  // If the conversion fails the result is JSON null. Sorting the keys makes the stored form
  // independent of the order in which the scenario gave them.
  J value = out ? std::move(*out) : J();
  json::sort_keys(value);
  return value;
}

// The mistake list and the five value readers. Each reader looks a key up in
// an object; an absent key or null is "not given" without a mistake.
class Checker {
 public:
  void add(std::string_view path, std::string_view message) {
    mistakes_.push_back(path.empty() ? std::string(message) : fmt::format("{}: {}", path, message));
  }
  const std::vector<std::string>& mistakes() const { return mistakes_; }

  // Reports the keys of `object` outside `known`, in byte order of the key.
  void unknown_keys(const Value& object, std::string_view path, std::span<const std::string_view> known) {
    // The names are sorted first because `unique` drops only neighbours; a key that occurs twice
    // is then reported once. A value that isn't an object reports nothing here, so callers check
    // the type themselves.
    std::vector<std::string_view> unknown;
    if (auto members = object.object()) {
      for (const json::Member& m : *members) {
        if (std::find(known.begin(), known.end(), m.key) == known.end()) unknown.push_back(m.key);
      }
    }
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    const std::string list = join(known, ", ");
    for (std::string_view key : unknown) add(member_path(path, key), fmt::format("unknown key (known here: {})", list));
  }

  // An empty result means either "not given" or "wrong", as with the other readers here. Only the
  // mistake list tells the two apart, which is why callers can apply a default with `value_or`
  // without hiding an error. Both limits are inclusive.
  std::optional<std::uint64_t> whole(const Value& object, std::string_view key, std::string_view parent,
                                     std::uint64_t min, std::uint64_t max) {
    auto v = given(object, key);
    if (!v) return std::nullopt;
    if (v->kind() == Kind::Integer) {
      if (auto n = v->uint(std::numeric_limits<std::uint64_t>::max(), "u64"); n && *n >= min && *n <= max) return *n;
    }
    add(member_path(parent, key), fmt::format("expected a whole number from {} to {}", min, max));
    return std::nullopt;
  }

  std::optional<double> number(const Value& object, std::string_view key, std::string_view parent, double min,
                               double max) {
    auto v = given(object, key);
    if (!v) return std::nullopt;
    // NaN fails both comparisons, so it is reported like a number out of range.
    if (auto n = v->f64(); n && *n >= min && *n <= max) return *n;
    add(member_path(parent, key),
        fmt::format("expected a number from {} to {}", shortest_number(min), shortest_number(max)));
    return std::nullopt;
  }

  std::optional<std::string> text(const Value& object, std::string_view key, std::string_view parent) {
    auto v = given(object, key);
    if (!v) return std::nullopt;
    if (auto s = v->string()) {
      // The trimmed text is what gets returned. A string of blanks only is a mistake, not the same
      // as leaving the key out.
      std::string_view trimmed = core::trim_unicode(*s);
      if (!trimmed.empty()) return std::string(trimmed);
    }
    add(member_path(parent, key), "expected a non-empty string");
    return std::nullopt;
  }

  std::optional<bool> flag(const Value& object, std::string_view key, std::string_view parent) {
    auto v = given(object, key);
    if (!v) return std::nullopt;
    if (auto b = v->boolean()) return *b;
    add(member_path(parent, key), "expected true or false");
    return std::nullopt;
  }

  std::optional<std::string> speed(const Value& object, std::string_view key, std::string_view parent) {
    auto v = given(object, key);
    if (!v) return std::nullopt;
    // The match is exact: neither blanks around the word nor capitals are accepted.
    if (auto s = v->string(); s && (*s == "walk" || *s == "sprint")) return *s;
    add(member_path(parent, key), "walk or sprint");
    return std::nullopt;
  }

  // Treats an explicit null like an absent key, so a scenario can switch an optional setting back
  // to its default by writing null.
  static std::optional<Value> given(const Value& object, std::string_view key) {
    auto v = object.find(key);
    if (!v || v->is_null()) return std::nullopt;
    return v;
  }

 private:
  std::vector<std::string> mistakes_;
};

// Sizes are in bytes, but since only ASCII letters, digits and underscores pass, an accepted name
// has as many characters as bytes.
bool valid_player_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return base::is_ascii_alnum(c) || c == '_'; });
}

bool valid_test_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return base::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::vector<std::string> read_names(Checker& c, const Value& top) {
  std::vector<std::string> names;
  auto list = Checker::given(top, "names");
  if (!list) return names;
  auto elements = list->array();
  if (!elements) {
    c.add("names", "expected a list of player names");
    return names;
  }
  // Holds the accepted names in lower case, because two names that differ only in case count as
  // the same player: "Alice" followed by "alice" gives "names[1]: alice is listed twice".
  std::vector<std::string> lowered;
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const std::string path = element_path("names", i);
    auto s = (*elements)[i].string();
    const std::string_view name = s ? core::trim_unicode(*s) : std::string_view{};
    if (!s || !valid_player_name(name)) {
      c.add(path, "a player name: 3 to 16 letters, digits or _");
      // A rejected name is left out of the result, so the list can be shorter than what was
      // written. The recorded mistake already fails the scenario by then.
      continue;
    }
    std::string folded = base::lower_ascii(name);
    if (std::find(lowered.begin(), lowered.end(), folded) != lowered.end()) {
      c.add(path, fmt::format("{} is listed twice", name));
    }
    lowered.push_back(std::move(folded));
    names.emplace_back(name);
  }
  return names;
}

// The kind's value of one behavior; none when it is rejected as a whole.
std::optional<BehaviorKind> read_kind(Checker& c, std::string_view kind, const Value& element, std::string_view p,
                                      const std::optional<J>& vars, std::optional<bool> keep_player,
                                      std::optional<bool> verbose) {
  // The lookup is dereferenced without a test, so `kind` must be a key present in the element;
  // `read_behaviors` passes one it has just found.
  const Value value = *element.find(kind);
  const std::string k = member_path(p, kind);
  if (kind == "wander") {
    J args = J::object();
    WanderBehavior w;
    // These defaults stand when the value is null or true, so "wander": true is a complete
    // behavior. False, a number, a string or a list is rejected as a whole further down.
    double radius = 16;
    std::string speed = "walk";
    bool jump = true;
    std::optional<std::int64_t> seed;
    if (value.is_object()) {
      static constexpr std::array<std::string_view, 5> known = {"radius", "speed", "jump", "seed", "duration_s"};
      c.unknown_keys(value, k, known);
      radius = c.number(value, "radius", k, 1, 512).value_or(16);
      speed = c.speed(value, "speed", k).value_or("walk");
      jump = c.flag(value, "jump", k).value_or(true);
      // The seed is signed, so negative whole numbers are accepted. When no seed is given the key
      // is left out of the arguments and no value is made up for it.
      if (auto s = Checker::given(value, "seed")) {
        if (s->kind() == Kind::Integer) {
          if (auto n = s->integer<std::int64_t>()) seed = *n;
        }
        if (!seed) c.add(member_path(k, "seed"), "expected a whole number");
      }
      // The duration is kept beside the arguments and not among them; `behavior_json` writes it
      // separately too.
      w.duration_s = c.whole(value, "duration_s", k, 1, 3600);
    } else if (!value.is_null() && !(value.is_bool() && *value.boolean())) {
      c.add(k, R"(expected an object, e.g. { "radius": 24, "speed": "walk" })");
      return std::nullopt;
    }
    // The ordered JSON type keeps insertion order, so the keys are assigned in byte order here.
    // Jump, radius and speed are written even when they are only defaults.
    args["jump"] = jump;
    args["radius"] = radius;
    if (seed) args["seed"] = *seed;
    args["speed"] = speed;
    w.args = std::move(args);
    return w;
  }
  if (kind == "path") {
    if (!value.is_object()) {
      c.add(k, R"(expected an object, e.g. { "points": [[0, 64, 0], [8, 64, 0]], "loop": true })");
      return std::nullopt;
    }
    static constexpr std::array<std::string_view, 3> known = {"points", "loop", "speed"};
    c.unknown_keys(value, k, known);
    const std::string points_path = member_path(k, "points");
    auto points = Checker::given(value, "points");
    std::optional<std::vector<Value>> elements;
    if (points) {
      if (auto list = points->array()) elements = std::move(*list);
    }
    // An absent key, null, a value that isn't a list, an empty list and one with more than 1000
    // entries all end in this one message.
    if (!elements || elements->empty() || elements->size() > 1000) {
      c.add(points_path, "required: a list of 1 to 1000 [x, y, z] waypoints");
    } else {
      for (std::size_t j = 0; j < elements->size(); ++j) {
        auto xyz = (*elements)[j].array();
        // Each waypoint is checked separately, so several bad ones are named by their own index.
        // Exactly three finite numbers are needed; [0, 64] fails on its size.
        const bool ok = xyz && xyz->size() == 3 && std::all_of(xyz->begin(), xyz->end(), [](const Value& n) {
                          auto f = n.f64();
                          return f && std::isfinite(*f);
                        });
        if (!ok) c.add(element_path(points_path, j), "expected [x, y, z], three numbers");
      }
    }
    auto loop = c.flag(value, "loop", k);
    auto speed = c.speed(value, "speed", k);
    PathBehavior path;
    path.args = J::object();
    // Unlike wander, a path gets no defaults: loop and speed appear in the arguments only when the
    // scenario gives them. The points are stored even after a mistake, as the scenario is then
    // refused anyway.
    if (loop) path.args["loop"] = *loop;
    if (points) path.args["points"] = sorted_json(*points);
    if (speed) path.args["speed"] = *speed;
    return path;
  }
  if (kind == "test") {
    auto s = value.string();
    const std::string_view name = s ? core::trim_unicode(*s) : std::string_view{};
    if (!s || !valid_test_name(name)) {
      c.add(k, "expected a saved Steward test's name (letters, digits, . _ -, 64 at most)");
      return std::nullopt;
    }
    // The options go into `extra` only when given, so an option that was left out stays
    // distinguishable from one set to false.
    TestBehavior test{.name = std::string(name), .extra = J::object()};
    if (keep_player) test.extra["keep_player"] = *keep_player;
    if (vars) test.extra["vars"] = *vars;
    if (verbose) test.extra["verbose"] = *verbose;
    return test;
  }
  if (kind == "steps") {
    constexpr std::size_t kMaxSteps = 200;
    auto steps = value.array();
    if (!steps || steps->empty() || steps->size() > kMaxSteps) {
      c.add(k, fmt::format("expected a list of 1 to {} steps (client_test's format)", kMaxSteps));
    } else {
      // Only the outer shape of a step is checked here: it must be an object. What is inside it
      // passes through unread.
      for (std::size_t j = 0; j < steps->size(); ++j) {
        if (!(*steps)[j].is_object()) {
          c.add(element_path(k, j), R"(a step is an object (client_test's format: { "client": …, "args": … }))");
        }
      }
    }
    std::optional<J> cleanup;
    // The cleanup list sits beside "steps" in the behavior element, not inside it, so it is looked
    // up in `element` and its mistakes carry the path `p`.
    if (auto v = Checker::given(element, "cleanup")) {
      if (v->is_array()) {
        cleanup = sorted_json(*v);
      } else {
        c.add(member_path(p, "cleanup"), "expected a list of steps");
      }
    }
    StepsBehavior out;
    out.args = J::object();
    if (cleanup) out.args["cleanup"] = std::move(*cleanup);
    if (keep_player) out.args["keep_player"] = *keep_player;
    // This runs even if the steps were reported as wrong; `sorted_json` accepts a value of another
    // type as well.
    out.args["steps"] = sorted_json(value);
    if (vars) out.args["vars"] = *vars;
    if (verbose) out.args["verbose"] = *verbose;
    return out;
  }
  // idle
  if (!value.is_null() && !(value.is_bool() && *value.boolean())) c.add(k, "expected true");
  // An idle behavior is returned even after a wrong value, since there is nothing in it to fill;
  // the recorded mistake is what refuses the scenario.
  return IdleBehavior{};
}

std::vector<Behavior> read_behaviors(Checker& c, const Value& top) {
  std::vector<Behavior> behaviors;
  auto list = Checker::given(top, "behaviors");
  if (!list) return behaviors;
  auto elements = list->array();
  if (!elements) {
    c.add("behaviors", "expected a list of behaviors");
    return behaviors;
  }
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const Value& element = (*elements)[i];
    const std::string p = element_path("behaviors", i);
    if (!element.is_object()) {
      c.add(p, "expected an object with one of wander, path, test, steps, idle");
      continue;
    }
    std::vector<std::string_view> present;
    for (std::string_view key : kKindKeys) {
      // This uses `find` and not `given`, so a kind key whose value is null still counts as
      // present: {"idle": null} is an idle behavior.
      if (element.find(key)) present.push_back(key);
    }
    if (present.empty()) {
      c.add(p, "needs one of wander, path, test, steps, idle");
      continue;
    }
    // More than one kind is refused rather than ranked: an element with "path" and "wander" is
    // told that it has wander and path.
    if (present.size() > 1) {
      c.add(p, fmt::format("has {}: one behavior each (split it in two)", join(present, " and ")));
      continue;
    }
    const std::string_view kind = present.front();
    // The accepted keys depend on the kind. "vars" beside "wander" is an unknown key, and so is
    // "cleanup" beside "test".
    std::vector<std::string_view> known = {"bots", "label", "delay_s", kind};
    if (kind == "test" || kind == "steps") known.insert(known.end(), {"vars", "keep_player", "verbose"});
    if (kind == "steps") known.push_back("cleanup");
    c.unknown_keys(element, p, known);

    Behavior b;
    // An empty count is meaningful and stays empty: `assign_behaviors` gives such a behavior a
    // share of the bots that the fixed counts leave over.
    if (auto n = c.whole(element, "bots", p, 1, kMaxBots)) b.bots = static_cast<std::uint32_t>(*n);
    b.label = c.text(element, "label", p);
    b.delay_s = c.whole(element, "delay_s", p, 0, 3600).value_or(0);
    std::optional<J> vars;
    // The shared options are read for whatever kind the element has. For a kind that doesn't take
    // them, `unknown_keys` has already recorded the mistake.
    if (auto v = Checker::given(element, "vars")) {
      if (v->is_object()) {
        vars = sorted_json(*v);
      } else {
        c.add(member_path(p, "vars"), "expected an object of values");
      }
    }
    auto keep_player = c.flag(element, "keep_player", p);
    auto verbose = c.flag(element, "verbose", p);
    auto kind_value = read_kind(c, kind, element, p, vars, keep_player, verbose);
    // The reason was recorded by `read_kind`. Leaving the element out shifts later indexes in the
    // result, but messages use the index from the scenario's own list.
    if (!kind_value) continue;
    b.kind = std::move(*kind_value);
    behaviors.push_back(std::move(b));
  }
  return behaviors;
}

ServerChecks read_server_checks(Checker& c, const Value& top) {
  ServerChecks checks;
  auto v = Checker::given(top, "server_checks");
  if (!v) return checks;
  if (!v->is_object()) {
    c.add("server_checks", R"(expected an object, e.g. { "tps_min": 18, "mspt_max": 50 })");
    return checks;
  }
  static constexpr std::array<std::string_view, 5> known = {"tps_min", "mspt_max", "mspt_avg_max", "cpu_max",
                                                            "rss_max_mb"};
  c.unknown_keys(*v, "server_checks", known);
  // A limit that isn't given stays empty; no default is put in its place.
  checks.tps_min = c.number(*v, "tps_min", "server_checks", 0, 20);
  checks.mspt_max = c.number(*v, "mspt_max", "server_checks", 0, 100000);
  checks.mspt_avg_max = c.number(*v, "mspt_avg_max", "server_checks", 0, 100000);
  checks.cpu_max = c.number(*v, "cpu_max", "server_checks", 0, 100000);
  checks.rss_max_mb = c.number(*v, "rss_max_mb", "server_checks", 0, 10000000);
  return checks;
}

Expectations read_expectations(Checker& c, const Value& top) {
  Expectations expect;
  auto v = Checker::given(top, "expect");
  if (!v) return expect;
  if (!v->is_object()) {
    c.add("expect", R"(expected an object, e.g. { "disconnects": 0 })");
    return expect;
  }
  static constexpr std::array<std::string_view, 4> known = {"disconnects", "failures", "stalls", "keepalive_max_ms"};
  c.unknown_keys(*v, "expect", known);
  // Disconnects and failures default to 0, while stalls and the keepalive limit stay empty when
  // not given. The upper bounds passed to `whole` are small enough that the casts to 32 bits lose
  // nothing.
  expect.disconnects = static_cast<std::uint32_t>(c.whole(*v, "disconnects", "expect", 0, 10000).value_or(0));
  expect.failures = static_cast<std::uint32_t>(c.whole(*v, "failures", "expect", 0, 10000).value_or(0));
  if (auto n = c.whole(*v, "stalls", "expect", 0, 1000000)) expect.stalls = static_cast<std::uint32_t>(*n);
  expect.keepalive_max_ms = c.number(*v, "keepalive_max_ms", "expect", 0, 600000);
  return expect;
}

}  // namespace

core::Result<Scenario> parse_scenario(const Value& top, std::string_view fallback_name,
                                      const ScenarioOverrides& overrides) {
  // Without an object there are no keys to check, so this is the one mistake that ends the parse
  // at once.
  if (!top.is_object()) return core::fail(invalid("A scenario is a JSON object.", std::string(kDocs)));
  Checker c;
  static constexpr std::array<std::string_view, 15> known = {
      "$schema", "name",   "description", "server",  "bots",           "names",     "duration_s", "record_packets",
      "stall_ms", "packs", "heap_mb",     "join_timeout_s", "behaviors", "server_checks", "expect"};
  c.unknown_keys(top, "", known);

  Scenario s;
  s.name = c.text(top, "name", "").value_or(std::string(fallback_name));
  s.description = c.text(top, "description", "");
  const auto bots_key = c.whole(top, "bots", "", 1, kMaxBots);
  s.duration_s = c.whole(top, "duration_s", "", 5, 3600).value_or(60);
  s.record_packets = c.flag(top, "record_packets", "").value_or(true);
  s.stall_ms = c.whole(top, "stall_ms", "", 50, 600000).value_or(1000);
  if (auto packs = c.text(top, "packs", "")) {
    if (*packs == "skip" || *packs == "load") {
      s.packs = *packs;
    } else {
      c.add("packs", "skip (default: the bots don't download the server's resource packs) or load");
    }
  }
  // The packs setting must be read before this, because loading packs raises the heap to 2048 when
  // no heap is given. An explicit "heap_mb" wins, even a smaller one.
  if (auto heap = c.whole(top, "heap_mb", "", 384, 4096)) {
    s.heap_mb = static_cast<std::uint32_t>(*heap);
  } else if (s.packs == "load") {
    s.heap_mb = 2048;
  }
  s.join_timeout_s = c.whole(top, "join_timeout_s", "", 10, 900);

  // The server: a caller's override wins, and then the key isn't read.
  if (overrides.server && !core::trim_unicode(*overrides.server).empty()) {
    s.server = *overrides.server;
  } else if (!Checker::given(top, "server")) {
    // A missing server is reported here and a wrong one by `text` in the next branch, so the key
    // yields one mistake and not two.
    c.add("server", "required: the dev server the bots join (its id or name)");
  } else {
    s.server = c.text(top, "server", "").value_or("");
  }

  s.names = read_names(c, top);
  s.behaviors = read_behaviors(c, top);
  s.server_checks = read_server_checks(c, top);
  s.expect = read_expectations(c, top);

  std::uint64_t bots = 0;
  if (overrides.bots) {
    bots = *overrides.bots;
  } else if (bots_key) {
    bots = *bots_key;
  } else {
    // With no count from the caller or the scenario, the number is the largest of the names
    // listed, the sum of the fixed behavior counts, and 1. Two names with behaviors asking for 3
    // and 2 bots give 5; an empty scenario gives 1. Open behaviors add nothing to the sum. The
    // 64-bit sum leaves room for many large counts.
    std::uint64_t wanted = 0;
    for (const Behavior& b : s.behaviors) wanted += b.bots.value_or(0);
    bots = std::max<std::uint64_t>({s.names.size(), wanted, 1});
  }
  // The "bots" key had its range checked when it was read, but an override or a sum of behavior
  // counts hasn't, so the final number is checked again. Fewer names than bots is accepted; more
  // names than bots is not.
  if (bots < 1 || bots > kMaxBots) {
    c.add("bots", fmt::format("from 1 to {}", kMaxBots));
  } else if (bots < s.names.size()) {
    c.add("names", fmt::format("{} names for {} bots", s.names.size(), bots));
  }
  // The clamp keeps the cast in range even for a number that was just reported.
  s.bots = static_cast<std::uint32_t>(std::min<std::uint64_t>(bots, kMaxBots));

  // The override replaces the value but doesn't excuse the key: a wrong "duration_s" in the
  // scenario has already been recorded. This differs from the server, whose key isn't read when it
  // is overridden.
  if (overrides.duration_s) {
    s.duration_s = *overrides.duration_s;
    if (s.duration_s < 5 || s.duration_s > 3600) c.add("duration_s", fmt::format("from {} to {} seconds", 5, 3600));
  }

  const auto& lines = c.mistakes();
  if (lines.empty()) return s;
  // The message carries the first mistake and the detail carries the whole list, one per line. The
  // order is that of the checks above, so unknown top-level keys come first.
  std::string message = lines.size() == 1
                            ? fmt::format("The scenario has a mistake: {}", lines.front())
                            : fmt::format("The scenario has {} mistakes; the first: {}", lines.size(), lines.front());
  std::string detail;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) detail += '\n';
    detail += lines[i];
  }
  return core::fail(invalid(std::move(message), std::move(detail)));
}

core::Result<Scenario> parse_scenario(const J& value, std::string_view fallback_name,
                                      const ScenarioOverrides& overrides) {
  const auto doc = json::Document::from_json(value);
  return parse_scenario(doc.root(), fallback_name, overrides);
}

core::Result<Scenario> parse_scenario_text(std::string_view text, std::string_view fallback_name,
                                           const ScenarioOverrides& overrides) {
  auto doc = json::Document::parse(text);
  if (!doc) {
    // A parse error may come without a position; a default one is then printed.
    const json::Position at = doc.error().position.value_or(json::Position{});
    return core::fail(invalid("The scenario isn't valid JSON.",
                              fmt::format("line {}, column {}: {}", at.line, at.column, doc.error().message)));
  }
  // A key given twice keeps its last value.
  const auto last_wins = json::Document::last_wins(doc->root());
  return parse_scenario(last_wins.root(), fallback_name, overrides);
}

// ---- assignment and summaries ----

BehaviorAssignment assign_behaviors(const std::vector<Behavior>& behaviors, std::uint32_t bots) {
  // Fixed counts are set aside first, the open behaviors share what remains, and the bots are then
  // handed out in list order as consecutive blocks. The result has exactly `bots` entries, and the
  // notes tell where a behavior got fewer than it asked for.
  BehaviorAssignment out;
  const std::size_t n = behaviors.size();
  std::vector<std::uint64_t> wanted(n, 0);
  std::uint64_t given = 0;
  std::size_t open = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (behaviors[i].bots) {
      wanted[i] = *behaviors[i].bots;
      given += wanted[i];
    } else {
      ++open;
    }
  }
  // The test comes before the subtraction because the numbers are unsigned and would wrap when the
  // fixed counts exceed the bots.
  const std::uint64_t left = given >= bots ? 0 : bots - given;
  for (std::size_t i = 0, k = 0; i < n; ++i) {
    if (behaviors[i].bots) continue;
    // The remainder goes one bot each to the first open behaviors: 10 bots with 3 fixed leave 7,
    // which two open behaviors split as 4 and 3. `k` counts open behaviors only. The division
    // can't be by zero, since this line is reached only for an open behavior.
    wanted[i] = left / open + (k < left % open ? 1 : 0);
    ++k;
  }
  std::vector<std::uint64_t> got(n, 0);
  // When the fixed counts ask for too much, earlier behaviors win: with 5 bots and wishes for 4
  // and 3, the first gets 4 and the second gets 1.
  for (std::size_t i = 0; i < n && out.bots.size() < bots; ++i) {
    for (std::uint64_t j = 0; j < wanted[i] && out.bots.size() < bots; ++j) {
      out.bots.emplace_back(i);
      ++got[i];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const bool open_behavior = !behaviors[i].bots;
    // An open behavior whose share came out as 0 got no less than it wanted, so it needs the
    // second condition to be noted.
    if (got[i] < wanted[i] || (got[i] == 0 && open_behavior)) {
      out.notes.push_back(fmt::format("behaviors[{}] ({}) got {} of {} bots: {} in all", i,
                                      behavior_summary(behaviors[i]), got[i],
                                      open_behavior ? std::string("the left") : std::to_string(wanted[i]), bots));
    }
  }
  // The shortfall has to be taken before `resize`, which fills the list up with empty entries,
  // meaning bots without a behavior. A scenario that lists no behaviors gets no note about it.
  const std::size_t idle = bots - out.bots.size();
  out.bots.resize(bots);
  if (idle > 0 && n > 0) out.notes.push_back(fmt::format("{} bot(s) have no behavior: they join and stay idle", idle));
  return out;
}

namespace {

// A missing key or a value that isn't a list counts as 0, so a summary can be made from any
// argument object.
std::size_t list_size(const J& args, std::string_view key) {
  auto it = args.find(key);
  return it != args.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

std::string behavior_summary(const Behavior& behavior) {
  // A label replaces the derived text entirely. Otherwise the text comes from the stored
  // arguments, such as "path (4 points, loop)" or "steps (3)".
  if (behavior.label) return *behavior.label;
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, WanderBehavior>) {
          std::string out = "wander";
          // The radius and the speed are each added only if present with the expected type, so
          // arguments without them still give plain "wander".
          if (auto r = k.args.find("radius"); r != k.args.end() && r->is_number()) {
            out += " r=" + shortest_number(r->template get<double>());
          }
          if (auto sp = k.args.find("speed"); sp != k.args.end() && sp->is_string()) {
            out += " " + sp->template get<std::string>();
          }
          return out;
        } else if constexpr (std::is_same_v<K, PathBehavior>) {
          auto loop = k.args.find("loop");
          const bool loops = loop != k.args.end() && loop->is_boolean() && loop->template get<bool>();
          return fmt::format("path ({} points{})", list_size(k.args, "points"), loops ? ", loop" : "");
        } else if constexpr (std::is_same_v<K, TestBehavior>) {
          return "test " + k.name;
        } else if constexpr (std::is_same_v<K, StepsBehavior>) {
          return fmt::format("steps ({})", list_size(k.args, "steps"));
        } else {
          return "idle";
        }
      },
      behavior.kind);
}

// ---- the JSON form ----

namespace {

namespace rows = json::rows;

J behavior_json(const Behavior& b) {
  J o = J::object();
  // An empty count or label is left out, whereas an unset wander duration is written as null. The
  // key order of these assignments doesn't matter, because the object is sorted at the end.
  if (b.bots) o["bots"] = *b.bots;
  if (b.label) o["label"] = *b.label;
  o["delayS"] = b.delay_s;
  o["kind"] = behavior_kind_name(b.kind);
  std::visit(
      [&o](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, WanderBehavior>) {
          o["args"] = k.args;
          // Both arms are wrapped in `J` because the conditional needs a common type for the
          // number and the null.
          o["duration_s"] = k.duration_s ? J(*k.duration_s) : J(nullptr);
        } else if constexpr (std::is_same_v<K, PathBehavior> || std::is_same_v<K, StepsBehavior>) {
          o["args"] = k.args;
        } else if constexpr (std::is_same_v<K, TestBehavior>) {
          o["name"] = k.name;
          o["extra"] = k.extra;
        }
      },
      b.kind);
  json::sort_keys(o);
  return o;
}

// The checks' keys in byte order.
J server_checks_json(const ServerChecks& c) {
  return json::WriteFields{rows::field("cpu_max", c.cpu_max), rows::field("mspt_avg_max", c.mspt_avg_max),
                           rows::field("mspt_max", c.mspt_max), rows::field("rss_max_mb", c.rss_max_mb),
                           rows::field("tps_min", c.tps_min)}
      .write();
}

J expectations_json(const Expectations& e) {
  // There is no sorting step here as in `behavior_json`; the rows themselves are listed in byte
  // order, and a new one belongs in its place.
  return json::WriteFields{rows::field("disconnects", e.disconnects), rows::field("failures", e.failures),
                           rows::field("keepalive_max_ms", e.keepalive_max_ms), rows::field("stalls", e.stalls)}
      .write();
}

}  // namespace

// The keys written here aren't the ones `parse_scenario` reads: "durationS" stands for
// "duration_s", for example, and would be reported there as unknown. The output is therefore a
// form for readers of a parsed scenario, not one to feed back in. The three nested parts go
// through their own writers.
J scenario_json(const Scenario& s) {
  return json::WriteFields{
      rows::field("name", s.name),
      rows::field("description", s.description),
      rows::field("server", s.server),
      rows::field("bots", s.bots),
      rows::field("names", s.names, rows::Omit::Default),
      rows::field("durationS", s.duration_s),
      rows::field("recordPackets", s.record_packets),
      rows::field("stallMs", s.stall_ms),
      rows::field("packs", s.packs),
      rows::field("heapMb", s.heap_mb),
      rows::field("joinTimeoutS", s.join_timeout_s),
      rows::written_by("behaviors", s.behaviors,
                       [](const std::vector<Behavior>& all) { return json::json_array_of(all, behavior_json); }),
      rows::written_by("serverChecks", s.server_checks, server_checks_json),
      rows::written_by("expect", s.expect, expectations_json),
  }
      .write();
}

}  // namespace varu::dev
