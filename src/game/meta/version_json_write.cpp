/*
 * Turns version records into compact JSON by appending straight to a string, without building a
 * JSON tree first. One function per record type calls a small output class that handles quoting,
 * commas and nesting, and the order of those calls is the key order of the result. Invalid text is
 * only noted while writing goes on, so the entry points check the status at the end and hand out
 * the text just when it is clear. The sub-record writers share that path and append to the
 * caller's string after the check.
 */
#include "game/meta/version_json_write.h"

#include <fmt/format.h>

#include "core/util/utf8.h"

namespace varu::game {
namespace {

// Appends JSON output; the first invalid text marks the writer failed.
class Out {
 public:
  explicit Out(std::string& buffer) : b_(buffer) {}

  // Writes one quoted string. Valid multi-byte sequences are copied whole, with len stepping over
  // them; quotes, backslashes and bytes below 0x20 are escaped. On invalid UTF-8 it returns
  // without the closing quote, so the buffer is no longer valid JSON and must not be used unless
  // status() succeeds.
  void text(std::string_view s) {
    b_ += '"';
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      std::size_t len = 1;
      if (c >= 0x80) {
        core::Utf8Step step = core::utf8_decode_at(s, i);
        len = step.length;
        if (!step.ok) {
          if (!error_) error_ = "invalid UTF-8 byte in a text";
          return;
        }
        b_.append(s.substr(i, len));
      } else if (c == '"') {
        b_ += "\\\"";
      } else if (c == '\\') {
        b_ += "\\\\";
      } else if (c < 0x20) {
        switch (c) {
          case '\b': b_ += "\\b"; break;
          case '\f': b_ += "\\f"; break;
          case '\n': b_ += "\\n"; break;
          case '\r': b_ += "\\r"; break;
          case '\t': b_ += "\\t"; break;
          default: b_ += fmt::format("\\u{:04x}", c);
        }
      } else {
        b_ += static_cast<char>(c);
      }
      i += len;
    }
    b_ += '"';
  }
  // Adds the text with no quoting or check, so the caller must pass a complete JSON value.
  void raw(std::string_view s) { b_.append(s); }
  void number(std::uint64_t n) { b_ += std::to_string(n); }

  // Object members: a comma before every member but the first.
  void open() {
    b_ += '{';
    // Each open object has its own flag on this stack. Closing an inner object brings back the
    // outer one's flag, already false because a key came before the inner object, so the next
    // outer key gets its comma. Calls to open and close must pair up, and key needs an open
    // object.
    first_.push_back(true);
  }
  void key(std::string_view k) {
    if (!first_.back()) b_ += ',';
    first_.back() = false;
    text(k);
    b_ += ':';
  }
  void close() {
    b_ += '}';
    first_.pop_back();
  }

  core::Status status() const {
    if (error_) return core::fail(core::CoreError::json("version", *error_));
    return {};
  }

  // Commas depend on the index and not on first_, so arrays need no stack entry; objects inside
  // the elements push and pop their own.
  template <class T, class F>
  void array(const std::vector<T>& items, F&& element) {
    b_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) b_ += ',';
      element(items[i]);
    }
    b_ += ']';
  }

  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    if (v) {
      key(k);
      text(*v);
    }
  }
  void opt_number(std::string_view k, const std::optional<std::uint64_t>& v) {
    if (v) {
      key(k);
      number(*v);
    }
  }

 private:
  std::string& b_;
  std::vector<bool> first_;
  std::optional<std::string> error_;
};

void artifact(Out& o, const Artifact& a) {
  o.open();
  o.opt_text("path", a.path);
  o.opt_text("sha1", a.sha1);
  o.opt_number("size", a.size);
  o.opt_text("url", a.url);
  o.close();
}

void rule(Out& o, const Rule& r) {
  o.open();
  o.key("action");
  // Any action besides these two is written as "other", so a document's own spelling such as
  // "Allow" is not reproduced.
  o.text(r.action == RuleAction::allow ? "allow" : r.action == RuleAction::disallow ? "disallow" : "other");
  if (r.os) {
    o.key("os");
    o.open();
    o.opt_text("name", r.os->name);
    o.opt_text("arch", r.os->arch);
    o.opt_text("version", r.os->version);
    if (r.os->version_range) {
      o.key("versionRange");
      o.open();
      o.opt_text("min", r.os->version_range->min);
      o.opt_text("max", r.os->version_range->max);
      o.close();
    }
    o.close();
  }
  if (r.features) {
    o.key("features");
    o.open();
    for (const auto& [name, value] : *r.features) {
      o.key(name);
      // The feature value is already JSON text, so it goes in unquoted; text() would turn it into
      // a string.
      o.raw(value.text());
    }
    o.close();
  }
  o.close();
}

void argument(Out& o, const Argument& a) {
  if (auto* plain = std::get_if<std::string>(&a)) {
    o.text(*plain);
  } else if (auto* ruled = std::get_if<RuledArgument>(&a)) {
    o.open();
    // Written even when empty, so {"value":"one"} comes out as {"rules":[],"value":"one"}.
    o.key("rules");
    o.array(ruled->rules, [&](const Rule& r) { rule(o, r); });
    o.key("value");
    // A single string and a list of one string are different values of the record, so each keeps
    // its own form.
    if (auto* one = std::get_if<std::string>(&ruled->value))
      o.text(*one);
    else
      o.array(std::get<std::vector<std::string>>(ruled->value), [&](const std::string& s) { o.text(s); });
    o.close();
  } else {
    o.raw(std::get<OpaqueArgument>(a).value.text());
  }
}

