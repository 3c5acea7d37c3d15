/*
 * Turns the body of a control frame into a Message and back. One field list per message type
 * serves both directions: decoding parses the text, finds "type" and reads the whole object again
 * through the matching list, while encoding visits the variant and writes through the same list.
 * The tables of words below are shared by the reading rows, the writing rows and the two public
 * word functions. Faults come back as a ReadError value, and a type that isn't known decodes to
 * Unknown instead of failing.
 */
#include "relay/messages.h"

#include <nlohmann/json.hpp>

#include <array>
#include <concepts>
#include <type_traits>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"

namespace varu::relay {

namespace json = core::json;
namespace rows = core::json::rows;

namespace {

// The three tables are indexed by enum value, so their order must stay that of TargetKind,
// GuestState and RelayErrorCode. For instance TargetKind::Http has the value 1 and kKinds[1] is
// "http"; moving a word changes what goes on the wire and what is read from it.
constexpr std::array<std::string_view, 3> kKinds{"minecraft", "http", "udp"};
constexpr std::array<std::string_view, 2> kStates{"open", "closed"};
constexpr std::array<std::string_view, 5> kCodes{"bad_token", "too_many_shares", "bad_request", "version", "other"};

// A socket address written as its text.
template <class Address>
json::RowFor<Address> address_row(std::string_view key, Address& address) {
  // The key is captured by value as a string_view, so the characters it points to must outlive the
  // row; the callers here pass literals.
  return rows::custom(
      key, address,
      [](const json::Value& v, SocketAddress& out) -> json::ReadStatus {
        auto s = v.string();
        if (!s) return std::unexpected(std::move(s).error());
        auto a = parse_socket_address(*s);
        // Text that is a string but not an address is reported against this value, and the output
        // stays untouched.
        if (!a) return std::unexpected(v.invalid_value("a socket address"));
        out = *a;
        return {};
      },
      [key](json::ordered_json& o, const SocketAddress& a) { o[std::string(key)] = a.text(); }, rows::Need::Required);
}

json::RecordRules rules(std::string_view name) {
  return {.name = name, .repeated = json::RepeatedFields::Refuse, .unknown = json::UnknownFields::Skip,
          .positional = false};
}

// The message's "type": read first on its own (it picks the message), so
// the message's own reading skips it; written first.
json::Row type_row(std::string_view type) {
  return rows::written("type", [type](json::ordered_json& o) { o["type"] = type; });
}

// Lets one field list take both a const and a mutable message: reading needs a mutable one to
// fill, encoding passes a const one.
template <class Self, class T>
concept Over = std::same_as<std::remove_const_t<Self>, T>;

template <Over<Hello> Self>
json::FieldsFor<Self> message_fields(Self& h) {
  return {type_row("hello"),
          rows::required("version", h.version),
          rows::required("token", h.token),
          rows::field("resume", h.resume),
          rows::field("udp", h.udp),
          rows::field("http", h.http)};
}

template <Over<Ready> Self>
json::FieldsFor<Self> message_fields(Self& r) {
  return {
      type_row("ready"),
      rows::required("code", r.code),
      rows::required("host", r.host),
      rows::required("domain", r.domain),
      rows::required("minecraft_port", r.minecraft_port),
      rows::custom(
          "udp", r.udp,
          [](const json::Value& u, std::map<std::string, std::uint16_t>& out) -> json::ReadStatus {
            auto members = u.object();
            if (!members) return std::unexpected(std::move(members).error());
            // A name given twice keeps its last port.
            for (const json::Member& m : *members) {
              // A port outside 0 to 65535, such as 70000, doesn't fit the integer type and fails
              // the whole message; the error is given the name of the port's member.
              auto port = m.value().integer<std::uint16_t>();
              if (!port) return std::unexpected(std::move(port.error().in_member(m.key)));
              out[std::string(m.key)] = *port;
            }
            return {};
          },
          // The names in byte order.
          [](json::ordered_json& o, const std::map<std::string, std::uint16_t>& udp) { o["udp"] = udp; },
          rows::Need::Required),
      rows::required("http_base", r.http_base),
  };
}

template <Over<Error> Self>
json::FieldsFor<Self> message_fields(Self& e) {
  return {
      type_row("error"),
      rows::custom(
          "code", e.code,
          [](const json::Value& c, RelayErrorCode& out) -> json::ReadStatus {
            auto s = c.string();
            if (!s) return std::unexpected(std::move(s).error());
            // A code this client doesn't know is `other`.
            out = RelayErrorCode::Other;
            // The index of the matching word is the enum value: "version" is found at 3, which is
            // RelayErrorCode::Version. A word without a match keeps the Other set above.
            for (std::size_t i = 0; i < kCodes.size(); ++i)
              if (*s == kCodes[i]) out = static_cast<RelayErrorCode>(i);
            return {};
          },
          [](json::ordered_json& o, const RelayErrorCode& code) { o["code"] = relay_error_code_word(code); },
          rows::Need::Required),
      rows::required("message", e.message),
  };
}

template <Over<Guest> Self>
json::FieldsFor<Self> message_fields(Self& g) {
  return {type_row("guest"), rows::required("id", g.id), rows::variant("kind", g.kind, kKinds, rows::Need::Required),
          address_row("peer", g.peer), rows::variant("state", g.state, kStates, rows::Need::Required)};
}

template <Over<Open> Self>
json::FieldsFor<Self> message_fields(Self& o) {
  return {type_row("open"), rows::required("id", o.id), rows::variant("kind", o.kind, kKinds, rows::Need::Required),
          rows::field("target", o.target), address_row("peer", o.peer)};
}

// Stop and Unknown have rows for writing only, as read_message builds both without reading any
// fields.
json::WriteFields message_fields(const Stop&) { return {type_row("stop")}; }
json::WriteFields message_fields(const Unknown&) { return {type_row("unknown")}; }

template <class M>
json::Read<Message> read_one(const json::Value& v, std::string_view name) {
  // Starts from the type's default values, so an optional field that the frame leaves out keeps
  // its default. A failed read returns early and the half-filled message is dropped.
  M message;
  VARU_TRY_VOID(message_fields(message).read(v, rules(name)));
  return message;
}

json::Read<Message> read_message(const json::Value& v) {
  auto members = v.object("internally tagged enum Message");
  if (!members) return std::unexpected(std::move(members).error());
  std::optional<json::Member> type;
  // Walks all the members instead of stopping at the first "type", since that is how a second one
  // is noticed.
  for (const json::Member& m : *members) {
    if (m.key != "type") continue;
    if (type) return std::unexpected(m.error("duplicate field `type`"));
    type = m;
  }
  if (!type) return std::unexpected(v.error_at_end("missing field `type`"));
  auto name = type->value().string();
  if (!name) return std::unexpected(std::move(name.error().in_member("type")));
  if (*name == "hello") return read_one<Hello>(v, "Hello");
  if (*name == "ready") return read_one<Ready>(v, "Ready");
  if (*name == "error") return read_one<Error>(v, "Error");
  if (*name == "guest") return read_one<Guest>(v, "Guest");
  if (*name == "open") return read_one<Open>(v, "Open");
  // These two return without a record read, so the rules on repeated fields aren't applied to the
  // rest of the object.
  if (*name == "stop") return Stop{};
  return Unknown{};
}

}  // namespace

// Neither word function checks its range: the argument must be one of the declared enumerators.
std::string_view target_kind_word(TargetKind k) { return kKinds[static_cast<std::size_t>(k)]; }
std::string_view relay_error_code_word(RelayErrorCode c) { return kCodes[static_cast<std::size_t>(c)]; }

std::expected<Message, json::ReadError> decode_relay_message(std::string_view body) {
  auto doc = json::Document::parse(body);
  if (!doc) return std::unexpected(std::move(doc).error());
  return read_message(doc->root());
}

std::string encode_relay_message(const Message& message) {
  // The visitor takes the message as const, which selects the writing form of each field list.
  const json::ordered_json j = std::visit([](const auto& m) { return message_fields(m).write(); }, message);
  // An indent of -1 gives compact output. The replace handler puts U+FFFD in place of invalid
  // UTF-8, where the default handler would throw on a string that isn't valid.
  return j.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

}  // namespace varu::relay
