/*
 * Turns a profile operation into an HTTP request, sends it with the account's token and turns the
 * answer into a wardrobe or a coded error. apply drives this: it sends through send_profile, maps
 * refusals with profile_change_error, updates the account record and returns what
 * wardrobe_from_profile picked. add_player is a separate path that uses no token: name to id, id
 * to session profile, profile to texture URL, then a size-capped download into the skin library.
 * The account store is the shared state, and its cached token must be cleared before a 401 is
 * retried.
 */
#include "auth/profile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/random.h"
#include "auth/skins.h"
#include "auth/text.h"
#include "base/ascii.h"
#include "base/base64.h"
#include "base/hex_digit.h"
#include "core/command_error.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/url_parts.h"

namespace varu::auth::skins {

namespace {

constexpr std::string_view kTarget = "varu_auth::skins";

core::CoreError coded(std::string_view code, std::string_view message, std::optional<std::string> detail = {}) {
  return core::CoreError::area(std::string(code), std::string(message), {}, std::move(detail));
}

// Makes a fresh multipart boundary: "varu-" and the 32 hex digits of 16 random bytes, 37
// characters in all. A failure of the random source goes to the caller.
core::Result<std::string> boundary() {
  std::array<std::uint8_t, 16> b{};
  VARU_TRY_VOID(random_bytes(b));
  // These two lines set the version and variant bits of a random UUID: a byte 0xab at index 6
  // becomes 0x4b, and 0xff at index 8 becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  std::string out = "varu-";
  for (const auto x : b) out += fmt::format("{:02x}", x);
  return out;
}

}  // namespace

// Sends nothing. The upload branch is the one that can return an error, when no boundary can be
// made. A Fetch sets just the URL, so the method stays at the request's default.
core::Result<core::HttpRequest> build_profile_request(const http::Endpoints& endpoints, const ProfileRequest& request,
                                                      std::string_view access_token) {
  const std::string profile = endpoints.minecraft + "/minecraft/profile";
  core::HttpRequest r;
  SecretText bearer(std::string_view("Bearer "));
  bearer.append(access_token);
  r.headers = {{"Authorization", std::string(bearer.view())}, {"Accept", "application/json"}};
  if (std::holds_alternative<request::Fetch>(request)) {
    r.url = profile;
  } else if (const auto* up = std::get_if<request::UploadSkin>(&request)) {
    const std::string b = VARU_TRY(boundary());
    r.method = "POST";
    r.url = profile + "/skins";
    r.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + b});
    std::string& body = r.body;
    body.reserve(up->png.size() + 400);
    body += "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"variant\"\r\n\r\n";
    body += up->slim ? "slim" : "classic";
    body += "\r\n--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n";
    body += "Content-Type: image/png\r\n\r\n";
    body += up->png;
    body += "\r\n--" + b + "--\r\n";
  } else if (std::holds_alternative<request::ResetSkin>(request)) {
    r.method = "DELETE";
    r.url = profile + "/skins/active";
  } else if (const auto* cape = std::get_if<request::SetCape>(&request)) {
    r.method = "PUT";
    r.url = profile + "/capes/active";
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = nlohmann::ordered_json{{"capeId", cape->cape_id}}.dump();
  } else {
    // HideCape is what remains here. A new alternative of ProfileRequest needs its own branch
    // above, or it would be sent as a cape removal.
    r.method = "DELETE";
    r.url = profile + "/capes/active";
  }
  return r;
}

