/*
 * Turns version JSON into the plain records of the model. The public functions at the end obtain a
 * root view, from text, a parsed value or a caller's document, and hand it to a temporary Reader,
 * whose methods call each other down the tree. The first error stops the read and picks up its
 * position on the way out; located() is applied once at the outermost call. Launch arguments are
 * the exception: one that doesn't have the expected shape is kept as raw JSON instead of failing
 * the document.
 */
#include "game/meta/version_json_read.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "game/meta/json_text_read.h"

namespace varu::game {
namespace {

namespace json = core::json;
using json::Field;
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
  // The target is written only after the read succeeds, so a failure leaves it as it was.
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

// Unlike optional_into, this passes null on to the reader like any other value. It serves fields
// whose target isn't optional: when the key is missing the target keeps its default, such as an
// empty list.
template <class T, class F>
ReadStatus into(T& out, const Value& v, F&& read) {
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

// Every record here is an object: unknown keys skipped, a repeated key
// refused.
json::RecordRules record(std::string_view name) { return {.name = name, .positional = false}; }

// Holds no data, so a temporary per call is enough and the lambdas capture this only to reach the
// other methods. The methods return records by value and leave out the call to located(), which
// must wait until the whole path is known.
class Reader {
 public:
  Read<std::string> str(const Value& v) { return v.string(); }
  Read<std::uint64_t> u64(const Value& v) { return v.integer<std::uint64_t>(); }
  Read<std::uint32_t> u32(const Value& v) { return v.integer<std::uint32_t>(); }

  // These helpers tie a key to a variable by reference. The variable must outlive the read_record
  // call, which is why each method declares its record first and returns it afterwards.
  Field opt_str(std::string_view key, std::optional<std::string>& out) { return json::field(key, out); }
  Field req_str(std::string_view key, std::string& out) { return json::required(key, out); }
  Field opt_u64(std::string_view key, std::optional<std::uint64_t>& out) { return json::field(key, out); }
  // A size that defaults to 0 when missing; `null` is a type error.
  Field u64_or_zero(std::string_view key, std::uint64_t& out) { return json::field(key, out); }

  // Keeps the order of the array and gives up at the first bad element; no partial list is
  // returned.
  template <class T, class F>
  Read<std::vector<T>> list(const Value& v, F&& element) {
    auto items = v.array();
    if (!items) return std::unexpected(std::move(items).error());
    std::vector<T> out;
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      auto r = element((*items)[i]);
      // The index is added as the error passes outward. A fault in the second rule of the third
      // library gets element 1 here first, then element 2 from the enclosing list.
      if (!r) return std::unexpected(std::move(r.error().in_element(i)));
      out.push_back(std::move(*r));
    }
    return out;
  }

  // A map of text keys whose repeated key keeps its last value.
  template <class T, class F>
  Read<std::map<std::string, T>> map(const Value& v, F&& element) {
    // Used where the keys are data, such as classifiers, natives and feature names, and not a
    // fixed set of fields. Those with a fixed set go through read_record.
    auto members = v.object();
    if (!members) return std::unexpected(std::move(members).error());
    std::map<std::string, T> out;
    for (const json::Member& m : *members) {
      auto r = element(m.value());
      if (!r) return std::unexpected(std::move(r.error().in_member(m.key)));
      out.insert_or_assign(std::string(m.key), std::move(*r));
    }
    return out;
  }

  // ---- rules ----

  Read<VersionRange> version_range(const Value& v) {
    VersionRange r;
    VARU_TRY_VOID(json::read_record(v, record("VersionRange"), {opt_str("min", r.min), opt_str("max", r.max)}));
    return r;
  }

  // An empty versionRange object gives a range with neither bound, while null gives no range at
  // all.
  Read<OsRule> os_rule(const Value& v) {
    OsRule os;
    VARU_TRY_VOID(json::read_record(v, record("OsRule"),
        {opt_str("name", os.name), opt_str("arch", os.arch), opt_str("version", os.version),
         {"versionRange", [&](const Value& x) {
            return optional_into(os.version_range, x, [this](const Value& y) { return version_range(y); });
          }}}));
    return os;
  }

  // A rule without an action keeps the default of allow, so {} reads as an unconditional allow.
  Read<Rule> rule(const Value& v) {
    Rule r;
    VARU_TRY_VOID(json::read_record(v, record("Rule"),
        {{"action",
          [&](const Value& x) -> ReadStatus {
            auto text = str(x);
            if (!text) return std::unexpected(std::move(text).error());
            // The match is exact: "Allow" becomes other instead of an error, so an unfamiliar
            // action doesn't make the document unreadable.
            r.action = *text == "allow" ? RuleAction::allow : *text == "disallow" ? RuleAction::disallow : RuleAction::other;
            return {};
          }},
         {"os", [&](const Value& x) { return optional_into(r.os, x, [this](const Value& y) { return os_rule(y); }); }},
         {"features", [&](const Value& x) {
            // Values are kept as JSON and not forced to booleans, so a feature given as "true" or
            // null still reads; judging it is left to the code that evaluates the rule.
            return optional_into(r.features, x, [this](const Value& y) {
              return map<JsonText>(y, [this](const Value& z) { return read_json_text(z); });
            });
          }}}));
    return r;
  }

  // The order must survive the read, because the last rule that applies decides.
  Read<std::vector<Rule>> rules(const Value& v) {
    return list<Rule>(v, [this](const Value& x) { return rule(x); });
  }

  // ---- libraries ----

  Read<Artifact> artifact(const Value& v) {
    // No field is required, so {} is a valid artifact with everything absent.
    Artifact a;
    VARU_TRY_VOID(json::read_record(v, record("Artifact"),
                                        {opt_str("path", a.path), opt_str("sha1", a.sha1), opt_u64("size", a.size),
                                         opt_str("url", a.url)}));
    return a;
  }

  Read<LibraryDownloads> library_downloads(const Value& v) {
    LibraryDownloads d;
    VARU_TRY_VOID(json::read_record(v, record("LibraryDownloads"),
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
    VARU_TRY_VOID(json::read_record(v, record("Extract"),
                                        {{"exclude", [&](const Value& x) {
                                            // A missing list stays empty, but the value goes
                                            // through into, so null isn't taken as absent here.
                                            return into(e.exclude, x, [this](const Value& y) {
                                              return list<std::string>(y, [this](const Value& z) { return str(z); });
                                            });
                                          }}}));
    return e;
  }

  // The name is the one required field. The optionals keep an absent member apart from an empty
  // one: "rules":[] gives an empty list and a missing key gives none.
  Read<Library> library(const Value& v) {
    Library l;
    VARU_TRY_VOID(json::read_record(v, record("Library"),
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
    // The members are walked by hand because a mismatch here must end in nullopt and not in an
    // error. Other keys in the object are ignored.
    auto members = v.object();
    if (!members) return std::nullopt;
    RuledArgument out;
    // The flags catch repeated keys. They also tell a missing value from an empty one, since
    // out.value starts as an empty string and can't show the difference itself.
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
        // The type is tested before the value is unwrapped, so another type leads to nullopt and
        // not to the dereference of a failed result.
        if (x.is_string()) {
          out.value = *x.string();
        } else if (x.is_array()) {
          std::vector<std::string> texts;
          auto elements = x.array();
          for (const Value& e : *elements) {
            // One element that isn't a string rejects the whole argument: ["-a", 1] is not
            // shortened to ["-a"].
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
    // Only the value is needed. {"value":"-a"} gives a ruled argument with no rules, which applies
    // since an empty list allows, while {"rules":[]} is turned down.
    if (!have_value) return std::nullopt;
    return out;
  }

  // Tried from the narrowest form to the widest: "-a" stays text, {"value":"-a"} becomes a ruled
  // argument, and 7 or {"rules":[]} ends up opaque. Only a failure to capture the raw JSON is an
  // error.
  Read<Argument> argument(const Value& v) {
    if (v.is_string()) return Argument(*v.string());
    if (v.is_object())
      if (auto r = ruled(v)) return Argument(std::move(*r));
    auto text = read_json_text(v);
    if (!text) return std::unexpected(std::move(text).error());
    return Argument(OpaqueArgument{std::move(*text)});
  }

  Read<std::vector<Argument>> argument_list(const Value& v) {
    return list<Argument>(v, [this](const Value& x) { return argument(x); });
  }

  // Missing game or jvm lists become empty ones. The default-user-jvm list stays optional, so
  // callers can tell a list that wasn't given from an empty one.
  Read<Arguments> arguments(const Value& v) {
    Arguments a;
    VARU_TRY_VOID(json::read_record(v, record("Arguments"),
        {{"game", [&](const Value& x) { return into(a.game, x, [this](const Value& y) { return argument_list(y); }); }},
         {"jvm", [&](const Value& x) { return into(a.jvm, x, [this](const Value& y) { return argument_list(y); }); }},
         {"default-user-jvm", [&](const Value& x) {
            return optional_into(a.default_user_jvm, x, [this](const Value& y) { return argument_list(y); });
          }}}));
    return a;
  }

  Read<LogConfigFile> log_config_file(const Value& v) {
    LogConfigFile f;
    VARU_TRY_VOID(json::read_record(v, record("LogConfigFile"),
                                        {req_str("id", f.id), req_str("sha1", f.sha1), u64_or_zero("size", f.size),
                                         req_str("url", f.url)}));
    return f;
  }

  // The nested file record has required keys of its own, so a fault inside it fails the whole
  // entry.
  Read<LoggingEntry> logging_entry(const Value& v) {
    LoggingEntry e;
    VARU_TRY_VOID(json::read_record(v, record("LoggingEntry"),
        {req_str("argument", e.argument),
         {"file", [&](const Value& x) { return into(e.file, x, [this](const Value& y) { return log_config_file(y); }); }, true},
         opt_str("type", e.type)}));
    return e;
  }

  Read<Logging> logging(const Value& v) {
    Logging l;
    VARU_TRY_VOID(json::read_record(v, record("Logging"),
                                        {{"client", [&](const Value& x) {
                                            // Null means no client logging, but an entry that is
                                            // present must read in full.
                                            return optional_into(l.client, x, [this](const Value& y) { return logging_entry(y); });
                                          }}}));
    return l;
  }

  // The two sizes differ: a missing size becomes 0, while a missing or null totalSize stays
  // absent.
  Read<AssetIndexRef> asset_index_ref(const Value& v) {
    AssetIndexRef r;
    VARU_TRY_VOID(json::read_record(v, record("AssetIndexRef"),
                                        {req_str("id", r.id), req_str("sha1", r.sha1), u64_or_zero("size", r.size),
                                         opt_u64("totalSize", r.total_size), req_str("url", r.url)}));
    return r;
  }

  // A missing majorVersion keeps the 0 that stands for not given. Null isn't accepted as a way to
  // leave it out, unlike for component.
  Read<JavaVersionRef> java_version_ref(const Value& v) {
    JavaVersionRef j;
    VARU_TRY_VOID(json::read_record(v, record("JavaVersionRef"),
        {opt_str("component", j.component),
         {"majorVersion", [&](const Value& x) { return into(j.major_version, x, [this](const Value& y) { return u32(y); }); }}}));
    return j;
  }

  Read<Downloads> downloads(const Value& v) {
    Downloads d;
    VARU_TRY_VOID(json::read_record(v, record("Downloads"),
                                        {{"client", [&](const Value& x) {
                                            return optional_into(d.client, x, [this](const Value& y) { return artifact(y); });
                                          }}}));
    return d;
  }

  // Only id must be present, since loader profiles and joined copies use the same model. A missing
  // libraries key gives an empty list, so a caller can't tell it from "libraries":[]. The argument
  // list and the older single text are read independently, and a document may carry both.
  Read<VersionJson> version(const Value& v) {
    VersionJson d;
    VARU_TRY_VOID(json::read_record(v, record("VersionJson"),
        {req_str("id", d.id), opt_str("inheritsFrom", d.inherits_from), opt_str("type", d.type),
         opt_str("mainClass", d.main_class), opt_str("releaseTime", d.release_time), opt_str("time", d.time),
         {"libraries", [&](const Value& x) { return into(d.libraries, x, [this](const Value& y) { return libraries(y); }); }},
         {"arguments", [&](const Value& x) { return optional_into(d.arguments, x, [this](const Value& y) { return arguments(y); }); }},
         opt_str("minecraftArguments", d.minecraft_arguments),
         {"assetIndex", [&](const Value& x) { return optional_into(d.asset_index, x, [this](const Value& y) { return asset_index_ref(y); }); }},
         opt_str("assets", d.assets),
         {"downloads", [&](const Value& x) { return optional_into(d.downloads, x, [this](const Value& y) { return downloads(y); }); }},
         {"javaVersion", [&](const Value& x) { return optional_into(d.java_version, x, [this](const Value& y) { return java_version_ref(y); }); }},
         {"logging", [&](const Value& x) { return optional_into(d.logging, x, [this](const Value& y) { return logging(y); }); }},
         {"complianceLevel", [&](const Value& x) { return optional_into(d.compliance_level, x, [this](const Value& y) { return u32(y); }); }},
         opt_str("jar", d.jar)}));
    return d;
  }
};

}  // namespace

// The public readers name the bad member in their error text.

core::Result<VersionJson> parse_version_json(std::string_view text, std::string_view context) {
  // The path is complete once version() returns, so located() runs here and not in the nested
  // readers. The context is handed to read_document to go with a failure.
  return json::read_document(text, context, [](const Value& v) { return json::located(Reader().version(v)); });
}

Read<VersionJson> version_json_from_value(const nlohmann::ordered_json& value) {
  // The document must stay alive while the Reader walks it, because root() is a view into it. The
  // result holds its own strings and can outlive it.
  auto doc = json::Document::from_json(value);
  return json::located(Reader().version(doc.root()));
}

// Expects the whole array: a single library object fails at the array check.
Read<std::vector<Library>> library_from_value(const nlohmann::ordered_json& value) {
  auto doc = json::Document::from_json(value);
  return json::located(Reader().libraries(doc.root()));
}

// Elements of an odd shape come back as opaque arguments, so success doesn't mean that every
// element will yield text at launch.
Read<std::vector<Argument>> arguments_from_value(const nlohmann::ordered_json& value) {
  auto doc = json::Document::from_json(value);
  return json::located(Reader().argument_list(doc.root()));
}

// For callers that already hold a view: no document is built here, so keeping the underlying one
// alive during the call is up to them.
Read<VersionJson> read_version_json(const Value& v) { return json::located(Reader().version(v)); }
Read<std::vector<Library>> read_libraries(const Value& v) { return json::located(Reader().libraries(v)); }

}  // namespace varu::game