void arguments(Out& o, const Arguments& a) {
  auto each = [&](const Argument& x) { argument(o, x); };
  o.open();
  // Both lists appear even when empty, so an empty Arguments gives {"game":[],"jvm":[]}; only the
  // third list depends on being set.
  o.key("game");
  o.array(a.game, each);
  o.key("jvm");
  o.array(a.jvm, each);
  if (a.default_user_jvm) {
    o.key("default-user-jvm");
    o.array(*a.default_user_jvm, each);
  }
  o.close();
}

void asset_index_ref(Out& o, const AssetIndexRef& r) {
  o.open();
  o.key("id");
  o.text(r.id);
  o.key("sha1");
  o.text(r.sha1);
  o.key("size");
  o.number(r.size);
  o.opt_number("totalSize", r.total_size);
  o.key("url");
  o.text(r.url);
  o.close();
}

void downloads(Out& o, const Downloads& d) {
  o.open();
  if (d.client) {
    o.key("client");
    artifact(o, *d.client);
  }
  o.close();
}

void java_version_ref(Out& o, const JavaVersionRef& j) {
  o.open();
  o.opt_text("component", j.component);
  o.key("majorVersion");
  // Written without a condition, so a version of 0 appears as 0 and is not left out.
  o.number(j.major_version);
  o.close();
}

void logging(Out& o, const Logging& l) {
  o.open();
  if (l.client) {
    o.key("client");
    o.open();
    o.key("argument");
    o.text(l.client->argument);
    o.key("file");
    o.open();
    o.key("id");
    o.text(l.client->file.id);
    o.key("sha1");
    o.text(l.client->file.sha1);
    o.key("size");
    o.number(l.client->file.size);
    o.key("url");
    o.text(l.client->file.url);
    o.close();
    o.opt_text("type", l.client->type);
    o.close();
  }
  o.close();
}

void library(Out& o, const Library& l) {
  o.open();
  o.key("name");
  o.text(l.name);
  if (l.downloads) {
    o.key("downloads");
    o.open();
    if (l.downloads->artifact) {
      o.key("artifact");
      artifact(o, *l.downloads->artifact);
    }
    if (l.downloads->classifiers) {
      o.key("classifiers");
      o.open();
      for (const auto& [name, a] : *l.downloads->classifiers) {
        o.key(name);
        artifact(o, a);
      }
      o.close();
    }
    o.close();
  }
  o.opt_text("url", l.url);
  if (l.rules) {
    o.key("rules");
    o.array(*l.rules, [&](const Rule& r) { rule(o, r); });
  }
  if (l.natives) {
    o.key("natives");
    o.open();
    for (const auto& [os, classifier] : *l.natives) {
      o.key(os);
      o.text(classifier);
    }
    o.close();
  }
  if (l.extract) {
    o.key("extract");
    o.open();
    // A present but empty extract becomes {"exclude":[]}, which keeps it apart from an absent one.
    o.key("exclude");
    o.array(l.extract->exclude, [&](const std::string& s) { o.text(s); });
    o.close();
  }
  o.opt_text("sha1", l.sha1);
  o.opt_number("size", l.size);
  o.close();
}

template <class T, class F>
core::Status append_with(std::string& out, const T& record, F&& writer) {
  // The record is built in a separate buffer so that a failure leaves the caller's string
  // untouched. The new writer knows nothing of what `out` already holds, so any comma or key
  // before the record is the caller's task.
  std::string buffer;
  Out o(buffer);
  writer(o, record);
  VARU_TRY_VOID(o.status());
  out += buffer;
  return {};
}

}  // namespace

core::Result<std::string> write_version_json(const VersionJson& v) {
  std::string buffer;
  Out o(buffer);
  o.open();
  o.key("id");
  o.text(v.id);
  o.opt_text("inheritsFrom", v.inherits_from);
  o.opt_text("type", v.type);
  o.opt_text("mainClass", v.main_class);
  o.opt_text("releaseTime", v.release_time);
  o.opt_text("time", v.time);
  // Unlike the optional members around it, this key is written even for an empty list.
  o.key("libraries");
  o.array(v.libraries, [&](const Library& l) { library(o, l); });
  if (v.arguments) {
    o.key("arguments");
    arguments(o, *v.arguments);
  }
  o.opt_text("minecraftArguments", v.minecraft_arguments);
  if (v.asset_index) {
    o.key("assetIndex");
    asset_index_ref(o, *v.asset_index);
  }
  o.opt_text("assets", v.assets);
  if (v.downloads) {
    o.key("downloads");
    downloads(o, *v.downloads);
  }
  if (v.java_version) {
    o.key("javaVersion");
    java_version_ref(o, *v.java_version);
  }
  if (v.logging) {
    o.key("logging");
    logging(o, *v.logging);
  }
  if (v.compliance_level) {
    o.key("complianceLevel");
    o.number(*v.compliance_level);
  }
  o.opt_text("jar", v.jar);
  o.close();
  // Checked once after the last member, which covers the texts written by all the nested calls; on
  // an error the partial buffer is dropped.
  VARU_TRY_VOID(o.status());
  return buffer;
}

core::Status write_arguments(std::string& out, const Arguments& a) { return append_with(out, a, arguments); }
core::Status write_artifact(std::string& out, const Artifact& a) { return append_with(out, a, artifact); }

}  // namespace varu::game
