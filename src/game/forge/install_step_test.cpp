// The installer step end to end: real installer jars built here, a real Java
// processor compiled at test time, real child processes, real files.
#include "game/forge/install_step.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/hash.h"
#include "game/forge/installer_files.h"
#include "game/forge/processor_test_support.h"
#include "game/forge/processors.h"
#include "game/install_checks.h"
#include "game/processed_record.h"
#include "game/state/game.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::game::forge {
namespace {

using nlohmann::ordered_json;
using testing::read_file;

constexpr const char* kVersionId = "1.20.1-forge-47.2.0";
// The fourth part is a classifier, which ends up behind the version in the file name below. The
// two constants have to change together.
constexpr const char* kPatchedCoord = "net.minecraftforge:forge:1.20.1-47.2.0:client";
constexpr const char* kPatchedPath = "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar";
// The path that `[net.minecraft:client:1.20.1:mappings@txt]` resolves to; the part after `@`
// replaces the `jar` extension.
constexpr const char* kMappingsPath = "net/minecraft/client/1.20.1/client-1.20.1-mappings.txt";
constexpr const char* kProcPath = "test/proc/1.0/proc-1.0.jar";
// The bytes are copied as they are and never decompressed, so the same text is expected at
// `kPatchedPath`.
constexpr const char* kBinpatch = "binary patch bytes";

std::optional<InstallProfile> profile_with_libraries(const std::vector<Library>& libraries) {
  InstallProfile p;
  p.libraries = libraries;
  return p;
}

// Digests in capitals check that comparisons ignore case. The cast to unsigned char is needed
// because `toupper` is undefined for negative values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class InstallStep : public ::testing::Test {
 protected:
  // The processor is compiled once for the whole suite, as starting a compiler for each test would
  // be slow. The tests share the jar's bytes and must not change them.
  static void SetUpTestSuite() {
    build_dir_ = new varu::testing::TempDir();
    proc_jar_ = new std::string(testing::processor_jar_bytes(build_dir_->path() / "proc"));
  }
  static void TearDownTestSuite() {
    delete proc_jar_;
    delete build_dir_;
  }

  void SetUp() override {
    const auto java = testing::find_on_path("java");
    // The skip returns from SetUp, so `game_` stays null, and the test body doesn't run. An empty
    // jar means that the processor couldn't be built.
    if (proc_jar_->empty() || !java) GTEST_SKIP() << "no JDK on PATH";
    java_ = *java;
    // Each test gets its own root folder and game, so records, logs and libraries don't carry over
    // between tests.
    game_ = Game::create(GameOptions{.paths = core::Paths{dir_.path()}});
    minecraft_jar_ = dir_.write("store/versions/1.20.1/1.20.1.jar", "vanilla client");
  }

  const core::Paths& paths() const { return game_->paths(); }

