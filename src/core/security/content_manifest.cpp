/*
 * Reads a content manifest from JSON text in two stages: read_raw_document settles the JSON shape,
 * then parse_content_manifest judges the values and builds the result. Bad JSON, an unknown
 * format, the wrong channel or a bad period returns an error text and no manifest. A pack that is
 * no object, a refused or repeated mod, or a boostOverlaps that is no list only adds to problems,
 * and the rest is kept. Signatures play no part here.
 */
#include "core/security/content_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/security/date_order.h"
#include "core/security/json_values.h"

namespace varu::core::security {
namespace {

// Holds values whose JSON types fit but whose meaning is still unchecked: channel may be any
// string here and the dates are plain text.
struct RawDocument {
  std::uint32_t format = 0;
  std::string channel;
  std::uint64_t sequence = 0;
  std::string issued;
  std::string expires;
  nlohmann::ordered_json packs = nlohmann::ordered_json::object();  // the ones that are objects
  std::vector<std::string> bad_packs;                                // ids of the others
  std::optional<nlohmann::ordered_json> boost_overlaps;              // when a list
  bool boost_not_list = false;                                       // given, neither list nor null
  std::vector<json::Document> mods;  // each sorted
};

json::Read<RawDocument> read_raw_document(const json::Value& v) {
  RawDocument d;
  const auto packs = [&](const json::Value& f) -> json::ReadStatus {
    VARU_TRY(f.object());  // the type error names a map
    // A repeated pack id keeps its last value; ids are then walked in byte order.
    const json::Document sorted = json::Document::sorted(f);
    for (const json::Member m : VARU_TRY(sorted.root().members())) {
      const json::Value pack = m.value();
      // A pack of the wrong type is only noted by id, but a failure while converting an object
      // ends the whole read.
      if (pack.is_object())
        d.packs[std::string(m.key)] = VARU_TRY(pack.to_json(json::Duplicates::LastWins));
      else
        d.bad_packs.emplace_back(m.key);
    }
    return {};
  };
  const auto boost = [&](const json::Value& f) -> json::ReadStatus {
    // Three outcomes: a list is kept, null sets nothing and so raises no problem later, and
    // anything else sets only the flag.
    if (f.is_array())
      d.boost_overlaps = VARU_TRY(f.to_json(json::Duplicates::LastWins));
    else if (!f.is_null())
      d.boost_not_list = true;
    return {};
  };
  const auto mods = [&](const json::Value& f) -> json::ReadStatus {
    d.mods = VARU_TRY(array_documents(f));
    return {};
  };
  VARU_TRY_VOID(json::read_record(v, {.name = "RawDocument"},
                                  {json::required("format", d.format), json::required("channel", d.channel),
                                   json::required("sequence", d.sequence), json::required("issued", d.issued),
                                   json::required("expires", d.expires), json::custom("packs", packs),
                                   json::custom("boostOverlaps", boost), json::custom("mods", mods)}));
  return d;
}

}  // namespace

TextResult<ContentManifest> parse_content_manifest(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(fmt::format("malformed content manifest: {}", doc.error().text()));
  auto raw = read_raw_document(doc->root());
  if (!raw) return std::unexpected(fmt::format("malformed content manifest: {}", raw.error().text()));

  if (raw->format != 1) return std::unexpected(fmt::format("content manifest format {} (this launcher reads {})", raw->format, 1));
  ManifestChannel channel;
  if (raw->channel == "production")
    channel = ManifestChannel::Production;
  else if (raw->channel == "staging")
    channel = ManifestChannel::Staging;
  else
    return std::unexpected(fmt::format("unknown channel \"{}\"", raw->channel));
  // Staging is a known name that is still refused, so its message differs from the one for an
  // unknown channel.
  if (channel != ManifestChannel::Production)
    return std::unexpected(fmt::format("a {} manifest, where this launcher reads {}", raw->channel, "production"));
  auto period = document_period(raw->issued, raw->expires, "the content manifest expires before it was issued");
  if (!period) return std::unexpected(std::move(period).error());

  ContentManifest m;
  m.sequence = raw->sequence;
  m.channel = channel;
  m.issued = period->issued;
  m.expires = period->expires;

  // Takes the packs out of raw, so raw->packs can't be relied on after this.
  m.packs = std::make_shared<const nlohmann::ordered_json>(std::move(raw->packs));
  for (const std::string& id : raw->bad_packs) m.problems.push_back({"not an object", fmt::format("pack {}", id)});

  if (raw->boost_overlaps)
    m.boost_overlaps = std::make_shared<const nlohmann::ordered_json>(std::move(*raw->boost_overlaps));
  else if (raw->boost_not_list)
    m.problems.push_back({"not a list", std::string("boostOverlaps")});

  for (const auto& element : raw->mods) {
    // Read from the raw element before the mod is judged, so that a refused mod can still be named
    // in problems.
    const std::optional<std::string> pre_id = json::string_member(element.root(), "id");
    auto mod = read_manifest_mod(element.root(), m.problems);
    if (!mod) {
      m.problems.push_back({std::move(mod).error(), pre_id});
    } else if (std::any_of(m.mods.begin(), m.mods.end(), [&](const ManifestMod& k) { return k.id == mod->id; })) {
      // The first accepted mod keeps the id. Only accepted mods are compared, so a refused element
      // doesn't block a later good one with the same id.
      m.problems.push_back({"a second mod with this id", pre_id});
    } else {
      m.mods.push_back(std::move(*mod));
    }
  }
  return m;
}

}  // namespace varu::core::security
