// The account records the launcher answers the front end, one sample of
// each written by the real writers, held to web/tests/records/auth.json: the
// web suite holds web/src/lib/types.ts to that file, so a key a writer adds,
// drops or renames shows up there. Each record has a full sample (every
// optional value set) and, where values may be left out, a bare one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "auth/device_code.h"
#include "auth/profile.h"
#include "auth/records.h"
#include "auth/skin_library.h"
#include "tests/support/committed_file.h"

namespace varu::auth {
namespace {

using nlohmann::ordered_json;

AccountInfo full_account() {
  return AccountInfo{"a1",
                     AccountKind::Microsoft,
                     "Steve",
                     "069a79f444e94726a5befca90e38aaf5",
                     "https://textures.example/skin/1",
                     "https://textures.example/cape/1",
                     true};
}

AccountInfo bare_account() {
  AccountInfo bare;
  bare.id = "a2";
  bare.kind = AccountKind::Offline;
  bare.username = "Alex";
  bare.uuid = "a2";
  return bare;
}

ordered_json samples() {
  ordered_json out = ordered_json::object();
  out["AccountInfo"] = ordered_json::array({account_info_json(full_account()), account_info_json(bare_account())});
  out["AccountsView"] = ordered_json::array(
      {accounts_view_json(AccountsView{{full_account(), bare_account()}, "a1"}), accounts_view_json(AccountsView{})});
  msa::DeviceCode code;
  code.user_code = "ABCD-EFGH";
  code.verification_uri = "https://login.example/device";
  code.expires_in = 900;
  code.message = "Enter the code ABCD-EFGH";
  msa::DeviceCode silent = code;
  silent.message.reset();
  out["DeviceCode"] =
      ordered_json::array({msa::device_code_event_json(code), msa::device_code_event_json(silent)});
  out["SkinView"] = ordered_json::array({skins::skin_view_json(
      skins::SkinView{"k1", "Blue", SkinVariant::Slim, "2026-01-01T00:00:00Z", "data:image/png;base64,AAAA"})});
  skins::Wardrobe full;
  full.skin = SkinInfo{"https://textures.example/skin/1", "slim"};
  full.capes = {skins::WardrobeCape{"c1", "Migrator", "https://textures.example/cape/1", true}};
  out["Wardrobe"] =
      ordered_json::array({skins::serialize_wardrobe(full), skins::serialize_wardrobe(skins::Wardrobe{})});
  return out;
}

TEST(FrontEndAuthRecords, SamplesMatchTheCommittedFile) {
  testing::expect_record_samples(samples().dump(2) + "\n", "auth.json", "varu_auth_tests", "FrontEndAuthRecords");
}

}  // namespace
}  // namespace varu::auth
