// Moving the online account to another Discord identity: a one-time relink
// value from the service, then the browser sign-in carrying it.
#pragma once

#include "core/error.h"
#include "online/account/account.h"
#include "online/account/browser_sign_in.h"

namespace varu::online {

// POST "/accounts/v1/discord/relink", then the browser sign-in with the
// value it gave ("relink", wiped once the sign-in has ended). Gives the
// account view after the sign-in.
core::Result<VaruAccountState> varu_account_change_discord(VaruAccount& account, const OpenInBrowser& open);

}  // namespace varu::online
