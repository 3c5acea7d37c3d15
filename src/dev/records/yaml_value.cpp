#include "dev/records/yaml_value.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varu::dev {

namespace {

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kKeyNotText = "a key must be a string";
constexpr std::string_view kUnreadable = "a value couldn't be read";
constexpr std::string_view kTooMany = "its aliases expand past 1,000,000 values";

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_of(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// A decimal integer with an optional sign: the signed value when it fits,
// an unsigned one above, a float beyond 64 bits.
std::optional<YamlValue> decimal_of(std::string_view s) {
  std::string_view digits = s;
  const bool negative = digits.starts_with('-');
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  if (!all_of(digits, is_digit)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative) {
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) return YamlValue(static_cast<std::int64_t>(magnitude));
      return YamlValue(magnitude);
    }
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      return YamlValue(static_cast<std::int64_t>(0 - magnitude));
    }
  }
  return YamlValue(std::strtod(std::string(s).c_str(), nullptr));
}

// 0o17 and 0x1F; none when the digits don't fit 64 bits.
std::optional<YamlValue> based_of(std::string_view s) {
  int base = 0;
  if (s.starts_with("0o") && all_of(s.substr(2), is_octal)) base = 8;
  if (s.starts_with("0x") && all_of(s.substr(2), is_hex)) base = 16;
  if (base == 0) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) return YamlValue(static_cast<std::int64_t>(v));
  return YamlValue(v);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool float_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t before = 0, after = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++before;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++after;
  }
  if (before == 0 && after == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

bool special_float(std::string_view s) {
  std::string_view body = s;
  if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
  return s == ".nan" || s == ".NaN" || s == ".NAN";
}

// A finite float, or the text as written.
YamlValue float_or_text(std::string_view s) {
  const double d = std::strtod(std::string(s).c_str(), nullptr);
  if (std::isfinite(d)) return YamlValue(d);
  return YamlValue(std::string(s));
}

// A plain scalar typed by the core schema.
YamlValue plain_scalar(const std::string& s) {
  if (is_null_text(s)) return YamlValue(nullptr);
  if (auto b = bool_of(s)) return YamlValue(*b);
  if (auto i = decimal_of(s)) return std::move(*i);
  if (auto i = based_of(s)) return std::move(*i);
  if (float_syntax(s)) return float_or_text(s);
  if (special_float(s)) return YamlValue(s);
  return YamlValue(s);
}

// A scalar with an explicit core tag: its text must fit the type.
std::optional<YamlValue> tagged_scalar(std::string_view tag, const std::string& s) {
  if (tag == kIntTag) {
    std::string_view digits = s;
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    if (!all_of(digits, is_digit)) return std::nullopt;
    return decimal_of(s);
  }
  if (tag == kFloatTag) {
    if (float_syntax(s)) return float_or_text(s);
    if (special_float(s)) return YamlValue(s);
    return std::nullopt;
  }
  if (tag == kBoolTag) {
    if (auto b = bool_of(s)) return YamlValue(*b);
    return std::nullopt;
  }
  if (s == "~" || s == "null") return YamlValue(nullptr);
  return std::nullopt;
}

bool core_tag(std::string_view tag) { return tag == kIntTag || tag == kFloatTag || tag == kBoolTag || tag == kNullTag; }

class Converter {
 public:
  explicit Converter(std::string_view file_name) : file_name_(file_name) {}

  core::Result<YamlValue> convert(const YAML::Node& node) {
    if (++count_ > kMaxYamlValues) return std::unexpected(yaml_invalid(file_name_, kTooMany));
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: {
        const std::string& tag = node.Tag();
        if (tag == kIntTag || tag == kFloatTag || tag == kBoolTag)
          return std::unexpected(yaml_invalid(file_name_, kUnreadable));
        // An explicit tag other than the core ones makes an empty node text.
        if (!tag.empty() && tag != "?" && tag != "!" && tag != kNullTag && tag != "~") return YamlValue(std::string());
        return YamlValue(nullptr);
      }
      case YAML::NodeType::Scalar: return scalar(node);
      case YAML::NodeType::Sequence: {
        YamlValue out = YamlValue::array();
        for (const auto& element : node) {
          auto v = convert(element);
          if (!v) return v;
          out.push_back(std::move(*v));
        }
        return out;
      }
      case YAML::NodeType::Map: {
        YamlValue out = YamlValue::object();
        for (const auto& entry : node) {
          auto key = key_text(entry.first);
          if (!key) return std::unexpected(std::move(key).error());
          auto v = convert(entry.second);
          if (!v) return v;
          out[*key] = std::move(*v);
        }
        return out;
      }
    }
    return YamlValue(nullptr);
  }

 private:
  core::Result<YamlValue> scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    if (tag == "?") return plain_scalar(text);
    if (core_tag(tag)) {
      auto v = tagged_scalar(tag, text);
      if (!v) return std::unexpected(yaml_invalid(file_name_, kUnreadable));
      return std::move(*v);
    }
    return YamlValue(text);  // quoted, block or another tag
  }

  core::Result<std::string> key_text(const YAML::Node& key) {
    if (!key.IsScalar()) return std::unexpected(yaml_invalid(file_name_, kKeyNotText));
    auto v = scalar(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return std::string(v->get<bool>() ? "true" : "false");
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) return key.Scalar();  // a real keeps its written text
    return std::unexpected(yaml_invalid(file_name_, kKeyNotText));
  }

  std::string_view file_name_;
  std::size_t count_ = 0;
};

}  // namespace

core::CoreError yaml_invalid(std::string_view file_name, std::string_view problem) {
  return core::CoreError::area("dev_manifest_invalid", fmt::format("{} isn't valid: {}.", file_name, problem));
}

core::Result<YamlValue> yaml_to_value(const YAML::Node& node, std::string_view file_name) {
  Converter converter(file_name);
  return converter.convert(node);
}

core::Result<YamlValue> read_yaml_value(std::string_view text, std::string_view file_name) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::ParserException& e) {
    return std::unexpected(core::CoreError::area(
        "dev_manifest_invalid", fmt::format("{} isn't valid YAML.", file_name), {},
        fmt::format("{} at byte {} line {} column {}", e.msg, e.mark.pos, e.mark.line + 1, e.mark.column + 1)));
  } catch (const YAML::Exception& e) {
    return std::unexpected(yaml_invalid(file_name, kUnreadable));
  }
  if (documents.empty()) return YamlValue(nullptr);
  return yaml_to_value(documents.front(), file_name);
}

}  // namespace varu::dev
