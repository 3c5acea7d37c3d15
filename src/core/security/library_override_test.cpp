#include "core/security/library_override.h"

#include <gtest/gtest.h>

#include "core/security/hosts.h"

namespace varu::core::security {
namespace {

TEST(LibraryCoordinate, TakesTwoOrThreeMavenParts) {
  auto plain = check_library_coordinate("org.ow2.asm:asm");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (LibraryCoordinate{"org.ow2.asm", "asm", std::nullopt}));
  auto classified = check_library_coordinate("com.example:lib:natives-linux");
  ASSERT_TRUE(classified);
  EXPECT_EQ(classified->classifier, "natives-linux");
  EXPECT_TRUE(check_library_coordinate("a:" + std::string(128, 'b')));

  for (std::string bad : std::vector<std::string>{"com.example", "a:b:c:d", "a::b", "a:..", "a:b c", "a:" + std::string(129, 'b')})
    EXPECT_EQ(check_library_coordinate(bad).error(), "library \"" + bad + "\" isn't group:artifact[:classifier]");
}

TEST(Replacement, ChecksNameUrlDigestAndSize) {
  const std::string sha1(40, 'A');
  const std::string url = "https://libraries.minecraft.net/com/example/lib.jar";
  RawReplacement ok{"com.example:lib:1.2.3", url, sha1, 1};
  auto r = check_replacement(ok);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sha1, std::string(40, 'a'));
  EXPECT_EQ(r->url, url);

  for (std::string name : {"com.example:lib:1.2.3:natives-linux", "com.example:lib:1.0+fix"})
    EXPECT_TRUE(check_replacement({name, url, sha1, 1})) << name;
  for (std::string name : {"com.example:lib", ".com.example:lib:1.0", "com..example:lib:1.0", "com.example.:lib:1.0"})
    EXPECT_EQ(check_replacement({name, url, sha1, 1}).error(),
              "replacement name \"" + name + "\" isn't group:artifact:version[:classifier]");
  // The name is checked before the URL.
  EXPECT_EQ(check_replacement({"x", "nope", sha1, 1}).error(),
            "replacement name \"x\" isn't group:artifact:version[:classifier]");
  for (std::string digest : {std::string(39, 'a'), std::string(39, 'a') + "z"})
    EXPECT_EQ(check_replacement({ok.name, url, digest, 1}).error(), "replacement sha1 isn't 40 hex digits");
  EXPECT_EQ(check_replacement({ok.name, url, sha1, 0}).error(), "replacement size 0 is out of range");
  EXPECT_EQ(check_replacement({ok.name, url, sha1, 536870913}).error(), "replacement size 536870913 is out of range");
  EXPECT_TRUE(check_replacement({ok.name, url, sha1, 536870912}));
}

TEST(ReplacementUrl, OnlyHttpsOnAnAllowedHost) {
  const auto hosts = allowed_library_hosts();
  ASSERT_EQ(hosts.size(), 10u);
  std::string list;
  for (const auto& h : hosts) list += (list.empty() ? "" : ", ") + h;
  const auto refused = [&](const std::string& u) { return "\"" + u + "\" isn't on an allowed library host (https, " + list + ")"; };

  struct Case {
    std::string url;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"https://repo1.maven.org/x.jar", std::nullopt},
      {"https://REPO1.Maven.ORG/x.jar", std::nullopt},
      {"https://repo1.maven.org:443/x.jar", std::nullopt},
      {"https://" + maker_download_host() + "/libs/x.jar", std::nullopt},
      {"http://repo1.maven.org/x.jar", refused("http://repo1.maven.org/x.jar")},
      {"https://repo1.maven.org:8443/x.jar", refused("https://repo1.maven.org:8443/x.jar")},
      {"https://evil.repo1.maven.org/x.jar", refused("https://evil.repo1.maven.org/x.jar")},
      {"https://repo1.maven.org.evil/x.jar", refused("https://repo1.maven.org.evil/x.jar")},
      {"http://localhost:8080/x.jar", refused("http://localhost:8080/x.jar")},
      {"https://user@repo1.maven.org/x.jar", "\"https://user@repo1.maven.org/x.jar\" carries credentials"},
      {"https://:pw@repo1.maven.org/x.jar", "\"https://:pw@repo1.maven.org/x.jar\" carries credentials"},
      {"x.jar", "\"x.jar\" isn't a URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_replacement_url(c.url), c.error) << c.url;
}

TEST(JvmArgument, AllowsListedFlagsAndPlainProperties) {
  const std::string tail = " isn't allowed (-D<name>=<value>, or -XX:+DisableAttachMechanism, -XX:-UsePerfData, -XX:+PerfDisableSharedMem)";
  const std::vector<std::string> allowed = {
      "-XX:+DisableAttachMechanism", "-XX:-UsePerfData", "-XX:+PerfDisableSharedMem", "-Dfoo=bar", "-Dfoo=",
      "-Dfoo=a=b", "-Dsome.prop_name-2=x", "-Dx=" + std::string(512, 'v'), "-Dx=caf\xc3\xa9 au lait",
      "-Djna=x", "-Djava.securityx=1", "-DJava.Home=/tmp",
      // 512 characters, each two bytes: counted as characters, not bytes.
      "-Dx=" + [] { std::string s; for (int i = 0; i < 512; ++i) s += "\xc3\xa9"; return s; }(),
  };
  for (const auto& a : allowed) EXPECT_EQ(check_jvm_argument(a), std::nullopt) << a;
  const std::vector<std::string> refused = {
      "-XX:+disableattachmechanism", "-Xmx4G", "-XX:+UseG1GC", "-javaagent:x.jar", "-Dfoo", "-D=x", "-D.foo=x",
      "-Dfoo bar=x", "-Dx=" + std::string(513, 'v'), "-Dx=a\tb", "-Dx=a\nb", "-Dx=a\xc2\x85" "b",
      "-Djava.library.path=/tmp", "-Djava.home=/tmp", "-Djava.security.manager=allow", "-Djna.tmpdir=/x",
      "-Djava.security.=1", "-Dorg.lwjgl.system.SharedLibraryExtractPath=/x", " -Dfoo=bar",
  };
  for (const auto& a : refused) EXPECT_EQ(check_jvm_argument(a), "JVM argument \"" + a + "\"" + tail) << a;
}

}  // namespace
}  // namespace varu::core::security
