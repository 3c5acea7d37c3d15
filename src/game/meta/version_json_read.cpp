#include "game/meta/version_json_read.h"

#include <nlohmann/json.hpp>

#include "game/meta/json_walk.h"

namespace varu::game {
namespace {

namespace json = core::json;
using internal::Field;
using internal::Walk;
using json::Read;
using json::ReadStatus;
using json::Value;

// Readers of optional fields treat `null` as absent; required ones do not.
template <class T, class F>
ReadStatus optional_into(std::optional<T>& out, const Value& v, F&& read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

template <class T, class F>
ReadStatus into(T& out, const Value& v, F&& read) {
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

class Reader {
 public:
  Read<std::string> str(const Value& v) { return internal::read_string(walk_, v); }
  Read<std::uint64_t> u64(const Value& v) { return internal::read_u64(walk_, v); }
  Read<std::uint32_t> u32(const Value& v) { return internal::read_u32(walk_, v); }

  Field opt_str(std::string_view key, std::optional<std::string>& out) {
    return internal::optional_text_field(walk_, key, out);
  }
  Field req_str(std::string_view key, std::string& out) { return internal::text_field(walk_, key, out, true); }
  Field opt_u64(std::string_view key, std::optional<std::uint64_t>& out) {
    return {key, [this, &out](const Value& v) { return optional_into(out, v, [this](const Value& x) { return u64(x); }); }};
  }
  // A size that defaults to 0 when missing; `null` is a type error.
  Field u64_or_zero(std::string_view key, std::uint64_t& out) { return internal::u64_field(walk_, key, out); }

  template <class T, class F>
  Read<std::vector<T>> list(const Value& v, F&& element) {
    auto items = v.array();
    if (!items) return std::unexpected(walk_.here(std::move(items).error()));
    std::vector<T> out;
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      walk_.push_index(i);
      auto r = element((*items)[i]);
      walk_.pop();
      if (!r) return std::unexpected(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  }

  // A map of text keys whose repeated key keeps its last value.
  template <class T, class F>
  Read<std::map<std::string, T>> map(const Value& v, F&& element) {
    auto members = v.object();
    if (!members) return std::unexpected(walk_.here(std::move(members).error()));
    std::map<std::string, T> out;
    for (const json::Member& m : *members) {
      walk_.push(m.key);
      auto r = element(m.value());
      walk_.pop();
      if (!r) return std::unexpected(std::move(r).error());
      out.insert_or_assign(std::string(m.key), std::move(*r));
    }
    return out;
  }

  // ---- rules ----

  Read<VersionRange> version_range(const Value& v) {
    VersionRange r;
    VARU_TRY_VOID(internal::read_object(walk_, v, "struct VersionRange", {opt_str("min", r.min), opt_str("max", r.max)}));
    return r;
  }

  Read<OsRule> os_rule(const Value& v) {
    OsRule os;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct OsRule",
        {opt_str("name", os.name), opt_str("arch", os.arch), opt_str("version", os.version),
         {"versionRange", [&](const Value& x) {
            return optional_into(os.versionRange, x, [this](const Value& y) { return version_range(y); });
          }}}));
    return os;
  }

  Read<Rule> rule(const Value& v) {
    Rule r;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct Rule",
        {{"action",
          [&](const Value& x) -> ReadStatus {
            auto text = str(x);
            if (!text) return std::unexpected(std::move(text).error());
            r.action = *text == "allow" ? RuleAction::allow : *text == "disallow" ? RuleAction::disallow : RuleAction::other;
            return {};
          }},
         {"os", [&](const Value& x) { return optional_into(r.os, x, [this](const Value& y) { return os_rule(y); }); }},
         {"features", [&](const Value& x) {
            return optional_into(r.features, x, [this](const Value& y) {
              return map<JsonText>(y, [this](const Value& z) { return internal::read_json_text(walk_, z); });
            });
          }}}));
    return r;
  }

  Read<std::vector<Rule>> rules(const Value& v) {
    return list<Rule>(v, [this](const Value& x) { return rule(x); });
  }

  // ---- libraries ----

  Read<Artifact> artifact(const Value& v) {
    Artifact a;
    VARU_TRY_VOID(internal::read_object(walk_, v, "struct Artifact",
                                        {opt_str("path", a.path), opt_str("sha1", a.sha1), opt_u64("size", a.size),
                                         opt_str("url", a.url)}));
    return a;
  }

