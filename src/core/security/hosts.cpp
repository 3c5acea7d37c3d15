#include "core/security/hosts.h"

namespace varu::core::security {

std::string maker_download_host() { return "downloads.varulauncher.com"; }

std::vector<std::string> allowed_library_hosts() {
  return {
      maker_download_host(),
      "libraries.minecraft.net",
      "piston-data.mojang.com",
      "launcher.mojang.com",
      "repo1.maven.org",
      "repo.maven.apache.org",
      "maven.fabricmc.net",
      "maven.quiltmc.org",
      "maven.neoforged.net",
      "maven.minecraftforge.net",
  };
}

}  // namespace varu::core::security
