/*
 * Reads JSON values into records, enumeration names and integer keys. `read_record` matches an
 * object's members or an array's elements to the declared fields, and each field's callable stores
 * its value at once, so a failure leaves the fields read before it already written. Both forms of
 * an enumeration share `match_name`, whose callback places the error at the string or at the key.
 */
#include "core/json/record.h"

#include <fmt/format.h>

#include <limits>

namespace varu::core::json {

namespace {

// Key equality for the short keys of records, without a call per compare.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

ReadStatus read_record(const Value& v, const RecordRules& rules, std::span<const Field> fields) {
  if (v.is_object()) {
    auto members = v.members();
    // Records have a handful of fields: their marks fit one word, so reading
    // thousands of small records allocates nothing for them.
    std::uint64_t seen_bits = 0;
    // Stays empty for up to 64 fields. The limit keeps the shifts below at 63 or less, since
    // shifting a 64-bit word by 64 is undefined.
    std::vector<bool> seen_list(fields.size() > 64 ? fields.size() : 0, false);
    auto seen = [&](std::size_t i) { return fields.size() > 64 ? bool(seen_list[i]) : ((seen_bits >> i) & 1) != 0; };
    auto mark = [&](std::size_t i) {
      if (fields.size() > 64) seen_list[i] = true;
      else seen_bits |= std::uint64_t{1} << i;
    };
    for (const Member m : *members) {
      std::size_t i = 0;
      while (i < fields.size() && !same_key(fields[i].key, m.key)) ++i;
      if (i == fields.size()) {
        if (rules.unknown == UnknownFields::Skip) continue;
        std::vector<std::string_view> keys;
        for (const Field& f : fields) keys.push_back(f.key);
        ReadError e = m.error(keys.empty() ? fmt::format("unknown field `{}`, there are no fields", m.key)
                                           : fmt::format("unknown field `{}`, expected {}", m.key, expected_names(keys)));
        return fail(std::move(e.in_member(m.key)));
      }
      // Tested before the mark is set, or a first occurrence would count as a repeat. Under
      // LastWins the field's reader simply runs again.
      if (seen(i) && rules.repeated == RepeatedFields::Refuse) {
        return fail(std::move(m.error(fmt::format("duplicate field `{}`", m.key)).in_member(m.key)));
      }
      mark(i);
      if (auto r = fields[i].read(m.value()); !r) return fail(std::move(r.error().in_member(m.key)));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Runs after the whole object, so a bad value anywhere in it is reported ahead of a missing
      // field.
      if (fields[i].required && !seen(i)) return fail(v.error_at_end(fmt::format("missing field `{}`", fields[i].key)));
    }
    return {};
  }
  if (v.is_array() && rules.positional) {
    auto elements = v.array();
    const std::size_t given = elements->size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < given) {
        if (auto r = fields[i].read((*elements)[i]); !r) return fail(std::move(r.error().in_member(fields[i].key)));
      } else if (fields[i].required) {
        // Fields before this one are already stored: with two required fields, `[1]` reads the
        // first and then fails with "invalid length 1".
        return fail(v.error_at_end(fmt::format("invalid length {}, expected struct {} with {} elements", given,
                                               rules.name, fields.size())));
      }
    }
    // Reached only once the declared fields have been read, so a bad value among them is reported
    // ahead of the surplus.
    if (given > fields.size()) {
      if (v.from_text() && !rules.surplus_as_length)
        return fail((*elements)[fields.size()].error("trailing characters"));
      return fail(v.error(fmt::format("invalid length {}, expected fewer elements in array", given)));
    }
    return {};
  }
  return fail(v.invalid_type(fmt::format("struct {}", rules.name)));
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

namespace {

Read<std::size_t> match_name(std::string_view name, std::span<const std::string_view> names,
                             const std::function<ReadError(std::string)>& error) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  if (names.empty()) return fail(error(fmt::format("unknown variant `{}`, there are no variants", name)));
  return fail(error(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names))));
}

}  // namespace

Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names) {
  if (v.is_string()) {
    const std::string name = *v.string();
    return match_name(name, names, [&](std::string msg) { return v.error(std::move(msg)); });
  }
  if (v.is_object()) {
    auto members = v.object();
    // Also guards `front()` below, as an empty object stops here.
    if (members->size() != 1) return fail(v.invalid_value("map with a single key"));
    const Member& m = members->front();
    auto index = match_name(m.key, names, [&](std::string msg) { return m.error(std::move(msg)); });
    // The name is judged before the value, so an unknown key holding 1 is an unknown variant, not
    // a wrong type.
    if (!index) return index;
    if (!m.value().is_null()) return fail(m.value().invalid_type("unit"));
    return index;
  }
  return fail(v.invalid_type("string or map"));
}

std::optional<std::string> string_member(const Value& value, std::string_view key) {
  const std::optional<Value> member = value.find(key);
  if (!member || !member->is_string()) return std::nullopt;
  return *member->string();
}

Read<std::uint64_t> uint_key(const Member& m, std::uint64_t max, std::string_view type_name) {
  const std::string_view k = m.key;
  // A leading zero is allowed only in "0" itself, so "007" is no literal although it is all
  // digits.
  bool literal = !k.empty() && (k == "0" || (k[0] >= '1' && k[0] <= '9'));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : k) {
    if (c < '0' || c > '9') {
      literal = false;
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap around. After 1844674407370955161 a
    // digit 5 still fits, giving the largest 64-bit value, and a 6 sets the flag. The loop goes
    // on, so a later non-digit still makes the key no number.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (!literal) {
    // A negative integer is still a number, only out of range.
    const bool negative = k.size() > 1 && k[0] == '-' && k[1] >= '1' && k[1] <= '9' &&
                          k.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
    // "-5" is reported as out of range, while "-0" and "-05" fall through to the error for keys
    // that are no number.
    if (negative) return fail(m.error(fmt::format("invalid value: integer `{}`, expected {}", k, type_name)));
    return fail(m.error("invalid value: expected key to be a number in quotes"));
  }
  if (overflow || value > max) {
    // Quotes the key and not `value`, which has wrapped around after an overflow.
    return fail(m.error(fmt::format("invalid value: integer `{}`, expected {}", k, type_name)));
  }
  return value;
}

}  // namespace varu::core::json
