#!/usr/bin/perl
# The log redaction written with Perl's own Unicode-aware regular
# expressions: the same substitutions, in the same order, as the
# launcher's. Reads the log on standard input and writes the result; the
# arguments are the user names to hide between separators. Run it with
# `perl -CSDA` so that input, output and arguments are UTF-8.
use strict;
use warnings;
use feature 'unicode_strings';

local $/;
my $t = <STDIN>;
$t = '' unless defined $t;

# The secret shapes (the launcher's one table, also used for its own log);
# its \b is ASCII, as RE2's is.
my $fields = 'access_token|refresh_token|id_token|device_code|code|code_verifier|accessToken|token|msRefreshToken|varuRefreshToken|RpsTicket|identityToken|UserTokens|session_id|sessionId|client_token|clientToken|xuid';
$t =~ s/(--(?:accessToken|session|xuid|clientId|uuid-token)(?:=| +))\S+/${1}<hidden>/g;
$t =~ s/(?i)("?(?:access_?token|refresh_?token|session_?id|xuid|client_?token)"?\s*[:=]\s*"?)[^\s",}]+/${1}<hidden>/g;
$t =~ s/(?i)(session id is )\S+/${1}<hidden>/g;
$t =~ s/eyJ[A-Za-z0-9_-]{4,}(?:\.[A-Za-z0-9_-]*){2,}/<hidden>/g;
$t =~ s/(?i)("(?:$fields)"\s*:\s*\[?\s*")[^"]*(")/${1}<hidden>${2}/g;
$t =~ s/(?i)(?a:\b)((?:$fields)=)[^&\s]+/${1}<hidden>/g;
$t =~ s/(?i)(bearer\s+)[^\s,;]+/${1}<hidden>/g;
$t =~ s/(XBL3\.0 x=[^;\s]*;)[^\s,]+/${1}<hidden>/g;
$t =~ s/(?a:\b)M\.[A-Z][A-Za-z0-9]*_[A-Za-z0-9]+\.[A-Za-z0-9!*\$._-]+/<hidden>/g;
# Then what only a shared log loses.
$t =~ s/(?m)^(\s*(?:USER|USERNAME|LOGNAME|USERDOMAIN|USERDOMAIN_ROAMINGPROFILE|COMPUTERNAME|HOSTNAME)=).+$/${1}<hidden>/g;
$t =~ s/[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/<email>/g;
$t =~ s/(?i)([A-Z]:[\\\/]+Users[\\\/]+)[^\\\/\r\n"']+/${1}<user>/g;
$t =~ s/(\/home\/|\/Users\/)[^\\\/\s:]+/${1}<user>/g;
for my $name (@ARGV) {
  for my $sep ('/', '\\') {
    my $needle = quotemeta($sep . $name . $sep);
    $t =~ s/$needle/$sep<user>$sep/g;
  }
}
$t =~ s/\b(?:25[0-5]|2[0-4]\d|1?\d?\d)(?:\.(?:25[0-5]|2[0-4]\d|1?\d?\d)){3}\b/(substr($&, 0, 4) eq '127.' || $& eq '0.0.0.0') ? $& : '<ip>'/ge;
$t =~ s/(?i)\b(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}\b|(?:[0-9a-f]{1,4}:){1,6}:(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,5})?/<ip>/g;
print $t;
