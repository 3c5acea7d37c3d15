#include "relay/messages.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json/document.h"
#include "core/json/enums.h"
#include "core/json/record.h"

namespace varu::relay {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 3> kKinds{"minecraft", "http", "udp"};
constexpr std::array<std::string_view, 2> kStates{"open", "closed"};
constexpr std::array<std::string_view, 5> kCodes{"bad_token", "too_many_shares", "bad_request", "version", "other"};

json::Field address_field(std::string_view key, SocketAddress& out) {
  return json::custom(
      key,
      [&out](const json::Value& v) -> json::ReadStatus {
        auto s = v.string();
        if (!s) return std::unexpected(std::move(s).error());
        auto a = parse_socket_address(*s);
        if (!a) return std::unexpected(v.invalid_value("a socket address"));
        out = *a;
        return {};
      },
      true);
}

json::RecordRules rules(std::string_view name) {
  return {.name = name, .repeated = json::RepeatedFields::Refuse, .unknown = json::UnknownFields::Skip,
          .positional = false};
}

json::Read<Message> read_hello(const json::Value& v) {
  Hello h;
  VARU_TRY_VOID(json::read_record(v, rules("Hello"), {
      json::required("version", h.version),
      json::required("token", h.token),
      json::field("resume", h.resume),
      json::field("udp", h.udp),
      json::field("http", h.http),
  }));
  return h;
}

json::Read<Message> read_ready(const json::Value& v) {
  Ready r;
  VARU_TRY_VOID(json::read_record(v, rules("Ready"), {
      json::required("code", r.code),
      json::required("host", r.host),
      json::required("domain", r.domain),
      json::required("minecraft_port", r.minecraft_port),
      json::custom(
          "udp",
          [&r](const json::Value& u) -> json::ReadStatus {
            auto members = u.object();
            if (!members) return std::unexpected(std::move(members).error());
            // A name given twice keeps its last port.
            for (const json::Member& m : *members) {
              auto port = m.value().integer<std::uint16_t>();
              if (!port) return std::unexpected(std::move(port.error().in_member(m.key)));
              r.udp[std::string(m.key)] = *port;
            }
            return {};
          },
          true),
      json::required("http_base", r.http_base),
  }));
  return r;
}

json::Read<Message> read_error(const json::Value& v) {
  Error e;
  VARU_TRY_VOID(json::read_record(v, rules("Error"), {
      json::custom(
          "code",
          [&e](const json::Value& c) -> json::ReadStatus {
            auto s = c.string();
            if (!s) return std::unexpected(std::move(s).error());
            e.code = RelayErrorCode::Other;
            for (std::size_t i = 0; i < kCodes.size(); ++i)
              if (*s == kCodes[i]) e.code = static_cast<RelayErrorCode>(i);
            return {};
          },
          true),
      json::required("message", e.message),
  }));
  return e;
}

json::Read<Message> read_guest(const json::Value& v) {
  Guest g;
  VARU_TRY_VOID(json::read_record(v, rules("Guest"), {
      json::required("id", g.id),
      json::enum_field("kind", g.kind, kKinds, true),
      address_field("peer", g.peer),
      json::enum_field("state", g.state, kStates, true),
  }));
  return g;
}

json::Read<Message> read_open(const json::Value& v) {
  Open o;
  VARU_TRY_VOID(json::read_record(v, rules("Open"), {
      json::required("id", o.id),
      json::enum_field("kind", o.kind, kKinds, true),
      json::field("target", o.target),
      address_field("peer", o.peer),
  }));
  return o;
}

json::Read<Message> read_message(const json::Value& v) {
  auto members = v.object("internally tagged enum Message");
  if (!members) return std::unexpected(std::move(members).error());
  std::optional<json::Member> type;
  for (const json::Member& m : *members) {
    if (m.key != "type") continue;
    if (type) return std::unexpected(m.error("duplicate field `type`"));
    type = m;
  }
  if (!type) return std::unexpected(v.error_at_end("missing field `type`"));
  auto name = type->value().string();
  if (!name) return std::unexpected(std::move(name.error().in_member("type")));
  if (*name == "hello") return read_hello(v);
  if (*name == "ready") return read_ready(v);
  if (*name == "error") return read_error(v);
  if (*name == "guest") return read_guest(v);
  if (*name == "open") return read_open(v);
  if (*name == "stop") return Stop{};
  return Unknown{};
}

struct Encoder {
  json::ordered_json& j;
  void operator()(const Hello& h) {
    j["type"] = "hello";
    j["version"] = h.version;
    j["token"] = h.token;
    if (h.resume) j["resume"] = *h.resume;
    j["udp"] = h.udp;
    j["http"] = h.http;
  }
  void operator()(const Ready& r) {
    j["type"] = "ready";
    j["code"] = r.code;
    j["host"] = r.host;
    j["domain"] = r.domain;
    j["minecraft_port"] = r.minecraft_port;
    json::ordered_json udp = json::ordered_json::object();
    for (const auto& [name, port] : r.udp) udp[name] = port;
    j["udp"] = std::move(udp);
    j["http_base"] = r.http_base;
  }
  void operator()(const Error& e) {
    j["type"] = "error";
    j["code"] = relay_error_code_word(e.code);
    j["message"] = e.message;
  }
  void operator()(const Guest& g) {
    j["type"] = "guest";
    j["id"] = g.id;
    j["kind"] = target_kind_word(g.kind);
    j["peer"] = g.peer.text();
    j["state"] = kStates[static_cast<std::size_t>(g.state)];
  }
  void operator()(const Open& o) {
    j["type"] = "open";
    j["id"] = o.id;
    j["kind"] = target_kind_word(o.kind);
    if (o.target) j["target"] = *o.target;
    j["peer"] = o.peer.text();
  }
  void operator()(const Stop&) { j["type"] = "stop"; }
  void operator()(const Unknown&) { j["type"] = "unknown"; }
};

}  // namespace

std::string_view target_kind_word(TargetKind k) { return kKinds[static_cast<std::size_t>(k)]; }
std::string_view relay_error_code_word(RelayErrorCode c) { return kCodes[static_cast<std::size_t>(c)]; }

std::expected<Message, json::ReadError> decode_relay_message(std::string_view body) {
  auto doc = json::Document::parse(body);
  if (!doc) return std::unexpected(std::move(doc).error());
  return read_message(doc->root());
}

std::string encode_relay_message(const Message& message) {
  json::ordered_json j = json::ordered_json::object();
  std::visit(Encoder{j}, message);
  return j.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

}  // namespace varu::relay