  Read<LibraryDownloads> library_downloads(const Value& v) {
    LibraryDownloads d;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct LibraryDownloads",
        {{"artifact", [&](const Value& x) { return optional_into(d.artifact, x, [this](const Value& y) { return artifact(y); }); }},
         {"classifiers", [&](const Value& x) {
            return optional_into(d.classifiers, x, [this](const Value& y) {
              return map<Artifact>(y, [this](const Value& z) { return artifact(z); });
            });
          }}}));
    return d;
  }

  Read<Extract> extract(const Value& v) {
    Extract e;
    VARU_TRY_VOID(internal::read_object(walk_, v, "struct Extract",
                                        {{"exclude", [&](const Value& x) {
                                            return into(e.exclude, x, [this](const Value& y) {
                                              return list<std::string>(y, [this](const Value& z) { return str(z); });
                                            });
                                          }}}));
    return e;
  }

  Read<Library> library(const Value& v) {
    Library l;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct Library",
        {req_str("name", l.name),
         {"downloads", [&](const Value& x) { return optional_into(l.downloads, x, [this](const Value& y) { return library_downloads(y); }); }},
         opt_str("url", l.url),
         {"rules", [&](const Value& x) { return optional_into(l.rules, x, [this](const Value& y) { return rules(y); }); }},
         {"natives", [&](const Value& x) {
            return optional_into(l.natives, x, [this](const Value& y) {
              return map<std::string>(y, [this](const Value& z) { return str(z); });
            });
          }},
         {"extract", [&](const Value& x) { return optional_into(l.extract, x, [this](const Value& y) { return extract(y); }); }},
         opt_str("sha1", l.sha1), opt_u64("size", l.size)}));
    return l;
  }

  Read<std::vector<Library>> libraries(const Value& v) {
    return list<Library>(v, [this](const Value& x) { return library(x); });
  }

  // ---- launch sections ----

  // Tries an argument object as a ruled argument; nothing when it isn't one.
  std::optional<RuledArgument> ruled(const Value& v) {
    auto members = v.object();
    if (!members) return std::nullopt;
    RuledArgument out;
    bool have_rules = false, have_value = false;
    for (const json::Member& m : *members) {
      Value x = m.value();
      if (m.key == "rules") {
        if (have_rules) return std::nullopt;
        have_rules = true;
        Reader inner;  // its errors only mean "not a ruled argument"
        auto r = inner.rules(x);
        if (!r) return std::nullopt;
        out.rules = std::move(*r);
      } else if (m.key == "value") {
        if (have_value) return std::nullopt;
        if (x.is_string()) {
          out.value = *x.string();
        } else if (x.is_array()) {
          std::vector<std::string> texts;
          auto elements = x.array();
          for (const Value& e : *elements) {
            if (!e.is_string()) return std::nullopt;
            texts.push_back(*e.string());
          }
          out.value = std::move(texts);
        } else {
          return std::nullopt;
        }
        have_value = true;
      }
    }
    if (!have_value) return std::nullopt;
    return out;
  }

  Read<Argument> argument(const Value& v) {
    if (v.is_string()) return Argument(*v.string());
    if (v.is_object())
      if (auto r = ruled(v)) return Argument(std::move(*r));
    auto text = internal::read_json_text(walk_, v);
    if (!text) return std::unexpected(std::move(text).error());
    return Argument(OpaqueArgument{std::move(*text)});
  }

  Read<std::vector<Argument>> argument_list(const Value& v) {
    return list<Argument>(v, [this](const Value& x) { return argument(x); });
  }

  Read<Arguments> arguments(const Value& v) {
    Arguments a;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct Arguments",
        {{"game", [&](const Value& x) { return into(a.game, x, [this](const Value& y) { return argument_list(y); }); }},
         {"jvm", [&](const Value& x) { return into(a.jvm, x, [this](const Value& y) { return argument_list(y); }); }},
         {"default-user-jvm", [&](const Value& x) {
            return optional_into(a.default_user_jvm, x, [this](const Value& y) { return argument_list(y); });
          }}}));
    return a;
  }

  Read<LogConfigFile> log_config_file(const Value& v) {
    LogConfigFile f;
    VARU_TRY_VOID(internal::read_object(walk_, v, "struct LogConfigFile",
                                        {req_str("id", f.id), req_str("sha1", f.sha1), u64_or_zero("size", f.size),
                                         req_str("url", f.url)}));
    return f;
  }

  Read<LoggingEntry> logging_entry(const Value& v) {
    LoggingEntry e;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct LoggingEntry",
        {req_str("argument", e.argument),
         {"file", [&](const Value& x) { return into(e.file, x, [this](const Value& y) { return log_config_file(y); }); }, true},
         opt_str("type", e.type)}));
    return e;
  }

  Read<Logging> logging(const Value& v) {
    Logging l;
    VARU_TRY_VOID(internal::read_object(walk_, v, "struct Logging",
                                        {{"client", [&](const Value& x) {
                                            return optional_into(l.client, x, [this](const Value& y) { return logging_entry(y); });
                                          }}}));
    return l;
  }

  Read<AssetIndexRef> asset_index_ref(const Value& v) {
    AssetIndexRef r;
    VARU_TRY_VOID(internal::read_object(walk_, v, "struct AssetIndexRef",
                                        {req_str("id", r.id), req_str("sha1", r.sha1), u64_or_zero("size", r.size),
                                         opt_u64("totalSize", r.totalSize), req_str("url", r.url)}));
    return r;
  }

  Read<JavaVersionRef> java_version_ref(const Value& v) {
    JavaVersionRef j;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct JavaVersionRef",
        {opt_str("component", j.component),
         {"majorVersion", [&](const Value& x) { return into(j.majorVersion, x, [this](const Value& y) { return u32(y); }); }}}));
    return j;
  }

  Read<Downloads> downloads(const Value& v) {
    Downloads d;
    VARU_TRY_VOID(internal::read_object(walk_, v, "struct Downloads",
                                        {{"client", [&](const Value& x) {
                                            return optional_into(d.client, x, [this](const Value& y) { return artifact(y); });
                                          }}}));
    return d;
  }

  Read<VersionJson> version(const Value& v) {
    VersionJson d;
    VARU_TRY_VOID(internal::read_object(
        walk_, v, "struct VersionJson",
        {req_str("id", d.id), opt_str("inheritsFrom", d.inheritsFrom), opt_str("type", d.type),
         opt_str("mainClass", d.mainClass), opt_str("releaseTime", d.releaseTime), opt_str("time", d.time),
         {"libraries", [&](const Value& x) { return into(d.libraries, x, [this](const Value& y) { return libraries(y); }); }},
         {"arguments", [&](const Value& x) { return optional_into(d.arguments, x, [this](const Value& y) { return arguments(y); }); }},
         opt_str("minecraftArguments", d.minecraftArguments),
         {"assetIndex", [&](const Value& x) { return optional_into(d.assetIndex, x, [this](const Value& y) { return asset_index_ref(y); }); }},
         opt_str("assets", d.assets),
         {"downloads", [&](const Value& x) { return optional_into(d.downloads, x, [this](const Value& y) { return downloads(y); }); }},
         {"javaVersion", [&](const Value& x) { return optional_into(d.javaVersion, x, [this](const Value& y) { return java_version_ref(y); }); }},
         {"logging", [&](const Value& x) { return optional_into(d.logging, x, [this](const Value& y) { return logging(y); }); }},
         {"complianceLevel", [&](const Value& x) { return optional_into(d.complianceLevel, x, [this](const Value& y) { return u32(y); }); }},
         opt_str("jar", d.jar)}));
    return d;
  }

 private:
  Walk walk_;
};

}  // namespace

core::Result<VersionJson> parse_version_json(std::string_view text, std::string_view context) {
  return json::read_document(text, context, [](const Value& v) { return Reader().version(v); });
}

Read<VersionJson> version_json_from_value(const nlohmann::ordered_json& value) {
  auto doc = json::Document::from_json(value);
  return Reader().version(doc.root());
}

Read<std::vector<Library>> library_from_value(const nlohmann::ordered_json& value) {
  auto doc = json::Document::from_json(value);
  return Reader().libraries(doc.root());
}

Read<std::vector<Argument>> arguments_from_value(const nlohmann::ordered_json& value) {
  auto doc = json::Document::from_json(value);
  return Reader().argument_list(doc.root());
}

Read<VersionJson> read_version_json(const Value& v) { return Reader().version(v); }
Read<Artifact> read_artifact(const Value& v) { return Reader().artifact(v); }
Read<std::vector<Library>> read_libraries(const Value& v) { return Reader().libraries(v); }

}  // namespace varu::game
