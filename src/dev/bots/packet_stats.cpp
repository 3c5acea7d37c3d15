/*
 * Turns a tool result into packet statistics. read_packet_stats picks one source, the structured
 * object, the text parsed as a JSON object or the plain lines, and hands it to one of three
 * readers that fill the same PacketStats. The recorder's layout is read by exact keys, other
 * documents through find_value_by_key and number_under_key, and lines through compiled patterns. A
 * source is settled on before it is read: when a document yields nothing, the lines aren't tried
 * after it.
 */
#include "dev/bots/packet_stats.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "core/json/document.h"
#include "core/json/writer.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "dev/bots/bot_texts.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

// Different spellings fold to one key, so "keep_alive", "Keep-Alive" and "keepAlive" all become
// "keepalive". Tests on folded keys must therefore be written in lower case without separators.
std::string fold_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (base::is_ascii_alnum(c)) out += base::to_ascii_lower(c);
  }
  return out;
}

namespace {

// An object's entries in ascending byte order of their keys.
std::vector<std::pair<std::string_view, const Json*>> entries_in_key_order(const Json& object) {
  // The views and pointers refer into `object`, so the list must not outlive it or be used after
  // it changes. Sorting is needed because ordered_json keeps insertion order, and the first match
  // would otherwise depend on how the document was written.
  std::vector<std::pair<std::string_view, const Json*>> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(it.key(), &*it);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<double> as_number(const Json* v) {
  // Accepting null lets callers pass the result of member() straight in. A string of digits isn't
  // a number here.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A JSON integer of zero or more, taken exactly.
std::optional<std::uint64_t> non_negative_integer(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // Parsed non-negative integers are held as unsigned, but a value built in code may be signed,
  // hence the second check. Neither goes through a double, which would lose exactness above 2^53.
  // -1, 1.5 and 1e3 give nothing, the last because it is parsed as a floating-point number.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// A count from any number: truncated, negatives 0, the largest at most.
std::uint64_t unsigned_count(double x) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(x > 0)) return 0;
  // As a double this limit is 2^64, one more than the largest count. Values from there on must not
  // reach the cast, which is undefined for a number that doesn't fit. Below it 12.9 becomes 12.
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::optional<double> rounded(std::optional<double> x) {
  if (x) x = round2(*x);
  return x;
}

// A key that is there with the value null gives a pointer to that null; nullptr means that the key
// is missing or `object` isn't an object.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Compares whole keys, for short names such as "in" or "t" that would turn up inside many
// unrelated keys if contains() were used.
bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

bool contains(std::string_view key, std::string_view part) { return key.find(part) != std::string_view::npos; }

// ---- the recorder's own layout ----

void read_recorder_layout(const Json& doc, double threshold, PacketStats& out) {
  // Both members are dereferenced unchecked: the caller must have made sure that they exist and
  // are objects, as read_packet_stats does.
  const Json& gaps = *member(doc, "gaps");
  const Json& keep_alive = *member(doc, "keep_alive");

  // The key's presence decides, not its value. A "server_ping_ms" of null still rules out
  // "answer_ms", and the median and maximum then stay absent.
  const char* ping_key = member(keep_alive, "server_ping_ms") != nullptr ? "server_ping_ms" : "answer_ms";
  KeepAlive k;
  k.count = non_negative_integer(member(keep_alive, "received"));
  if (const Json* ping = member(keep_alive, ping_key); ping != nullptr && ping->is_object()) {
    k.median_ms = rounded(as_number(member(*ping, "median")));
    k.max_ms = rounded(as_number(member(*ping, "max")));
  }
  if (const Json* interval = member(keep_alive, "interval_ms"); interval != nullptr && interval->is_object()) {
    k.interval_max_ms = rounded(as_number(member(*interval, "max")));
  }
  out.keepalive = k;

  if (const Json* longest = member(gaps, "longest"); longest != nullptr && longest->is_array()) {
    for (const Json& gap : *longest) {
      if (!gap.is_object()) continue;
      auto ms = as_number(member(gap, "ms"));
      // The raw duration is compared, before rounding: with a threshold of 1000, a gap of 999.996
      // is left out although it would round to 1000.
      if (!ms || *ms < threshold) continue;
      Stall s{.ms = round2(*ms)};
      if (auto at = as_number(member(gap, "at_ms"))) s.at_s = round2(*at / 1000.0);
      out.stalls.push_back(s);
    }
  }
  // The reported count is preferred because it may be larger than the list of longest gaps. The
  // fallback must be taken before the silent end is appended below, or that stall would be counted
  // twice.
  std::uint64_t count = non_negative_integer(member(gaps, "count")).value_or(out.stalls.size());
  // The silence at the end isn't part of the reported count, so it adds one: a count of 5 becomes
  // 6.
  if (auto silent = as_number(member(gaps, "silent_at_end_ms")); silent && *silent >= threshold) {
    Stall s{.ms = round2(*silent)};
    // The silence began its own length before the end: with a total of 60000 ms and 2500 ms of
    // silence, at 57.5 s.
    if (auto total = as_number(member(doc, "ms"))) s.at_s = round2((*total - *silent) / 1000.0);
    out.stalls.push_back(s);
    ++count;
  }
  out.stall_count = count;
  if (const Json* in = member(doc, "in"); in != nullptr && in->is_object()) {
    out.packets_in = non_negative_integer(member(*in, "packets"));
    out.bytes_in = non_negative_integer(member(*in, "bytes"));
  }
  if (const Json* o = member(doc, "out"); o != nullptr && o->is_object()) {
    out.packets_out = non_negative_integer(member(*o, "packets"));
    out.bytes_out = non_negative_integer(member(*o, "bytes"));
  }
}

// ---- any other document ----

void read_generic(const Json& doc, double threshold, PacketStats& out) {
  // The type is part of the test, so a plain value such as "keepalive": true is passed over and
  // the search goes on to a list or object elsewhere.
  const Json* ka = find_value_by_key(doc, [](std::string_view key, const Json& v) {
    return contains(key, "keepalive") && (v.is_array() || v.is_object());
  });
  if (ka != nullptr && ka->is_array()) {
    std::vector<double> samples;
    for (const Json& el : *ka) {
      if (el.is_number()) {
        samples.push_back(el.get<double>());
      } else if (auto n = number_under_key(el, [](std::string_view k) { return contains(k, "ms") || contains(k, "rtt"); })) {
        samples.push_back(*n);
      }
    }
    KeepAlive k{.count = samples.size()};
    if (!samples.empty()) {
      double sum = 0;
      for (double s : samples) sum += s;
      // For a list of samples this field takes the mean: 40, 60 and 50 give 150 / 3 = 50.
      k.median_ms = round2(sum / static_cast<double>(samples.size()));
      k.max_ms = round2(*std::max_element(samples.begin(), samples.end()));
    }
    out.keepalive = k;
  } else if (ka != nullptr) {
    // An empty object still sets keepalive, with its fields absent, which differs from no
    // keep-alive data at all.
    KeepAlive k;
    if (auto n = number_under_key(*ka, [](std::string_view key) {
          return is_one_of(key, {"n", "count", "samples", "roundtrips"});
        })) {
      k.count = unsigned_count(*n);
    }
    k.median_ms = rounded(number_under_key(*ka, [](std::string_view key) {
      return contains(key, "median") || contains(key, "avg") || contains(key, "mean");
    }));
    k.max_ms = rounded(number_under_key(*ka, [](std::string_view key) { return contains(key, "max"); }));
    out.keepalive = k;
  }

  // A list takes precedence over a count. Once one is found, even with no entry long enough,
  // stall_count stays absent and a "gap_count" beside it isn't read.
  const Json* list = find_value_by_key(doc, [](std::string_view key, const Json& v) {
    return (contains(key, "gap") || contains(key, "stall")) && v.is_array();
  });
  if (list != nullptr) {
    for (const Json& el : *list) {
      if (el.is_number()) {
        if (el.get<double>() >= threshold) out.stalls.push_back(Stall{.ms = round2(el.get<double>())});
        continue;
      }
      // "ms" and "gapms" are compared whole so that a start time such as "at_ms", folded to
      // "atms", isn't taken for the duration.
      auto ms = number_under_key(el, [](std::string_view key) {
        return key == "ms" || key == "gapms" || contains(key, "duration") || contains(key, "length");
      });
      if (!ms || *ms < threshold) continue;
      Stall s{.ms = round2(*ms)};
      // Keys in milliseconds are tried before those in seconds: with "at_ms" 61500 and "t" 3 the
      // stall is at 61.5 s.
      if (auto at_ms = number_under_key(
              el, [](std::string_view key) { return is_one_of(key, {"tms", "atms", "fromms", "startms"}); })) {
        s.at_s = round2(*at_ms / 1000.0);
      } else if (auto at = number_under_key(el, [](std::string_view key) {
                   return is_one_of(key, {"t", "at", "ts", "ats", "from", "start", "froms", "starts"});
                 })) {
        s.at_s = round2(*at);
      }
      out.stalls.push_back(s);
    }
  } else {
    const Json* count = find_value_by_key(doc, [](std::string_view key, const Json& v) {
      // The value is checked inside the test so that an unusable one, such as "gaps": -1, doesn't
      // end the search before a good count is reached.
      return is_one_of(key, {"gaps", "stalls", "gapcount", "stallcount"}) && non_negative_integer(&v).has_value();
    });
    if (count != nullptr) out.stall_count = non_negative_integer(count);
  }

  const auto traffic = [&doc](std::initializer_list<std::string_view> names, std::optional<std::uint64_t>& packets,
                              std::optional<std::uint64_t>& bytes) {
    // Copying an initializer_list copies no elements; its array lives until the end of the calling
    // statement, which is long enough since the search ends within the call.
    const Json* side = find_value_by_key(doc, [names](std::string_view key, const Json& v) {
      return is_one_of(key, names) && v.is_object();
    });
    if (side == nullptr) return;
    // These go through unsigned_count, so unlike in the recorder's layout a count of 5.7 becomes 5
    // and a negative one 0.
    if (auto n = number_under_key(*side, [](std::string_view key) { return key == "count" || key == "packets"; })) {
      packets = unsigned_count(*n);
    }
    if (auto n = number_under_key(*side, [](std::string_view key) { return key == "wirebytes" || key == "bytes"; })) {
      bytes = unsigned_count(*n);
    }
  };
  traffic({"in", "received", "inbound", "rx", "clientbound"}, out.packets_in, out.bytes_in);
  traffic({"out", "sent", "outbound", "tx", "serverbound"}, out.packets_out, out.bytes_out);
}

// ---- the text's lines ----

// The tools write ASCII text; Unicode white space and digits are still
// matched as such, the word boundary stays ASCII.
#define VARU_SPACE R"([\s\p{Z}\x{85}])"
// `which` is an unchecked index from 0 to 6, and read_lines relies on this order: average,
// maximum, round trips, count before the word, count after a colon at the line's end, one gap's
// duration, and a time in seconds.
const re2::RE2& pattern(int which) {
  // Compiled once, on the first call, and shared from then on. The array's size is given twice
  // here and must match the number of texts.
  static const std::array<std::unique_ptr<re2::RE2>, 7> patterns = [] {
    const char* texts[] = {
        R"((?i)(?:avg|average|mean)\P{Nd}{0,12}?([0-9]+(?:\.[0-9]+)?))" VARU_SPACE R"(*ms)",
        R"((?i)max\P{Nd}{0,12}?([0-9]+(?:\.[0-9]+)?))" VARU_SPACE R"(*ms)",
        R"((?i)([0-9]+))" VARU_SPACE R"(*(?:round[- ]?trips|samples|keep[- ]?alives))",
        R"((?i)\b([0-9]+))" VARU_SPACE R"(+(?:gaps?|stalls?)\b)",
        R"((?i)(?:gaps?|stalls?)[^:\n]{0,40}:)" VARU_SPACE R"(*([0-9]+))" VARU_SPACE R"(*$)",
        R"((?i)(?:gap|stall)\P{Nd}{0,12}?([0-9]+(?:\.[0-9]+)?))" VARU_SPACE R"(*ms)",
        R"(\+?([0-9]+(?:\.[0-9]+)?))" VARU_SPACE R"(*s\b)",
    };
    std::array<std::unique_ptr<re2::RE2>, 7> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::make_unique<re2::RE2>(texts[i], re2::RE2::Quiet);
    return out;
  }();
  return *patterns[static_cast<std::size_t>(which)];
}
#undef VARU_SPACE

std::optional<double> capture(const re2::RE2& re, std::string_view text) {
  // A pattern that didn't compile counts as no match.
  if (!re.ok()) return std::nullopt;
  std::string group;
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &group)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), value);
  // The whole group must be a number, so a capture such as "12ab" is refused and not read as 12.
  if (ec != std::errc() || end != group.data() + group.size()) return std::nullopt;
  return value;
}

