// Skin and cape changes on the Minecraft services: the request of each
// profile operation, the meaning of a refused answer, the wardrobe the front
// end gets after every operation, `apply` (fresh credentials, one retry after
// a 401, the account record kept current) and the copy of another player's
// skin into the library.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auth/accounts.h"
#include "auth/minecraft.h"
#include "auth/skins.h"
#include "auth/skin_library.h"

namespace varu::auth::skins {

namespace request {
struct Fetch {};
struct UploadSkin {
  bool slim = false;
  std::string png;
};
struct ResetSkin {};
struct SetCape {
  std::string cape_id;
};
struct HideCape {};
}  // namespace request

using ProfileRequest =
    std::variant<request::Fetch, request::UploadSkin, request::ResetSkin, request::SetCape, request::HideCape>;

struct WardrobeCape {
  std::string id;
  std::string alias;
  std::string url;
  bool active = false;
};

struct Wardrobe {
  std::optional<SkinInfo> skin;
  std::vector<WardrobeCape> capes;
};

core::Result<core::HttpRequest> build_profile_request(const http::Endpoints& endpoints, const ProfileRequest& request,
                                                      std::string_view access_token);
core::CoreError profile_change_error(const http::HttpReply& reply, const ProfileRequest& request);
core::Status lookup_error(const http::HttpReply& reply);
nlohmann::ordered_json serialize_wardrobe(const Wardrobe& wardrobe);

core::Result<Wardrobe> apply(accounts::Accounts& store, const std::string& account_id, const ProfileRequest& request);

// Copies the skin another player wears into the library.
core::Result<SkinView> add_player(accounts::Accounts& store, SkinLibrary& library, std::string_view name);

}  // namespace varu::auth::skins