// Expects a reply outside 200 to 299 and gives back an error for whatever status it gets. The
// request matters because the same status means different things: a 404 on a Fetch is a missing
// profile, on a change a plain failure.
core::CoreError profile_change_error(const http::HttpReply& reply, const ProfileRequest& request) {
  const std::string detail = http::with_request_id(reply);
  core::log::warn(kTarget, "profile change failed: {}", detail);
  std::optional<std::string> message;
  // A body that isn't JSON or can't be read leaves message empty, and then the status and the
  // request decide.
  if (reply.json && !reply.body.empty()) {
    auto r = core::json::read_document(reply.body, "error", [](const core::json::Value& v) -> core::json::Read<std::optional<std::string>> {
      std::optional<std::string> m;
      VARU_TRY_VOID(core::json::read_record(v, {.name = "ErrorBody"}, {core::json::field("errorMessage", m)}));
      return m;
    });
    if (r) message = *r;
  }
  const auto failed = [&] { return coded("skin_failed", "Minecraft didn't accept the change. Try again later.", detail); };
  switch (reply.status) {
    case 400:
      if (std::holds_alternative<request::UploadSkin>(request))
        return coded("skin_rejected", "Minecraft refused this skin. It must be a 64\u00d764 or 64\u00d732 PNG.", detail);
      // The refusal is known by its text: a message with "own" anywhere in it counts, in either
      // letter case, so "does not OWN cape" and "the owner said no" both match.
      if (std::holds_alternative<request::SetCape>(request) && message && !message->empty() &&
          base::lower_ascii(*message).find("own") != std::string::npos)
        return coded("cape_not_owned", "This account doesn't own that cape.", detail);
      return failed();
    case 401:
      return coded("skin_signed_out", "Minecraft refused this account's sign-in. Sign in again, then try once more.",
                   detail);
    case 404:
      if (std::holds_alternative<request::Fetch>(request))
        return coded("skin_no_profile",
                     "This account has no Minecraft: Java Edition profile yet. Finish setting it up first.", detail);
      return failed();
    case 429:
      return coded("skin_rate_limited",
                   "Minecraft got too many changes from this account. Wait a few minutes, then try again.", detail);
    default:
      if (reply.status >= 500) return core::CoreError::network(reply.url, reply.status);
      return failed();
  }
}

// Checks the answers of both the name lookup and the session profile. Exactly 200 passes; another
// success such as 201 counts as a network error, and a 204 means that the player doesn't exist.
core::Status lookup_error(const http::HttpReply& reply) {
  if (reply.status == 200) return {};
  if (reply.status == 204 || reply.status == 404)
    return core::fail(coded("skin_player_not_found", "No Minecraft player has that name."));
  if (reply.status == 429)
    return core::fail(coded("skin_lookup_busy", "Too many lookups for now. Wait a minute, then try again."));
  return core::fail(core::CoreError::network(reply.url, reply.status));
}

namespace {

Wardrobe wardrobe_from_profile(const minecraft::Profile& profile) {
  Wardrobe w;
  for (const auto& s : profile.skins) {
    // The first active skin wins, and with none active w.skin stays empty. A skin without a
    // variant counts as classic.
    if (!minecraft::is_active(s.state)) continue;
    w.skin = SkinInfo{texture_url(s.url), s.variant && is_slim(*s.variant) ? "slim" : "classic"};
    break;
  }
  for (const auto& c : profile.capes)
    w.capes.push_back(WardrobeCape{c.id, c.alias.value_or(""), texture_url(c.url), minecraft::is_active(c.state)});
  return w;
}

}  // namespace

// ordered_json keeps the keys in the order they are added here, which the tests compare as text.
// Without a skin the key is still there with null, and without capes the list is [].
nlohmann::ordered_json serialize_wardrobe(const Wardrobe& w) {
  nlohmann::ordered_json j;
  j["skin"] = w.skin ? nlohmann::ordered_json{{"url", w.skin->url}, {"variant", w.skin->variant}}
                     : nlohmann::ordered_json(nullptr);
  auto capes = nlohmann::ordered_json::array();
  for (const auto& c : w.capes) capes.push_back({{"id", c.id}, {"alias", c.alias}, {"url", c.url}, {"active", c.active}});
  j["capes"] = std::move(capes);
  return j;
}

namespace {

// Sends one profile request with fresh credentials.
core::Result<http::HttpReply> send_profile(accounts::Accounts& store, const std::string& id, const ProfileRequest& request) {
  // Credentials are asked for on every send, so the second call in apply sees the cache entry it
  // has just reset.
  auto session = VARU_TRY(accounts::ensure_fresh(store, id, 600));
  auto built = VARU_TRY(build_profile_request(store.settings().endpoints, request, session.access_token.view()));
  return http::send(store.http(), std::move(built));
}

}  // namespace