void read_lines(std::string_view text, double threshold, PacketStats& out) {
  for (std::string_view line : core::split_lines(text)) {
    const std::string lower = base::lower_ascii(line);
    if (contains(lower, "keep") && contains(lower, "alive")) {
      auto avg = capture(pattern(0), line);
      auto max = capture(pattern(1), line);
      auto trips = capture(pattern(2), line);
      // A later keep-alive line with an average or a maximum replaces the whole earlier result;
      // nothing is merged. Round trips alone aren't enough to set it.
      if (avg || max) {
        out.keepalive = KeepAlive{.count = trips ? std::optional<std::uint64_t>(unsigned_count(*trips)) : std::nullopt,
                                  .median_ms = avg,
                                  .max_ms = max};
      }
    }
    // Once a count is known, further gap lines are ignored, while stalls listed before it are
    // kept. A keep-alive line reaches this check too: "keep-alive gaps: 2" gives a count of 2.
    if ((contains(lower, "gap") || contains(lower, "stall")) && !out.stall_count) {
      auto count = capture(pattern(3), line);
      // In "Gaps over 1000 ms: 3" the first pattern finds no number right before "gaps" or
      // "stalls", and this one takes the 3 after the colon.
      if (!count) count = capture(pattern(4), line);
      if (count) {
        out.stall_count = unsigned_count(*count);
      } else if (auto ms = capture(pattern(5), line); ms && *ms >= threshold) {
        // In "gap of 1500 ms at +12.4s" the "m" keeps 1500 from matching as seconds, so the time
        // is 12.4.
        out.stalls.push_back(Stall{.at_s = capture(pattern(6), line), .ms = *ms});
      }
    }
  }
}

}  // namespace