  // A modern profile around the given processors and data.
  ordered_json modern_profile(ordered_json processors, ordered_json data = ordered_json::object()) const {
    // One value of each kind: a path starting with a slash names an installer entry to extract,
    // brackets hold a maven coordinate and quotes a literal. `SERVER_ONLY` has no client value and
    // must not upset a client install.
    ordered_json d = {{"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
                      {"MAPPINGS", {{"client", "[net.minecraft:client:1.20.1:mappings@txt]"}}},
                      {"LIT", {{"client", "'hello'"}}},
                      {"SERVER_ONLY", {{"server", "'x'"}}}};
    // A key given by the test replaces the usual one of the same name; new keys are added.
    for (auto& [k, v] : data.items()) d[k] = v;
    // The processor's own jar has an empty URL, so it can't be downloaded and has to come from the
    // installer's `maven/` entries, checked against this digest.
    return {{"spec", 1},
            {"profile", "forge"},
            {"version", kVersionId},
            {"minecraft", "1.20.1"},
            {"json", "/version.json"},
            {"path", kPatchedCoord},
            {"data", d},
            {"processors", processors},
            {"libraries",
             {{{"name", "test:proc:1.0"},
               {"downloads",
                {{"artifact",
                  {{"path", kProcPath}, {"url", ""}, {"sha1", core::sha1_hex(*proc_jar_)}, {"size", proc_jar_->size()}}}}}}}}};
  }

  // Three cases for the record: an empty URL with a path, an empty URL whose path must be derived
  // from the name, and a real URL, which must not be recorded. The patched library's digest and
  // size don't fit the file that gets made, and the install must succeed regardless.
  static ordered_json version_document() {
    return {{"id", kVersionId},
            {"inheritsFrom", "1.20.1"},
            {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
            {"libraries",
             {{{"name", kPatchedCoord}, {"downloads", {{"artifact", {{"path", kPatchedPath}, {"url", ""}, {"sha1", "00"}, {"size", 1}}}}}},
              {{"name", "test:proc:1.0"}, {"downloads", {{"artifact", {{"url", ""}}}}}},
              {{"name", "org.example:served:1.0"},
               {"downloads", {{"artifact", {{"path", "org/example/served/1.0/served-1.0.jar"}, {"url", "https://x/"}}}}}}}}};
  }

  // The usual copy-and-write processor with correct output checksums.
  ordered_json copy_processor() const {
    // `{BINPATCH}` becomes the extracted file's path, the bracketed coordinate a library path and
    // `{LIT}` the text hello. The outputs are keyed once by coordinate and once by data name, and
    // the second digest is in capitals, so both key forms and both letter cases are covered.
    return {{"jar", "test:proc:1.0"},
            {"classpath", {"test:proc:1.0"}},
            {"args", {"--copy", "{BINPATCH}", std::string("[") + kPatchedCoord + "]", "--write", "{MAPPINGS}", "{LIT}",
                      "--task", "COPY_PATCHED"}},
            {"outputs",
             {{std::string("[") + kPatchedCoord + "]", "'" + core::sha1_hex(kBinpatch) + "'"},
              {"{MAPPINGS}", "'" + upper(core::sha1_hex("hello")) + "'"}}}};
  }

  std::filesystem::path write_installer(const std::string& name, const ordered_json& profile,
                                        std::vector<game::testing::ZipEntry> extra = {}) {
    // The jar always carries the processor under `maven/`, so a plan made from it has that one
    // carried file unless `extra` adds more.
    std::vector<game::testing::ZipEntry> entries = {
        {"install_profile.json", profile.dump(2)},
        {"version.json", version_document().dump()},
        {"data/client.lzma", kBinpatch},
        {std::string("maven/") + kProcPath, *proc_jar_},
    };
    entries.insert(entries.end(), extra.begin(), extra.end());
    const auto jar = dir_.path() / "installers" / name;
    std::filesystem::create_directories(jar.parent_path());
    game::testing::write_zip(jar, entries);
    return jar;
  }

  // What game installation hands over after reading the installer, through
  // its inspection seam.
  InstallerPlan plan_for(const std::filesystem::path& jar) {
    // Unpacking happens here, before `install_forge`, so the carried files are already in the
    // store when a processor needs them.
    auto inspected = inspect_installer(
        jar, paths(), [](const std::filesystem::path& j) { return read_installer_jar(j); }, unpack_installer_files);
    // EXPECT is used because the function returns a value, and ASSERT compiles only in functions
    // returning void.
    EXPECT_TRUE(inspected) << inspected.error().to_string();
    InstallerPlan plan;
    // The version is copied out before the profile is moved into `contents` two lines later; the
    // other order would copy from a moved-from object.
    plan.version = inspected->profile.version;
    plan.version_id = plan.version.id;
    plan.contents = std::move(inspected->profile);
    plan.installer_jar = jar;
    plan.installer_sha1 = inspected->sha1;
    plan.carried_files = std::move(inspected->carried);
    plan.loader = Loader::Forge;
    EXPECT_EQ(plan.installer_sha1, core::sha1_hex(read_file(jar)));
    return plan;
  }

  // The task is detached because most tests don't look at progress; those that do call
  // `install_forge` themselves.
  core::Status install(const InstallerPlan& plan, bool verify = false) {
    return install_forge(*game_, plan, java_, core::create_detached_task("install").handle, verify, minecraft_jar_);
  }

  std::filesystem::path lib(std::string_view rel) const { return paths().libraries_dir() / rel; }
  std::filesystem::path log_path() const { return paths().version_dir(kVersionId) / "installer.log"; }

  static inline varu::testing::TempDir* build_dir_ = nullptr;
  static inline std::string* proc_jar_ = nullptr;
  varu::testing::TempDir dir_;
  std::shared_ptr<Game> game_;
  std::filesystem::path java_;
  std::filesystem::path minecraft_jar_;
};

TEST_F(InstallStep, RunsClientProcessorsAndRecordsWhatTheInstallerMade) {
  // The first processor is for the server and would fail with exit code 9 if it ran. Dropping it
  // leaves one, which is why the log counts 1/1.
  auto profile = modern_profile({{{"sides", {"server"}}, {"jar", "test:proc:1.0"}, {"args", {"--exit", "9"}}},
                                 copy_processor()});
  const auto jar = write_installer("forge.jar", profile);
  const auto plan = plan_for(jar);
  ASSERT_EQ(plan.carried_files.size(), 1u);

  ::setenv("JAVA_TOOL_OPTIONS", "-Dvaru.test=1", 1);
  // The variable is set to show that it doesn't reach the child process. It is cleared before the
  // first assertion, since a failing one would return and leave it set for later tests.
  auto status = install(plan);
  ::unsetenv("JAVA_TOOL_OPTIONS");
  ASSERT_TRUE(status) << status.error().to_string();

  EXPECT_EQ(read_file(lib(kPatchedPath)), kBinpatch);
  EXPECT_EQ(read_file(lib(kMappingsPath)), "hello");
  const std::string log = read_file(log_path());
  // Built the same way as in the install step. The id is this process's own because the step runs
  // in it and only the processor is a child.
  const auto work = paths().cache_dir() / "forge" / fmt::format("{}-{}", kVersionId, ::getpid());
  EXPECT_TRUE(log.starts_with(fmt::format("Forge {} with {}\n", kVersionId, java_.string()))) << log;
  // The title comes from the `--task COPY_PATCHED` argument, and the arguments are logged after
  // substitution, with `{BINPATCH}` already a path in the work folder.
  EXPECT_NE(log.find("\n== 1/1 copy patched: Proc --copy " + (work / "data/client.lzma").string()), std::string::npos) << log;
  // The processor prints what it sees of the variable set above, so null means that the child's
  // environment was cleared of it.
  EXPECT_NE(log.find("env=null"), std::string::npos) << log;
  EXPECT_NE(log.find("cwd=" + work.string()), std::string::npos) << log;
  EXPECT_NE(log.find("cp=" + lib(kProcPath).string() + "\n"), std::string::npos) << log;  // the jar once
  EXPECT_FALSE(std::filesystem::exists(work));

  const auto record = read_processed_record(paths(), kVersionId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->installer, plan.installer_sha1);
  std::vector<std::string> recorded;
  for (const auto& f : record->files) recorded.push_back(f.path);
  // The order follows the collection: the carried jar first, then the mappings from the profile's
  // data, then the patched library from the version document. The processor's jar turns up again
  // as a library and is dropped, and the served library has a URL and is left out.
  EXPECT_EQ(recorded, (std::vector<std::string>{kProcPath, kMappingsPath, kPatchedPath}));
  EXPECT_EQ(record->files[1].sha1, core::sha1_hex("hello"));

  // The same installer again: nothing is run or written.
  std::filesystem::resize_file(log_path(), 0);
  // The log was emptied beforehand, and a run always writes at least its header, so an empty file
  // proves that the record was trusted.
  ASSERT_TRUE(install(plan));
  EXPECT_EQ(read_file(log_path()), "");

  // A changed byte of the same length is noticed only with verify.
  {
    std::ofstream(lib(kMappingsPath), std::ios::binary | std::ios::trunc) << "jello";
  }
  ASSERT_TRUE(install(plan));
  EXPECT_EQ(read_file(log_path()), "");
  // With verify the contents are hashed and no longer match the record, so the step runs. The
  // processor isn't skipped because its output digest is wrong too, and it writes the file anew.
  ASSERT_TRUE(install(plan, /*verify=*/true));
  EXPECT_EQ(read_file(lib(kMappingsPath)), "hello");
  EXPECT_NE(read_file(log_path()).find("== 1/1"), std::string::npos);

  // Another installer: the run happens again, its processor is skipped as its
  // outputs already match, and the record names the new installer.
  auto other = plan;
  other.installer_sha1 = std::string(40, 'a');
  ASSERT_TRUE(install(other));
  // The header is there again, but no line starting a step, which tells a skipped processor from a
  // skipped run.
  EXPECT_EQ(read_file(log_path()).find("=="), std::string::npos);
  EXPECT_EQ(read_processed_record(paths(), kVersionId)->installer, other.installer_sha1);
}

TEST_F(InstallStep, ServerOnlyProcessorsAndLegacyInstallersOnlyRecord) {
  // Neither processor counts as a client one: an empty list names no side at all, which differs
  // from leaving `sides` out.
  const auto jar = write_installer("server-only.jar",
                                   modern_profile({{{"sides", ordered_json::array()}, {"jar", "test:proc:1.0"}},
                                                   {{"sides", {"server"}}, {"jar", "test:proc:1.0"}}}));
  ASSERT_TRUE(install(plan_for(jar)));
  EXPECT_FALSE(std::filesystem::exists(log_path()));
  // The folder's absence shows that the scratch folder was never created, not merely cleaned up.
  EXPECT_FALSE(std::filesystem::exists(paths().cache_dir() / "forge"));
  ASSERT_TRUE(read_processed_record(paths(), kVersionId));

  // An old single-file installer naming plain-http repositories.
  const ordered_json legacy = {
      {"install",
       {{"profileName", "Forge"}, {"path", "net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10"},
        {"filePath", "forge-1.7.10-universal.jar"}, {"minecraft", "1.7.10"}}},
      {"versionInfo",
       {{"id", "1.7.10-Forge10.13.4.1614-1.7.10"},
        {"inheritsFrom", "1.7.10"},
        {"libraries",
         {{{"name", "net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10"}, {"url", "http://files.minecraftforge.net/maven/"}},
          {{"name", "org.scala-lang:scala-library:2.11.1"}, {"url", "http://127.0.0.1:9/mirror/"}},
          {{"name", "com.mojang:authlib:1.5.21"}, {"url", "HTTP://libraries.minecraft.net/"}},
          {{"name", "org.ow2.asm:asm-all:5.0.3"},
           {"downloads", {{"artifact", {{"url", "http://maven.minecraftforge.net/org/ow2/asm/asm-all/5.0.3/asm-all-5.0.3.jar"}}}}}}}}}}};
  const auto legacy_jar = dir_.path() / "installers" / "legacy.jar";
  game::testing::write_zip(legacy_jar, {{"install_profile.json", legacy.dump()}, {"forge-1.7.10-universal.jar", "universal"}});
  auto plan = plan_for(legacy_jar);
  ASSERT_FALSE(plan.contents.profile);
  const auto& libs = plan.contents.version.libraries;
  // The upgrade reaches both a library's repository URL and an artifact's full URL, and a scheme
  // in capitals is recognised too.
  EXPECT_EQ(libs[0].url, "https://files.minecraftforge.net/maven/");
  EXPECT_EQ(libs[1].url, "http://127.0.0.1:9/mirror/");  // a mirror keeps working as given
  EXPECT_EQ(libs[2].url, "https://libraries.minecraft.net/");
  EXPECT_EQ(libs[3].downloads->artifact->url,
            "https://maven.minecraftforge.net/org/ow2/asm/asm-all/5.0.3/asm-all-5.0.3.jar");
  // Items without a digest of their own still name the repository's side file.
  const auto items = collect_library_files(profile_with_libraries(libs), {}, eval_context(), "https://l/");
  ASSERT_EQ(items.size(), 4u);
  // The artifact gave a URL but no digest, so the checksum has to be fetched from next to the
  // file.
  EXPECT_EQ(items[3].sha1_url, *items[3].url + ".sha1");

  ASSERT_TRUE(install(plan));
  const std::string id = "1.7.10-Forge10.13.4.1614-1.7.10";
  EXPECT_FALSE(std::filesystem::exists(paths().version_dir(id) / "installer.log"));
  const auto record = read_processed_record(paths(), id);
  ASSERT_TRUE(record);
  // Only the carried universal jar is listed. There is no profile to add entries, three libraries
  // have no artifact, and the fourth has a URL that isn't empty.
  ASSERT_EQ(record->files.size(), 1u);
  EXPECT_EQ(record->files[0].path,
            "net/minecraftforge/forge/1.7.10-10.13.4.1614-1.7.10/forge-1.7.10-10.13.4.1614-1.7.10.jar");
  EXPECT_EQ(read_file(lib(record->files[0].path)), "universal");
}

// Returns null for a success as well as for another kind of error, so one null check covers both.
const core::AreaError* area_of(const core::Status& s) { return s ? nullptr : s.error().get<core::AreaError>(); }

TEST_F(InstallStep, ProcessorFailuresNameTheStepAndTheReason) {
  // `reason` is the phrase shown to the user, while `detail_part` is a piece of the technical
  // detail, such as the failed processor's own output or the file with the wrong digest.
  struct Case {
    const char* name;
    ordered_json processor;
    const char* reason;
    std::string detail_part;
  } cases[] = {
      {"exit", {{"jar", "test:proc:1.0"}, {"args", {"--exit", "3"}}}, "it exited with exit code 3", "env="},
      {"not made",
       {{"jar", "test:proc:1.0"}, {"args", ordered_json::array()}, {"outputs", {{"[test:never:1.0]", "'00'"}}}},
       "what it made doesn't match the installer's checksums",
       "test/never/1.0/never-1.0.jar: not made"},
      {"mismatch",
       {{"jar", "test:proc:1.0"}, {"args", {"--write", "{MAPPINGS}", "abc"}}, {"outputs", {{"{MAPPINGS}", "'00'"}}}},
       "what it made doesn't match the installer's checksums",
       (std::string("-mappings.txt: SHA-1 ") + core::sha1_hex("abc") + " instead of 00")},
      {"missing library",
       {{"jar", "test:proc:1.0"}, {"classpath", {"test:absent:2.0"}}},
       "a library it needs is missing",
       "test/absent/2.0/absent-2.0.jar"},
      {"no main class", {{"jar", "test:nomain:1.0"}}, "its jar can't be read", "no Main-Class in its manifest"},
  };
  // The inner write creates the folders and an empty file, which the zip then replaces. Its
  // manifest lacks a Main-Class, so the jar opens but can't be started.
  game::testing::write_zip(dir_.write("store/libraries/test/nomain/1.0/nomain-1.0.jar", ""),
                           {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts without a log or record. The mappings file goes too, because the mismatch
    // case writes "abc" to it and the next case's first step should have to make it afresh.
    std::filesystem::remove_all(paths().version_dir(kVersionId));
    std::filesystem::remove(lib(kMappingsPath));
    // The failing processor stands between two good ones, so the step number in the message must
    // be 2 of 3, neither the first nor the last.
    const auto plan = plan_for(write_installer(std::string(c.name) + ".jar",
                                               modern_profile({copy_processor(), c.processor, copy_processor()})));
    auto status = install(plan);
    const auto* a = area_of(status);
    // The ternary keeps the message from asking a successful status for its error.
    ASSERT_NE(a, nullptr) << (status ? "success" : status.error().to_string());
    EXPECT_EQ(a->said.code, "loader_install_failed");
    // The step is named after the artifact part of the jar's coordinate, so `test:proc:1.0` shows
    // as proc.
    const std::string name = c.processor["jar"] == "test:nomain:1.0" ? "nomain" : "proc";
    EXPECT_EQ(a->said.english, fmt::format("Setting up Forge failed at step 2 of 3 ({}): {}.", name, c.reason));
    EXPECT_EQ(a->said.params, (core::Params{{"loader", std::string("Forge")}, {"step", std::int64_t{2}},
                                            {"count", std::int64_t{3}}}));
    ASSERT_TRUE(a->detail);
    EXPECT_NE(a->detail->find(c.detail_part), std::string::npos) << *a->detail;
    // The first processor had already made its files by then, yet nothing may be recorded, or the
    // next install would skip the unfinished steps.
    EXPECT_FALSE(read_processed_record(paths(), kVersionId)) << "no record after a failed run";
  }
}

TEST_F(InstallStep, AnIntactArchiveWithAnotherDigestIsAccepted) {
  const std::string out = std::string("[") + kPatchedCoord + "]";
  // The expected digest is forty times the letter b, which the written archive doesn't have. A
  // plain file would fail here, as the mismatch case shows; a zip that reads intact is let
  // through.
  auto profile = modern_profile({{{"jar", "test:proc:1.0"},
                                  {"args", {"--zip", out, "9"}},
                                  {"outputs", {{out, "'" + std::string(40, 'b') + "'"}}}}});
  // A real list is needed because the test reads the progress back from it; the detached tasks
  // used elsewhere aren't in a list.
  auto list = core::new_task_list([](const core::TaskRecord&) {});
  auto started = core::create_task(*list, {.kind = "install", .title = {"installInstance", {}, "Installing"}});
  ASSERT_TRUE(install_forge(*game_, plan_for(write_installer("zip.jar", profile)), java_, started.handle, false,
                            minecraft_jar_));
  const auto record = core::list_tasks(*list).at(0);
  // The total counts processors, so one processor gives 1 of 1 at the end.
  EXPECT_EQ(record.done, 1u);
  EXPECT_EQ(record.total, 1u);
  ASSERT_TRUE(record.stage);
  EXPECT_EQ(*record.stage, (core::Phrase{"settingUpLoader",
                                         {{"loader", std::string("Forge")}, {"step", std::int64_t{1}}, {"count", std::int64_t{1}}},
                                         "Setting up Forge (1/1)"}));
  EXPECT_EQ(record.detail, "proc");
  const std::string log = read_file(log_path());
  // The difference is accepted but not silently: the log names the file and both digests.
  EXPECT_NE(log.find("\nvaru: " + lib(kPatchedPath).string() + ": SHA-1 "), std::string::npos) << log;
  EXPECT_NE(log.find("instead of " + std::string(40, 'b') + ", archive intact (another zlib)\n"), std::string::npos);
}

TEST_F(InstallStep, DataValuesThatLeaveTheWorkFolderOrNameNoEntryFail) {
  // The entry isn't in the jar, so extraction fails before any processor starts, even though no
  // processor refers to `EXTRA`.
  auto missing = install(plan_for(write_installer(
      "missing.jar", modern_profile({copy_processor()}, {{"EXTRA", {{"client", "/data/missing.lzma"}}}}))));
  const auto* a = area_of(missing);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->said.code, "loader_installer_broken");
  EXPECT_TRUE(a->detail && a->detail->starts_with("data/missing.lzma: ")) << a->detail.value_or("");

  // The jar does contain an entry of this name, so the refusal can't be put down to a missing
  // entry; the value itself is rejected.
  auto escape = install(plan_for(write_installer(
      "escape.jar", modern_profile({copy_processor()}, {{"EXTRA", {{"client", "/data/../../../evil"}}}}),
      {{"data/../../../evil", "x"}})));
  ASSERT_FALSE(escape);
  ASSERT_TRUE(escape.error().is<core::InvalidDataError>()) << escape.error().to_string();
  EXPECT_EQ(escape.error().get<core::InvalidDataError>()->reason, "bad data value \"/data/../../../evil\"");
  // This is where the entry would land: from `cache/forge/<id>-<pid>/data`, three steps up lead to
  // `cache`.
  EXPECT_FALSE(std::filesystem::exists(paths().cache_dir() / "evil"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "evil"));
}

TEST_F(InstallStep, CarriedFilesStayInsideTheStoreAndAreChecked) {
  // Seen from `store/libraries`, two steps up lead to the test's root folder, so the file would
  // land beside the store.
  const auto jar = write_installer("carried.jar", modern_profile(ordered_json::array()), {{"maven/../../escape.jar", "evil"}});
  auto contents = read_installer_jar(jar);
  // Reading the jar succeeds even so; the path is refused when the files are unpacked.
  ASSERT_TRUE(contents) << contents.error().to_string();
  auto unpacked = unpack_installer_files(paths(), jar, *contents);
  ASSERT_FALSE(unpacked);
  EXPECT_TRUE(unpacked.error().is<core::InvalidInputError>()) << unpacked.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape.jar"));
  EXPECT_FALSE(std::filesystem::exists(paths().store_dir() / "escape.jar"));

  // A carried file whose bytes differ from the profile's digest is refused
  // and leaves the store's copy alone; a good copy already there is kept.
  auto profile = modern_profile(ordered_json::array());
  // The digest belongs to the text "other", not to the processor's jar that the installer carries.
  // It is in capitals, while the error is expected to give it in lower case.
  profile["libraries"][0]["downloads"]["artifact"]["sha1"] = upper(core::sha1_hex("other"));
  const auto bad_jar = write_installer("bad.jar", profile);
  auto bad_contents = read_installer_jar(bad_jar);
  ASSERT_TRUE(bad_contents);
  dir_.write(std::string("store/libraries/") + kProcPath, "stale");
  auto refused = unpack_installer_files(paths(), bad_jar, *bad_contents);
  ASSERT_FALSE(refused);
  const auto* mismatch = refused.error().get<core::HashMismatchError>();
  ASSERT_NE(mismatch, nullptr) << refused.error().to_string();
  EXPECT_EQ(mismatch->what, std::string("maven/") + kProcPath + " in " + bad_jar.string());
  EXPECT_EQ(mismatch->expected, core::sha1_hex("other"));
  // The carried bytes have to be checked before the store's file is replaced, or a bad installer
  // would overwrite a library that other versions may share.
  EXPECT_EQ(read_file(lib(kProcPath)), "stale");

  // Now the store holds exactly what the digest asks for, so the same installer that was refused
  // above is accepted without its carried bytes being used.
  dir_.write(std::string("store/libraries/") + kProcPath, "other");
  auto kept = unpack_installer_files(paths(), bad_jar, *bad_contents);
  ASSERT_TRUE(kept) << kept.error().to_string();
  // The result describes the copy in the store: "other" is 5 bytes long.
  EXPECT_EQ(kept->at(kProcPath), (CarriedFile{core::sha1_hex("other"), 5}));
}

TEST_F(InstallStep, CancellingARunningProcessorKillsIt) {
  // The processor would sleep for a minute, so a quick end can come only from the cancel.
  const auto plan = plan_for(write_installer(
      "slow.jar", modern_profile({{{"jar", "test:proc:1.0"}, {"args", {"--sleep", "60000"}}}})));
  auto started = core::create_detached_task("install");
  // The cancel comes once the processor runs: its first output line in the
  // log tells, polled, bounded.
  std::jthread canceller([&] {
    // At most 2400 waits of 25 ms, which makes 60 seconds. If the line never appears, the cancel
    // is still sent, so the test can't hang on this thread.
    for (int i = 0; i < 2400 && read_file(log_path()).find("cp=") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    started.handle.cancellation().cancel();
  });
  const auto begin = std::chrono::steady_clock::now();
  // Runs on the test's own thread and blocks until the processor ends. The thread above is joined
  // when it goes out of scope, before the task it refers to is destroyed.
  auto status = install_forge(*game_, plan, java_, started.handle, false, minecraft_jar_);
  ASSERT_FALSE(status);
  // A killed child must be reported as cancelled and not as a failed step, which is how any other
  // bad exit appears.
  EXPECT_TRUE(status.error().is_cancelled()) << status.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, varu::testing::timeouts::process()) << "the cancel didn't end it";
}

}  // namespace
}  // namespace varu::game::forge