// Local checks come first, so an unknown or offline account costs no request. The wardrobe
// returned comes from the same profile that updates the record.
core::Result<Wardrobe> apply(accounts::Accounts& store, const std::string& account_id, const ProfileRequest& request) {
  auto record = accounts::find_account(store, account_id);
  if (!record) return core::fail(core::CoreError::not_found("This account"));
  if (record->kind != AccountKind::Microsoft)
    return core::fail(coded("skin_offline_account", "Offline accounts can't change skins or capes."));
  auto reply = VARU_TRY(send_profile(store, account_id, request));
  if (reply.status == 401) {
    // The cached game token was refused: drop it and try once more.
    store.with_cache([&](std::map<std::string, Secrets>& c) {
      // Only the game token goes; the rest of the entry stays for the renewal. The entry may be
      // missing, hence the find.
      if (auto it = c.find(account_id); it != c.end()) it->second.minecraft.reset();
    });
    reply = VARU_TRY(send_profile(store, account_id, request));
  }
  if (reply.status < 200 || reply.status >= 300) return core::fail(profile_change_error(reply, request));
  auto profile = minecraft::parse_profile(reply.body, reply.url);
  if (!profile) {
    if (std::holds_alternative<request::Fetch>(request)) return core::fail(std::move(profile).error());
    // The change went through; its answer held no profile, so read it.
    const ProfileRequest read = request::Fetch{};
    // Errors are judged against the read and not the change, so a 404 here gives skin_no_profile.
    // They are returned although the change itself was accepted.
    auto again = VARU_TRY(send_profile(store, account_id, read));
    if (again.status < 200 || again.status >= 300) return core::fail(profile_change_error(again, read));
    profile = minecraft::parse_profile(again.body, again.url);
    if (!profile) return core::fail(std::move(profile).error());
  }
  // Gives true if the record really changed, so an unchanged profile causes no file write and no
  // publish.
  const bool changed = store.with_file([&](AccountsFile& f) {
    for (auto& r : f.accounts) {
      if (r.id != account_id) continue;
      // A profile with another id must not overwrite this record; the letter case of the hex
      // digits makes no difference.
      if (!base::equal_ignoring_ascii_case(profile->id, r.id)) return false;
      const AccountRecord before = r;
      minecraft::profile_skin(r, *profile);
      return !(r == before);
    }
    return false;
  });
  if (changed) {
    // A failed save is logged and not returned: the record in memory is already updated and
    // Minecraft has accepted the request, so publish still runs.
    if (auto saved = accounts::save_file(store); !saved)
      core::log::warn(kTarget, "couldn't save accounts.json: {}", core::error_detail(saved.error()).value_or(""));
    accounts::publish(store);
  }
  return wardrobe_from_profile(*profile);
}

namespace {

struct TextureRef {
  std::string url;
  std::optional<std::string> model;
};

// Has three outcomes: an error for unreadable JSON, an empty optional when there is no SKIN entry,
// and otherwise its URL and model. {"textures":{"SKIN":{"url":"u"}}} gives url "u" and no model.
core::Result<std::optional<TextureRef>> read_textures(std::string_view decoded) {
  return core::json::read_document(decoded, "textures", [](const core::json::Value& v) -> core::json::Read<std::optional<TextureRef>> {
    std::optional<TextureRef> skin;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "TexturesValue"},
        {core::json::custom("textures", [&skin](const core::json::Value& map) -> core::json::ReadStatus {
          return core::json::read_record(
              map, {.name = "TexturesMap"},
              {core::json::custom("SKIN", [&skin](const core::json::Value& ref) -> core::json::ReadStatus {
                TextureRef t;
                VARU_TRY_VOID(core::json::read_record(
                    ref, {.name = "TextureRef"},
                    {core::json::required("url", t.url),
                     core::json::custom("metadata", [&t](const core::json::Value& md) -> core::json::ReadStatus {
                       return core::json::read_record(md, {.name = "TextureMetadata"}, {core::json::field("model", t.model)});
                     })}));
                skin = std::move(t);
                return {};
              })});
        })}));
    return skin;
  });
}

struct SessionProperty {
  std::string name, value;
};

}  // namespace

}  // namespace varu::auth::skins

// The specialization belongs to varu::core::json, so the skins namespace is closed around it. It
// must come before add_player, which reads a vector of these.
template <>
struct varu::core::json::Reader<varu::auth::skins::SessionProperty> {
  static Read<varu::auth::skins::SessionProperty> read(const Value& v) {
    varu::auth::skins::SessionProperty p;
    VARU_TRY_VOID(read_record(v, {.name = "SessionProperty"}, {required("name", p.name), required("value", p.value)}));
    return p;
  }
};