// The pointer returned refers into `value` and is good only as long as that stays unchanged.
// `value` itself isn't tested, having no key, so a bare number gives nullptr.
const Json* find_value_by_key(const Json& value, const std::function<bool(std::string_view, const Json&)>& test) {
  if (value.is_object()) {
    const auto entries = entries_in_key_order(value);
    for (const auto& [key, v] : entries) {
      if (test(fold_key(key), *v)) return v;
    }
    // A second pass, after the whole level has failed the test, is what lets a shallow match win
    // over a nested one with an earlier key.
    for (const auto& [key, v] : entries) {
      if (const Json* found = find_value_by_key(*v, test)) return found;
    }
    return nullptr;
  }
  if (value.is_array()) {
    for (const Json& el : value) {
      if (const Json* found = find_value_by_key(el, test)) return found;
    }
  }
  return nullptr;
}

std::optional<double> number_under_key(const Json& value, const std::function<bool(std::string_view)>& test) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, v] : entries_in_key_order(value)) {
    // Entries that aren't numbers are skipped and don't end the search: "Max": "x" gives way to
    // "max_ms": 70.
    if (v->is_number() && test(fold_key(key))) return v->get<double>();
  }
  return std::nullopt;
}

std::optional<double> capture_number(std::string_view pattern_text, std::string_view text) {
  // Compiled anew on each call, unlike the patterns kept by pattern().
  const re2::RE2 re(re2::StringPiece(pattern_text.data(), pattern_text.size()), re2::RE2::Quiet);
  return capture(re, text);
}

