/*
 * Follows instance keys from a first reading of a launcher folder through the changes that can
 * happen before the import. A Prism root with two instances gives the keys; then one instance is
 * deleted, the whole root is renamed, and a lone instance is made elsewhere. The steps build on
 * each other, so their order matters.
 */
#include "content/import/reread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/import/mmc.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using namespace varu::testing;

TEST(ImportReread, KeysFindTheirRecordsAgainOrStop) {
  TempDir dir;
  const std::string pack = mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"}});
  write_mmc_root(dir / "Prism", "prismlauncher.cfg", "");
  write_mmc_instance(dir / "Prism" / "instances", "A", "name=A\n", pack);
  write_mmc_instance(dir / "Prism" / "instances", "B", "name=B\n", pack);
  const auto source = read_mmc_root(dir / "Prism", ImportKind::Prism, "");
  ASSERT_TRUE(source);
  std::vector<std::string> keys;
  for (const ImportedInstance& r : source->instances) keys.push_back(instance_key(r));
  // Taken before the first reread and compared after it, which proves that looking keys up writes
  // nothing to the source.
  const TreeState before = tree_state(dir.path());

  auto both = records_for_keys(keys, {});
  ASSERT_TRUE(both) << both.error().to_string();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].name, source->instances[0].name);
  // The first key has no separators and doesn't split; the next has its three parts but an unknown
  // kind name. Both give none, not an error.
  EXPECT_EQ(import_instance_by_kind("prism", {}), std::nullopt);
  EXPECT_EQ(import_instance_by_kind("nokind\x1F" + (dir / "Prism").string() + "\x1F" + "x", {}), std::nullopt);
  EXPECT_EQ(tree_state(dir.path()), before);

  // The first instance gone: the call fails without the second.
  fs::remove_all(fs::path(source->instances[0].folder_key));
  auto gone = records_for_keys(keys, {});
  ASSERT_FALSE(gone);
  const auto* area = gone.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "import_source_not_found");
  EXPECT_EQ(area->said.english, "This instance isn't there any more.");

  // A launcher folder moved away: its keys find nothing.
  fs::rename(dir / "Prism", dir / "Moved");
  // The second key is used because its instance was still there until the rename; the first was
  // already deleted and would prove nothing about the move.
  EXPECT_EQ(import_instance_by_kind(keys[1], {}), std::nullopt);

  // An instance picked on its own is read alone under its own folder.
  const fs::path alone = write_mmc_instance(dir / "x" / "y", "C", "name=C\n", pack);
  // The instance lies in x/y/C, so its record names x as the root. No launcher was set up there,
  // and the lookup has to fall back to the folder C.
  const ImportSource picked = read_mmc_instance_folder(alone);
  const auto again = import_instance_by_kind(instance_key(picked.instances.at(0)), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "C");
}

}  // namespace
}  // namespace varu::content
