// Fuzz target: the readers of other launchers' records, each over a folder
// laid out as that launcher does. The first byte picks the reader: a Prism
// or MultiMC instance (`instance.cfg`, then after the first NUL byte
// `mmc-pack.json`), a CurseForge instance (`minecraftinstance.json`), the
// official launcher (`launcher_profiles.json`) or a Modrinth App profile
// (`profiles/<name>/profile.json`). The properties: every record's key reads
// back to its kind, and the game folder an instance record names (the one
// the import copies) lies inside the instance's own folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "content/import/curseforge.h"
#include "content/import/instance_record.h"
#include "content/import/mmc.h"
#include "content/import/modrinth_app.h"
#include "content/import/official.h"
#include "content/util/fuzz_work_dir.h"

namespace {

namespace fs = std::filesystem;
namespace content = varu::content;

const fs::path& work_dir() {
  static const content::FuzzWorkDir dir("import");
  return dir.path();
}

void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool inside(const fs::path& folder, const fs::path& path) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

void check(const content::ImportedInstance& r, const fs::path* folder) {
  const std::string key = content::instance_key(r);
  const auto parts = content::split_instance_key(key);
  if (!parts || parts->kind != content::import_kind_name(r.kind)) __builtin_trap();
  if (folder && !inside(*folder, r.game_dir)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path& dir = work_dir();
  std::error_code ec;
  fs::remove_all(dir, ec);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      const fs::path instance = dir / "prism" / "instances" / "inst";
      const std::size_t nul = text.find('\0');
      put(instance / "instance.cfg", text.substr(0, nul));
      if (nul != std::string_view::npos) put(instance / "mmc-pack.json", text.substr(nul + 1));
      fs::create_directories(instance / ".minecraft");
      for (const auto& r : content::read_mmc_instance_folder(instance).instances) check(r, &instance);
      break;
    }
    case 1: {
      const fs::path instance = dir / "curseforge" / "Instances" / "inst";
      put(instance / "minecraftinstance.json", text);
      for (const auto& r : content::read_curseforge_instance_folder(instance).instances) check(r, &instance);
      break;
    }
    case 2: {
      const fs::path folder = dir / "minecraft";
      put(folder / "launcher_profiles.json", text);
      if (const auto source = content::read_official_launcher(folder, "", {}))
        for (const auto& r : source->instances) check(r, nullptr);
      break;
    }
    default: {
      const fs::path root = dir / "ModrinthApp";
      const fs::path profiles = root / "profiles";
      put(profiles / "p" / "profile.json", text);
      if (const auto source = content::read_modrinth_app(root, ""))
        for (const auto& r : source->instances) check(r, &profiles);
      break;
    }
  }
  return 0;
}