PacketStats read_packet_stats(const Json& result, std::uint64_t threshold_ms) {
  const double threshold = static_cast<double>(threshold_ms);
  PacketStats out;
  const std::string text = result.is_object() ? tool_result_text(result) : std::string();
  out.text = shorten_text(text, kToolTextLimit);

  std::optional<Json> doc;
  // An empty object is accepted as well, and the text is then kept but not searched.
  if (const Json* structured = member(result, "structuredContent"); structured != nullptr && structured->is_object()) {
    doc = *structured;
  } else if (auto parsed = core::json::Document::parse(core::trim_unicode(text));
             parsed && parsed->root().is_object()) {
    // When a key is given twice its last value counts. If the conversion fails, doc stays empty
    // and the lines are read.
    if (auto value = parsed->root().to_json(core::json::Duplicates::LastWins)) doc = std::move(*value);
  }
  if (!doc) {
    read_lines(text, threshold, out);
    return out;
  }
  const Json* gaps = member(*doc, "gaps");
  const Json* keep_alive = member(*doc, "keep_alive");
  // Both must be objects: with "gaps": [1500] the document goes to the generic search even though
  // "keep_alive" is there.
  if (gaps != nullptr && gaps->is_object() && keep_alive != nullptr && keep_alive->is_object()) {
    read_recorder_layout(*doc, threshold, out);
  } else {
    read_generic(*doc, threshold, out);
  }
  return out;
}

}  // namespace varu::dev
