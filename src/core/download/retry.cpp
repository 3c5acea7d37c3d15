/*
 * Makes the decisions around a download attempt that need no transfer of their own: what a status
 * means, whether a range answer fits and how long to wait. Small strict parsers feed the header
 * readers, which refuse malformed text instead of guessing. `retry_after_hint` tries plain seconds
 * first and then a date through `parse_rfc2822`; `retry_delay` takes such a hint or works out a
 * backoff. The only state kept between calls is one random generator per thread.
 */
#include "core/download/retry.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <random>

#include "core/http/status_class.h"

namespace varu::core {

namespace {

bool visible_text(std::string_view v) {
  return std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// Unsigned decimal with an optional leading "+"; nothing on overflow or any
// other character.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 a next digit 5 still fits and gives the maximum; a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> small_number(std::string_view s, std::size_t min_digits, std::size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  auto v = parse_u64(s);
  // `parse_u64` accepts a leading plus, so without this test "+5" would pass as a two-digit day.
  // Empty text fails there first, so `front()` is never reached on it.
  if (!v || s.front() == '+') return std::nullopt;
  return static_cast<int>(*v);
}

int days_in_month(int year, int month_index) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month_index == 1 && leap ? 29 : kDays[static_cast<std::size_t>(month_index)];
}

}  // namespace

AttemptClass classify_status(std::uint16_t status) {
  if (core::is_success_status(status)) return AttemptClass::Pass;
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return AttemptClass::Retry;
  return AttemptClass::NextUrl;
}

bool range_honoured(const HttpHead& head, std::uint64_t offset) {
  if (head.status != 206) return false;
  auto value = head.header("Content-Range");
  if (!value || !visible_text(*value) || value->size() <= 5 || !value->starts_with("bytes ")) return false;
  std::string_view rest = value->substr(6);
  // For "-199/200" the start is empty, which `parse_u64` refuses.
  std::string_view start = rest.substr(0, rest.find('-'));
  auto n = parse_u64(start);
  return n && *n == offset;
}

