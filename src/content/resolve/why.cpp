/*
 * Turns a reason, held as a variant of kinds, into an English sentence, a short code and a JSON
 * object. The sentence and the JSON each visit the variant with one handler per kind, so a new
 * kind doesn't compile until both handle it, while the code comes from a table indexed by the
 * variant's position. The two clash kinds share their helpers and differ in the verb and the code.
 * A reason can hold another one through WhyBox, and both renderers then call themselves on it. The
 * list helpers at the end use deep equality to keep repeats out.
 */
#include "content/resolve/why.h"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json/mod_reference.h"
#include "core/overload.h"
#include "game/loaders/loader_kind.h"

namespace varu::content {

namespace {

using game::loader_display_name;

// The form of `needs` in "(it needs {})": a bare "newer than" or "older
// than" reads as "a version newer than".
std::string needed_form(const Need& n) {
  // With version 2.0 this gives "a version newer than 2.0", which can stand alone after "it
  // needs"; the other needs are worded by need_text.
  if (const auto* v = std::get_if<need::Above>(&n)) return "a version newer than " + v->version;
  if (const auto* v = std::get_if<need::Below>(&n)) return "a version older than " + v->version;
  return need_text(n);
}

// `needs` takes precedence: when it is set, the sentence leaves `refused` out, although the JSON
// still carries both. With neither set, the result is just "A won't run with B.". `module` is
// likewise mentioned only together with a set `needs`.
std::string clash_text(const Clash& c, std::string_view verb) {
  const std::string mod = party_text(c.mod);
  const std::string other = party_text(c.other);
  if (need_is_any(c.needs)) {
    if (need_is_any(c.refused)) return fmt::format("{} {} {}.", mod, verb, other);
    return fmt::format("{} {} {} {}.", mod, verb, other, need_text(c.refused));
  }
  if (!c.module) return fmt::format("{} {} {} (it needs {}).", mod, verb, other, needed_form(c.needs));
  // The module name comes first here, so the bare form of need_text reads correctly after it and
  // needed_form isn't used.
  return fmt::format("{} {} {} (it needs {} {}).", mod, verb, other, *c.module, need_text(c.needs));
}

// Leaves out a field whose need is `Any`.
void put_need(nlohmann::ordered_json& j, const char* key, const Need& n) {
  // Single-version needs become an object with "op" and "version". A list of alternatives has "op"
  // set to "written" and its entries under "any", so a reader must look at "op" before expecting a
  // version.
  std::visit(core::Overload{
                 [&](const need::AtLeast& v) { j[key] = {{"op", "atLeast"}, {"version", v.version}}; },
                 [&](const need::Above& v) { j[key] = {{"op", "above"}, {"version", v.version}}; },
                 [&](const need::AtMost& v) { j[key] = {{"op", "atMost"}, {"version", v.version}}; },
                 [&](const need::Below& v) { j[key] = {{"op", "below"}, {"version", v.version}}; },
                 [&](const need::Exactly& v) { j[key] = {{"op", "exactly"}, {"version", v.version}}; },
                 [&](const need::AnyOf& v) { j[key] = {{"op", "written"}, {"any", v.entries}}; },
                 [](const need::Any&) {},
             },
             n);
}

// An absent value leaves the key out instead of writing null.
void put_text(nlohmann::ordered_json& j, const char* key, const std::optional<std::string>& t) {
  if (t) j[key] = *t;
}

// The calls fix the order of the fields, since ordered_json keeps insertion order.
void clash_json(nlohmann::ordered_json& j, const Clash& c) {
  core::json::serialize_name_version(j, "mod", c.mod);
  core::json::serialize_name_version(j, "other", c.other);
  put_need(j, "needs", c.needs);
  put_text(j, "module", c.module);
  put_need(j, "refused", c.refused);
}

// The JSON carries loader_name, while the sentences use loader_display_name, so a change to the
// display wording doesn't alter the JSON.
std::string loader_json(game::Loader l) { return std::string(game::loader_name(l)); }

}  // namespace

// The members are defined here because Why is still incomplete where the header declares WhyBox,
// and make_unique needs the full type.
WhyBox::WhyBox(Why why) : ptr_(std::make_unique<Why>(std::move(why))) {}
// Copies the nested reason itself, so two boxes never share one. `other` must hold a reason; a box
// that was moved from has a null pointer.
WhyBox::WhyBox(const WhyBox& other) : ptr_(std::make_unique<Why>(*other.ptr_)) {}
WhyBox& WhyBox::operator=(const WhyBox& other) {
  // The copy is built before the old reason is released, so if copying throws, this box keeps what
  // it had.
  if (this != &other) ptr_ = std::make_unique<Why>(*other.ptr_);
  return *this;
}
// Defaulted here and not in the header, because unique_ptr can delete a Why only where the type is
// complete.
WhyBox::~WhyBox() = default;
// Compares the reasons, not the pointers. The defaulted equality of NeedsUnfit relies on this to
// treat two separately built reasons as equal.
bool WhyBox::operator==(const WhyBox& other) const { return *ptr_ == *other.ptr_; }

std::string party_text(const Party& p) { return p.version ? p.name + " " + *p.version : p.name; }

std::string why_text(const Why& w) {
  return std::visit(
      core::Overload{
          [](const why::Breaks& v) { return clash_text(v.clash, "won't run with"); },
          [](const why::Conflicts& v) { return clash_text(v.clash, "doesn't work well with"); },
          [](const why::Needs& v) {
            // The leading space belongs to the range, so an unrestricted need leaves no double
            // space or gap before the comma: "A needs lib, which isn't installed."
            const std::string range = need_is_any(v.range) ? std::string() : " " + need_text(v.range);
            if (!v.found) return fmt::format("{} needs {}{}, which isn't installed.", party_text(v.mod), v.dependency, range);
            // `found` is what is there instead: with "1.0" the sentence ends in ", not 1.0.".
            return fmt::format("{} needs {}{}, not {}.", party_text(v.mod), v.dependency, range, *v.found);
          },
          [](const why::NeedsTurnedOff& v) {
            return fmt::format("{} needs {}, which is turned off.", party_text(v.mod), v.dependency);
          },
          [](const why::NeedsUnavailable& v) {
            return fmt::format("{} needs {}, which has no version for Minecraft {} with {} yet.", party_text(v.mod),
                               v.dependency, v.minecraft, loader_display_name(v.loader));
          },
          [](const why::NeedsUnfit& v) {
            if (!v.because)
              return fmt::format("{} needs {}, which won't run with your other mods.", party_text(v.mod), v.dependency);
            // The first star opens the optional, the second the box. The nested sentence brings
            // its own full stop, so this format string adds none.
            return fmt::format("{} needs {}, which won't run with your other mods: {}", party_text(v.mod), v.dependency,
                               why_text(**v.because));
          },
          [](const why::Incompatible& v) {
            return fmt::format("Modrinth lists {} as incompatible with {}.", party_text(v.mod), party_text(v.other));
          },
          [](const why::Duplicate& v) { return fmt::format("{} is already installed ({}).", party_text(v.mod), v.other); },
          [](const why::SameMod& v) {
            return fmt::format("{} and {} are the same mod ({}): keep one.", v.mod, v.other, v.id);
          },
          [](const why::PackDropped& v) {
            return fmt::format("{} needs {}, which this version of the modpack no longer has.", party_text(v.mod),
                               v.dependency);
          },
          [](const why::NoVersion& v) {
            // Without a mod name the sentence speaks of versions in general and starts with "No
            // version for Minecraft".
            if (v.mod)
              return fmt::format("{} has no version for Minecraft {} with {} yet.", *v.mod, v.minecraft,
                                 loader_display_name(v.loader));
            return fmt::format("No version for Minecraft {} with {} yet.", v.minecraft, loader_display_name(v.loader));
          },
          [](const why::NoRelease& v) {
            return fmt::format("No release for Minecraft {} with {} yet.", v.minecraft, loader_display_name(v.loader));
          },
          [](const why::DoesntFit&) { return std::string("It doesn't fit the rest of your mods."); },
          [](const why::NoLoader& v) { return fmt::format("Minecraft {} without a loader doesn't run mods.", v.minecraft); },
          [](const why::NotMadeFor& v) { return fmt::format("It isn't made for {}.", loader_display_name(v.loader)); },
      },
      w.value);
}

std::string_view why_code(const Why& w) {
  // The order must match the alternatives of Why::Value: index 2 is Needs and gives "needs". The
  // table is static and views string literals, so the returned view stays valid after the call.
  static constexpr std::string_view kCodes[] = {
      "breaks",       "conflicts", "needs",       "needsTurnedOff", "needsUnavailable",
      "needsUnfit",   "incompatible", "duplicate", "sameMod",       "packDropped",
      "noVersion",    "noRelease", "doesntFit",   "noLoader",       "notMadeFor"};
  // Checks the count alone. Two swapped entries would still compile and give both kinds the wrong
  // code.
  static_assert(std::size(kCodes) == std::variant_size_v<Why::Value>);
  return kCodes[w.value.index()];
}

// "code" is written first, and the handler then adds its kind's fields to the same object. A kind
// without fields, such as DoesntFit, stays at {"code": "doesntFit"}.
nlohmann::ordered_json why_json(const Why& w) {
  nlohmann::ordered_json j = {{"code", why_code(w)}};
  std::visit(core::Overload{
                 [&](const why::Breaks& v) { clash_json(j, v.clash); },
                 [&](const why::Conflicts& v) { clash_json(j, v.clash); },
                 [&](const why::Needs& v) {
                   core::json::serialize_name_version(j, "mod", v.mod);
                   j["dependency"] = v.dependency;
                   // "range" is missing when any version would do, and "found" when nothing was
                   // found, so readers must accept either key being absent.
                   put_need(j, "range", v.range);
                   put_text(j, "found", v.found);
                 },
                 [&](const why::NeedsTurnedOff& v) {
                   core::json::serialize_name_version(j, "mod", v.mod);
                   j["dependency"] = v.dependency;
                 },
                 [&](const why::NeedsUnavailable& v) {
                   core::json::serialize_name_version(j, "mod", v.mod);
                   j["dependency"] = v.dependency;
                   j["minecraft"] = v.minecraft;
                   j["loader"] = loader_json(v.loader);
                 },
                 [&](const why::NeedsUnfit& v) {
                   core::json::serialize_name_version(j, "mod", v.mod);
                   j["dependency"] = v.dependency;
                   // The nested reason is a full object with its own "code", and nesting may go
                   // deeper. Without a cause the key is left out.
                   if (v.because) j["because"] = why_json(**v.because);
                 },
                 [&](const why::Incompatible& v) {
                   core::json::serialize_name_version(j, "mod", v.mod);
                   core::json::serialize_name_version(j, "other", v.other);
                 },
                 [&](const why::Duplicate& v) {
                   core::json::serialize_name_version(j, "mod", v.mod);
                   j["other"] = v.other;
                 },
                 [&](const why::SameMod& v) {
                   // Both names are plain strings in this kind, not a Party, so they are assigned
                   // directly.
                   j["mod"] = v.mod;
                   j["other"] = v.other;
                   j["id"] = v.id;
                 },
                 [&](const why::PackDropped& v) {
                   core::json::serialize_name_version(j, "mod", v.mod);
                   j["dependency"] = v.dependency;
                 },
                 [&](const why::NoVersion& v) {
                   // Here "mod" is an optional plain string and is left out when the reason names
                   // no mod.
                   put_text(j, "mod", v.mod);
                   j["minecraft"] = v.minecraft;
                   j["loader"] = loader_json(v.loader);
                 },
                 [&](const why::NoRelease& v) {
                   j["minecraft"] = v.minecraft;
                   j["loader"] = loader_json(v.loader);
                 },
                 [](const why::DoesntFit&) {},
                 [&](const why::NoLoader& v) { j["minecraft"] = v.minecraft; },
                 [&](const why::NotMadeFor& v) { j["loader"] = loader_json(v.loader); },
             },
             w.value);
  return j;
}

// Equality covers the kind and all its fields, so the same need with a different found version
// counts as another reason. The scan is linear.
bool why_list_contains(const std::vector<Why>& list, const Why& w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The first of several equal reasons keeps its place, and the list stays in the order of adding.
// `w` is compared before it is moved from; a rejected one is dropped.
bool why_list_add(std::vector<Why>& list, Why w) {
  if (why_list_contains(list, w)) return false;
  list.push_back(std::move(w));
  return true;
}

}  // namespace varu::content