namespace varu::auth::skins {

core::Result<SkinView> add_player(accounts::Accounts& store, SkinLibrary& library, std::string_view raw_name) {
  raw_name = core::security::trim_unicode(raw_name);
  std::string compact;
  // Hyphens are dropped for the id test wherever they stand: the 36 characters of a hyphenated
  // UUID become 32. A name has at most 16, so the two forms can't be mixed up.
  for (const char c : raw_name)
    if (c != '-') compact.push_back(c);
  const bool is_id = compact.size() == 32 && std::all_of(compact.begin(), compact.end(), base::is_hex_digit);
  const auto& endpoints = store.settings().endpoints;
  std::string profile_id;
  if (is_id) {
    profile_id = compact;
  } else {
    // These characters need no escaping, so the name can be put straight into the URL path.
    const bool valid = !raw_name.empty() && raw_name.size() <= 16 && std::all_of(raw_name.begin(), raw_name.end(), [](char c) {
                         return base::is_ascii_alnum(c) || c == '_';
                       });
    if (!valid) return core::fail(coded("skin_bad_name", "That isn't a Minecraft name."));
    core::HttpRequest lookup{"GET", endpoints.minecraft + "/minecraft/profile/lookup/name/" + std::string(raw_name),
                             {{"Accept", "application/json"}}, ""};
    auto reply = VARU_TRY(http::send(store.http(), std::move(lookup)));
    VARU_TRY_VOID(lookup_error(reply));
    profile_id = VARU_TRY(core::json::read_document(reply.body, reply.url, [](const core::json::Value& v) -> core::json::Read<std::string> {
      std::string id;
      VARU_TRY_VOID(core::json::read_record(v, {.name = "NameLookup"}, {core::json::required("id", id)}));
      return id;
    }));
  }
  core::HttpRequest session{"GET", endpoints.session + "/session/minecraft/profile/" + profile_id,
                            {{"Accept", "application/json"}}, ""};
  auto answer = VARU_TRY(http::send(store.http(), std::move(session)));
  VARU_TRY_VOID(lookup_error(answer));
  std::string name;
  std::vector<SessionProperty> properties;
  VARU_TRY_VOID(core::json::read_document(answer.body, answer.url, [&](const core::json::Value& v) -> core::json::ReadStatus {
    return core::json::read_record(v, {.name = "SessionProfile"},
                                   {core::json::required("name", name), core::json::field("properties", properties)});
  }));
  // A missing property, bad base64 and unreadable JSON all give this one error. A readable
  // document without a SKIN gets its own code further down.
  const auto no_textures = [&] { return core::CoreError::invalid_data(answer.url, "no textures property"); };
  auto property = std::find_if(properties.begin(), properties.end(), [](const SessionProperty& p) { return p.name == "textures"; });
  if (property == properties.end()) return core::fail(no_textures());
  auto decoded = base::base64_decode_strict(property->value);
  if (!decoded) return core::fail(no_textures());
  auto skin = read_textures(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  if (!skin) return core::fail(no_textures());
  if (!*skin)
    return core::fail(coded("skin_player_default", "This player wears a default skin: there is nothing to copy."));

  // Textures come only from the texture host: a profile can't make the
  // launcher fetch from anywhere else.
  const std::string url = texture_url((*skin)->url);
  const auto target = core::parse_url_parts(url);
  const auto host = core::parse_url_parts(endpoints.textures);
  // Scheme, host and port must all match, so another port on the same host is refused too. A URL
  // that can't be parsed, on either side, is refused as well.
  if (!target || !host || target->scheme != host->scheme || target->host != host->host || target->port != host->port)
    return core::fail(core::CoreError::network(http::url_without_query(url), std::nullopt,
                                               core::ErrorSource(fmt::format("textures are only fetched from {}, not from {}",
                                                                             host ? host->host : endpoints.textures,
                                                                             target ? target->host : std::string("an unreadable URL")))));
  core::HttpRequest download{"GET", url, {}, ""};
  std::string png;
  bool too_big = false;
  auto head = store.http().client.stream(
      download, [](const core::HttpHead&) { return true; },
      [&](std::string_view piece) {
        // Takes at most one byte over the cap, enough to prove the excess. png is never above the
        // cap on entry, so the subtraction can't wrap: with a cap of 1,048,576 and 1,048,000 bytes
        // held, up to 577 more are taken.
        png.append(piece.substr(0, std::min(piece.size(), kMaxSkinBytes + 1 - png.size())));
        if (png.size() > kMaxSkinBytes) {
          too_big = true;
          return false;
        }
        return true;
      });
  // Checked before head, because stopping the stream from the callback may show up there as an
  // error and hide the real cause.
  if (too_big) return core::fail(too_large(png.size()));
  if (!head) return core::fail(core::CoreError::network(http::url_without_query(url), std::nullopt, core::ErrorSource(head.error().text)));
  if (head->status < 200 || head->status >= 300)
    return core::fail(core::CoreError::network(http::url_without_query(head->url), head->status));
  if (auto checked = check_png(png); !checked) return core::fail(std::move(checked).error());
  const bool slim = (*skin)->model && is_slim(*(*skin)->model);
  // The entry takes the name from the session profile, so an id as input still gives a readable
  // name.
  return add_file(library, png, name, slim ? SkinVariant::Slim : SkinVariant::Classic);
}

}  // namespace varu::auth::skins