std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  std::string_view s = trim_ws(text);
  // Optional day name and comma.
  if (auto comma = s.find(','); comma != std::string_view::npos) s = trim_ws(s.substr(comma + 1));
  std::array<std::string_view, 5> parts{};
  std::size_t count = 0;
  while (!s.empty() && count < parts.size()) {
    std::size_t end = s.find_first_of(" \t");
    parts[count++] = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : trim_ws(s.substr(end));
  }
  // Four parts are day, month, year and time; the zone may be missing and then counts as GMT. Text
  // left over after five parts makes the date invalid.
  if (count < 4 || !s.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto day = small_number(parts[0], 1, 2);
  auto month = std::ranges::find(kMonths, parts[1]);
  auto year = small_number(parts[2], 4, 4);
  if (!day || month == kMonths.end() || !year) return std::nullopt;
  // HH:MM or HH:MM:SS
  std::string_view t = parts[3];
  auto hh = small_number(t.substr(0, 2), 2, 2);
  if (!hh || t.size() < 5 || t[2] != ':') return std::nullopt;
  // Reached only once `t` has at least five characters; `substr` would throw on a start past the
  // end.
  auto mm = small_number(t.substr(3, 2), 2, 2);
  int ss = 0;
  if (t.size() == 8 && t[5] == ':') {
    auto sec = small_number(t.substr(6, 2), 2, 2);
    if (!sec) return std::nullopt;
    ss = *sec;
  } else if (t.size() != 5) {
    return std::nullopt;
  }
  const int month_index = static_cast<int>(month - kMonths.begin());
  // Second 60 is allowed for a leap second, and `timegm` carries it into the next minute.
  if (!mm || *hh > 23 || *mm > 59 || ss > 60 || *day < 1 || *day > days_in_month(*year, month_index))
    return std::nullopt;
  std::int64_t zone = 0;
  std::string_view z = count == 5 ? parts[4] : std::string_view("GMT");
  if (z == "GMT" || z == "UT" || z == "UTC" || z == "Z") {
    zone = 0;
  } else if (z.size() == 5 && (z[0] == '+' || z[0] == '-')) {
    auto zh = small_number(z.substr(1, 2), 2, 2);
    auto zm = small_number(z.substr(3, 2), 2, 2);
    if (!zh || !zm || *zh > 23 || *zm > 59) return std::nullopt;
    // A positive zone is ahead of UTC, so the offset is subtracted at the end: +0130 gives 5400
    // and moves the result back by 90 minutes.
    zone = (z[0] == '-' ? -1 : 1) * (*zh * 3600 + *zm * 60);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = month_index;
  tm.tm_mday = *day;
  tm.tm_hour = *hh;
  tm.tm_min = *mm;
  tm.tm_sec = ss;
  // `timegm` reads the fields as UTC, where `mktime` would apply the machine's own time zone.
  return static_cast<std::int64_t>(timegm(&tm)) - zone;
}

std::optional<std::chrono::milliseconds> retry_after_hint(const HttpHead& head,
                                                          std::chrono::system_clock::time_point now) {
  auto value = head.header("Retry-After");
  if (!value || !visible_text(*value)) return std::nullopt;
  std::string_view v = trim_ws(*value);
  if (auto secs = parse_u64(v)) {
    // The largest count of seconds that still fits in 64 signed bits after the multiplication by
    // 1000.
    constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*secs, kMaxSecs)) * 1000);
  }
  if (auto at = parse_rfc2822(v)) {
    // The clock counts nanoseconds: a date past 2262 doesn't fit in a time
    // point, so the distance is taken in seconds and clamped first.
    const std::int64_t now_secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    if (*at <= now_secs) return std::chrono::milliseconds(0);
    constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000;
    // The date is known to be later here, so the unsigned difference is exact even where a signed
    // one could overflow.
    const std::uint64_t ahead = static_cast<std::uint64_t>(*at) - static_cast<std::uint64_t>(now_secs);
    if (ahead >= static_cast<std::uint64_t>(kMaxSecs)) return std::chrono::milliseconds(kMaxSecs * 1000);
    const auto past_second = std::chrono::duration_cast<std::chrono::milliseconds>(
        now.time_since_epoch() - std::chrono::seconds(now_secs));
    // The part of the current second already gone is taken off: at 10.250 s a date at 12 s gives
    // 2000 - 250 = 1750 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(ahead) * 1000) - past_second;
  }
  return std::nullopt;
}

std::chrono::milliseconds retry_delay(const DownloadPolicy& policy, std::uint32_t n,
                                      std::optional<std::chrono::milliseconds> hint) {
  // A hint replaces backoff and jitter alike, so a zero hint means no wait at all.
  if (hint) return std::min(*hint, policy.max_delay);
  using Ms = std::chrono::milliseconds;
  constexpr auto kMax = std::numeric_limits<Ms::rep>::max();
  // Attempts 1, 2 and 3 shift by 0, 1 and 2. The limit of 16 keeps the shift valid for large `n`;
  // the default 500 ms is far past the 30 s cap by then.
  std::uint32_t shift = std::min<std::uint32_t>(n > 0 ? n - 1 : 0, 16);
  Ms::rep base = policy.base_delay.count();
  Ms::rep d = base > (kMax >> shift) ? kMax : base << shift;
  // One generator per thread needs no lock and is seeded once.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  double jitter = static_cast<double>(d) * std::uniform_real_distribution<double>(0.0, 1.0)(rng) * 0.5;
  Ms::rep j = jitter >= static_cast<double>(kMax) ? kMax : static_cast<Ms::rep>(jitter);
  Ms::rep total = d > kMax - j ? kMax : d + j;
  // The cap comes after the jitter, so the jitter can't push a wait beyond `max_delay`.
  return std::min(Ms(total), policy.max_delay);
}

}  // namespace varu::core
