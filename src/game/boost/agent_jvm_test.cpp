// The agent in a real JVM: the test variant of the jar (whose fingerprint
// sets are those of the synthetic game classes under agent/test) and the
// production jar, loaded with -javaagent in front of synthetic client jars.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "game/boost/agent_arg.h"
#include "game/boost/status.h"
#include "game/java/child_process.h"
#include "tests/support/temp_dir.h"

namespace varu::game::boost {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = VARU_BOOST_DIR;

struct GameRun {
  std::string out;
  std::string err;
  std::optional<BoostStatus> status;

  const BoostPatch& patch(std::string_view id) const {
    static const BoostPatch none;
    if (!status) return none;
    for (const auto& p : status->patches)
      if (p.id == id) return p;
    return none;
  }
  bool prints(std::string_view line) const { return out.find(std::string(line) + "\n") != std::string::npos; }
};

struct GameSpec {
  std::string client = "exact";
  std::string jar = "varu-boost-test.jar";
  std::string options = "mc=26.1,look=neutral";
  std::vector<std::string> properties;
  std::vector<std::string> extra_classpath;
  std::string game_folder = "minecraft";
  std::string version_arg = "26.1";
};

GameRun run_game(const GameSpec& g) {
  varu::testing::TempDir dir;
  const fs::path game_dir = dir.path() / g.game_folder;
  fs::create_directories(game_dir);
  java::ChildSpec spec;
  spec.program = VARU_JAVA;
  spec.args = g.properties;
  spec.args.push_back("-javaagent:" + (kDir / g.jar).string() + "=" + g.options);
  std::string cp = (kDir / ("client-" + g.client + ".jar")).string();
  for (const auto& e : g.extra_classpath) cp += ":" + (kDir / e).string();
  spec.args.insert(spec.args.end(), {"-cp", cp, "net.minecraft.client.main.Main", "--gameDir", game_dir.string(), "--version", g.version_arg});
  spec.env_remove = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};
  spec.limit = std::chrono::seconds(60);
  spec.capture_stdout = true;
  auto outcome = java::run_child(spec);
  EXPECT_TRUE(outcome && outcome->success()) << (outcome ? outcome->err : outcome.error().message());
  GameRun r;
  if (!outcome) return r;
  r.out = outcome->out;
  r.err = outcome->err;
  r.status = read_status(status_path(game_dir));
  EXPECT_TRUE(r.status) << "no readable status file";
  return r;
}

const std::vector<std::string> kLoading = {"loading-screen.close-at-once", "loading-screen.no-minimum-time",
                                           "loading-screen.look"};

const std::string kListing =
    "resource=demo:textures/b.png\n"
    "resource=demo:textures/a.png\n"
    "log=Invalid path in datapack: demo:textures/Bad Name.png, ignoring\n"
    "resource=demo:textures/sub/d.png\n";

// The fonts' selection as the game makes it: which providers are used and
// which code points go under which advance.
const std::string kFonts =
    "fontsUsed=4 4\n"
    "width 4=[32]\n"
    "width 6=[65, 66, 67]\n"
    "width 8=[68]\n";

TEST(BoostAgentJvm, AppliesEveryPatchToExactTargets) {
  const GameRun r = run_game({});
  for (const auto& id : kLoading) EXPECT_EQ(r.patch(id).state, "applied") << id;
  EXPECT_EQ(r.patch("title-fade.none").state, "applied");
  EXPECT_EQ(r.patch("title-screen.ready").state, "applied");
  EXPECT_EQ(r.patch("zip-index.list").state, "applied");
  EXPECT_EQ(r.patch("fonts.prepare").state, "applied");
  EXPECT_EQ(r.patch("fonts.select").state, "applied");
  EXPECT_EQ(r.patch("mipmaps.generate").state, "applied");
  EXPECT_EQ(r.patch("mipmaps.parallel").state, "applied");
  EXPECT_EQ(r.patch("pack-download.parallel").state, "applied");
  EXPECT_EQ(r.patch("pack-download.progress").state, "applied");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->mc, "26.1");
  EXPECT_EQ(r.status->look, "neutral");
  EXPECT_EQ(r.status->version.size(), 12u);
  EXPECT_EQ(r.status->claims, (std::vector<std::string>{"loading-screen", "title-fade", "mipmaps", "fonts", "zip-index",
                                                        "pack-download"}));
  EXPECT_EQ(r.status->patches.size(), 12u);

  // The edits at work: no minimum time, closed as the fade-out starts, no
  // logo, the launcher's background and the thin bar at 80 % alpha.
  EXPECT_TRUE(r.prints("readyToFadeOut=true")) << r.out;
  EXPECT_TRUE(r.prints("overlayClosed=true"));
  EXPECT_TRUE(r.prints("blits=0"));
  EXPECT_TRUE(r.prints("background=fill 0 0 320 240 ff0b0c10"));
  EXPECT_TRUE(r.prints("bar=fill 107 120 213 121 cc24262d"));
  EXPECT_TRUE(r.prints("bar=fill 107 120 160 121 ccd9dbe1"));
  EXPECT_TRUE(r.prints("titleFades=false"));
  EXPECT_TRUE(r.prints("done"));
  // The zip pack listed through the index: no scan, entries in the zip's
  // order, the refused name logged.
  EXPECT_NE(r.out.find(kListing), std::string::npos) << r.out;
  EXPECT_FALSE(r.prints("zipScan"));
  // Fonts: the same selection, with each provider asked far less (exact
  // providers only for their own code points; space never preloaded).
  EXPECT_NE(r.out.find(kFonts), std::string::npos) << r.out;
  EXPECT_TRUE(r.prints("selectAsked=3 1 3 1"));
  EXPECT_TRUE(r.prints("preloadAsked=2 0 5"));
  // The title-screen line comes once, and no "no title screen" line.
  const auto first = r.err.find("[varu-boost] title screen at ");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[varu-boost] title screen at ", first + 1), std::string::npos);
  EXPECT_EQ(r.err.find("no title screen line"), std::string::npos);
  EXPECT_NE(r.err.find("[varu-boost] claimed loading-screen, title-fade, mipmaps, fonts, zip-index, pack-download\n"),
            std::string::npos)
      << r.err;
}

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

// The patched generator gives the game's own levels under every strategy,
// without the game's colour function; the sprites' levels are raised as
// fork-join tasks, largest sprite first, equal sizes in their own order (a
// common pool without threads runs each task as it is waited for, which
// keeps the order fixed).
TEST(BoostAgentJvm, MipLevelsAreTheGamesOwnAndSpritesRunLargestFirst) {
  const std::vector<std::string> no_pool_threads = {"-Djava.util.concurrent.ForkJoinPool.common.parallelism=0"};
  const GameRun patched = run_game({.properties = no_pool_threads});
  const GameRun game = run_game({.jar = "varu-boost.jar", .properties = no_pool_threads});
  const auto levels = lines_starting(patched.out, "mip ");
  EXPECT_EQ(levels.size(), 10u) << patched.out;
  EXPECT_EQ(levels, lines_starting(game.out, "mip "));
  // Black and white averaged in linear light, not halfway in sRGB.
  EXPECT_TRUE(patched.prints("mip MEAN 2x2: [1x1 ffbcbcbc] [1x1 ffbcbcbc] [1x1 ffbcbcbc]"));
  EXPECT_TRUE(patched.prints("mipBlends=0"));
  EXPECT_TRUE(game.prints("mipBlends=45"));
  EXPECT_TRUE(patched.prints("mipOrder=bdcae")) << patched.out;
  EXPECT_TRUE(game.prints("mipOrder=abcde"));
  EXPECT_EQ(patched.out.find("wrong level"), std::string::npos);
}

// Server pack downloads: a batch runs on four named threads (the first four
// requests wait for each other, so all four must take part), a single
// request in the caller; a failing request leaves the others running and
// is thrown after them; an interrupted caller interrupts the downloads and
// keeps its interrupt. The toast follows the game's clock.
TEST(BoostAgentJvm, PackDownloadsRunInParallelWithAProgressToast) {
  const GameRun r = run_game({});
  for (const std::string_view line : {
           "downloadThreads=Pack download #1,Pack download #2,Pack download #3,Pack download #4",
           "downloadResult=5 1 SynchronizedSet",
           "eventLog=6 overlapped=false",
           "singleDownload=caller",
           "thrown=boom others=2",
           "interruptedDownloads=3 callerInterrupted=true",
           "listener=Varu Boost's pack download listener",
           // Done within 300 ms without failure: never shown.
           "quickToasts=0",
           // Done with a failure: added on the main thread, titled with the
           // counts, the bar full in the failure colour, gone after 5 s.
           "failedToastsBeforeMainThread=0",
           "failedToasts=1",
           "toast=Varu Boost's pack download toast true true",
           "failed SHOW width 168",
           "failed text 10 6 ffe5484d 1 out of 2 pack(s) failed to download",
           "failed fill 10 27 158 28 ffe5484d",
           "failedAfter4999=SHOW",
           "failedAfter5000=HIDE",
           // Shown once the batch has run for 300 ms; sizes known, speed
           // sampled, then smoothed.
           "progressToastsAt299=0",
           "progressToasts=1",
           "progress fill 0 0 160 32 eb0b0c10",
           "progress text 10 6 ffe6e8ec Server Resource Packs",
           "progress text 10 16 ff8b909a 2.5 / 10 MB \\u00b7 1.2 MB/s \\u00b7 ~7 s",
           "progress fill 10 27 150 28 ff24262d",
           "progress fill 10 27 45 28 ffd9dbe1",
           "smoothed text 10 16 ff8b909a 3.2 / 10 MB \\u00b7 1.4 MB/s \\u00b7 ~5 s",
           // Joining a server: a card in the middle, the toast at 0, 0.
           "cardAt=0.0 0.0",
           "connect fill 80 88 240 120 d90b0c10",
           "reconfig fill 80 160 240 192 d90b0c10",
           "cornerAt=160.0 64.0",
           // Unknown sizes: no total, no time left, a quarter-wide segment.
           "unknown text 10 16 ff8b909a 0.5 MB \\u00b7 500 KB/s",
           "unknown fill 17 27 52 28 ffd9dbe1",
           "large text 10 16 ff8b909a 1.5 / 200 MB \\u00b7 1.5 MB/s \\u00b7 ~3 min",
       }) {
    EXPECT_TRUE(r.prints(line)) << line;
  }
  EXPECT_TRUE(r.prints("done")) << r.out << r.err;
}

TEST(BoostAgentJvm, VaruLookDrawsTheMarkAboveTheBar) {
  const GameRun r = run_game({.options = "mc=26.1,look=VARU"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->look, "varu");
  EXPECT_EQ(r.patch("loading-screen.look").state, "applied");
  EXPECT_NE(r.err.find("applied loading-screen.look (varu)"), std::string::npos) << r.err;
  const auto marks = std::count(r.out.begin(), r.out.end(), '\n');
  EXPECT_GT(marks, 12) << r.out;  // the mark's strokes come before the two bar fills
  EXPECT_TRUE(r.prints("bar=fill 107 120 213 121 cc24262d")) << r.out;
  // The download toast makes room for the mark and draws it.
  EXPECT_NE(r.err.find("applied pack-download.progress (varu)"), std::string::npos);
  EXPECT_TRUE(r.prints("progress SHOW width 177"));
  EXPECT_TRUE(r.prints("progress fill 9 7 13 9 ebffffff"));
  EXPECT_TRUE(r.prints("progress text 31 6 ffe6e8ec Server Resource Packs"));
}

TEST(BoostAgentJvm, AChangedMethodDropsItsWholeFeatureOnly) {
  const GameRun r = run_game({.client = "differ"});
  const auto& differs = r.patch("loading-screen.no-minimum-time");
  EXPECT_EQ(differs.state, "skipped");
  ASSERT_TRUE(differs.reason);
  EXPECT_TRUE(differs.reason->starts_with("isReadyToFadeOut differs (")) << *differs.reason;
  for (const char* id : {"loading-screen.close-at-once", "loading-screen.look"}) {
    EXPECT_EQ(r.patch(id).reason, "another patch of loading-screen doesn't apply") << id;
  }
  // A colour function the generator relies on differs: both mipmap patches go.
  const auto& colour = r.patch("mipmaps.generate");
  ASSERT_TRUE(colour.reason);
  EXPECT_TRUE(colour.reason->starts_with("MipmapGenerator.blend differs (")) << *colour.reason;
  EXPECT_EQ(r.patch("mipmaps.parallel").reason, "another patch of mipmaps doesn't apply");
  EXPECT_TRUE(r.prints("mipBlends=45"));
  EXPECT_TRUE(r.prints("mipOffCaller=false"));
  // The requests' lambda differs: neither pack-download patch applies.
  const auto& lambda = r.patch("pack-download.parallel");
  ASSERT_TRUE(lambda.reason);
  EXPECT_TRUE(lambda.reason->starts_with("runDownload's lambda differs (")) << *lambda.reason;
  EXPECT_EQ(r.patch("pack-download.progress").reason, "another patch of pack-download doesn't apply");
  EXPECT_TRUE(r.prints("downloadThreads=caller"));
  EXPECT_TRUE(r.prints("listener=the game's listener"));
  EXPECT_EQ(r.patch("title-fade.none").state, "applied");
  EXPECT_EQ(r.patch("title-screen.ready").state, "applied");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->claims, (std::vector<std::string>{"title-fade", "fonts", "zip-index"}));
  // The loading screen runs as the game wrote it.
  EXPECT_TRUE(r.prints("readyToFadeOut=false"));
  EXPECT_TRUE(r.prints("overlayClosed=false"));
  EXPECT_TRUE(r.prints("blits=2"));
  EXPECT_TRUE(r.prints("titleFades=false"));
}

TEST(BoostAgentJvm, ModMixinsStopAPatchStewardsDont) {
  const GameRun r = run_game({.client = "mixed", .extra_classpath = {"mod.jar"}});
  const auto& fade = r.patch("title-fade.none");
  EXPECT_EQ(fade.state, "skipped");
  EXPECT_EQ(fade.reason, "the constructor is changed by com.example.mods.mixin.TitleScreenMixin");
  EXPECT_EQ(fade.mixin, "com.example.mods.mixin.TitleScreenMixin");
  EXPECT_EQ(fade.mod, "Example Mod");
  EXPECT_EQ(fade.jar, "mod.jar");
  EXPECT_EQ(r.patch("loading-screen.no-minimum-time").state, "applied");
  EXPECT_NE(r.err.find("applied loading-screen.no-minimum-time (over dev.varu.steward.mixin.LoadingOverlayMixin, "
                       "which leaves it to Boost)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.prints("titleFades=true"));
}

TEST(BoostAgentJvm, FeaturesTurnedOffOrClaimedByAnotherMod) {
  const GameRun off = run_game({.properties = {"-Dvaru.boost.off=fonts,bogus,title-fade"}});
  for (const char* id : {"title-fade.none", "fonts.prepare", "fonts.select"}) {
    EXPECT_EQ(off.patch(id).state, "off") << id;
    EXPECT_EQ(off.patch(id).reason, std::nullopt) << id;
  }
  EXPECT_EQ(off.patch("title-screen.ready").state, "applied");
  EXPECT_NE(off.err.find("[varu-boost] off: title-fade, fonts\n"), std::string::npos) << off.err;
  EXPECT_TRUE(off.prints("selectAsked=6 3 2 1"));
  EXPECT_TRUE(off.prints("titleFades=true"));

  const GameRun claimed = run_game({.properties = {"-Dtovrin.claim.loading-screen=fastload"}});
  for (const auto& id : kLoading) EXPECT_EQ(claimed.patch(id).reason, "loading-screen is fastload's") << id;
  EXPECT_NE(claimed.err.find("loading-screen is fastload's: left to it"), std::string::npos);
  EXPECT_TRUE(claimed.prints("blits=2"));
  EXPECT_TRUE(claimed.prints("titleFades=false"));
}

TEST(BoostAgentJvm, DumpsEachEditedClassBeforeAndAfter) {
  varu::testing::TempDir dump;
  run_game({.properties = {"-Dvaru.boost.dump=" + dump.path().string()}});
  for (const char* name : {"net.minecraft.client.gui.screens.LoadingOverlay", "net.minecraft.client.gui.screens.TitleScreen"}) {
    EXPECT_TRUE(fs::exists(dump.path() / (std::string(name) + ".in.class"))) << name;
    EXPECT_TRUE(fs::exists(dump.path() / (std::string(name) + ".out.class"))) << name;
  }
}

TEST(BoostAgentJvm, ProductionJarAppliesNothing) {
  const GameRun r = run_game({.jar = "varu-boost.jar"});
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(r.status->claims.empty());
  for (const auto& p : r.status->patches) {
    EXPECT_EQ(p.state, "skipped") << p.id;
    ASSERT_TRUE(p.reason) << p.id;
    const bool refused = p.reason->find(" differs (") != std::string::npos ||
                         p.reason->starts_with("another patch of ") || p.reason->starts_with("no class ");
    EXPECT_TRUE(refused) << p.id << ": " << *p.reason;
  }
  ASSERT_TRUE(r.patch("title-screen.ready").reason);
  EXPECT_TRUE(r.patch("title-screen.ready").reason->starts_with("extractRenderState differs ("));
  EXPECT_TRUE(r.prints("readyToFadeOut=false"));
  EXPECT_TRUE(r.prints("blits=2"));
  EXPECT_TRUE(r.prints("titleFades=true"));
  EXPECT_TRUE(r.prints("zipScan"));
  EXPECT_NE(r.out.find(kListing), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kFonts), std::string::npos) << r.out;
  EXPECT_TRUE(r.prints("selectAsked=6 3 2 1"));
  EXPECT_TRUE(r.prints("preloadAsked=3 3 5"));
  EXPECT_TRUE(r.prints("downloadThreads=caller"));
  EXPECT_TRUE(r.prints("downloadResult=5 1 HashSet"));
  EXPECT_TRUE(r.prints("thrown=boom others=1"));
  EXPECT_TRUE(r.prints("listener=the game's listener"));
  EXPECT_TRUE(r.prints("failedToasts=0"));
  EXPECT_NE(r.err.find("[varu-boost] no title screen line"), std::string::npos);
  EXPECT_EQ(r.err.find("title screen at"), std::string::npos);
}

TEST(BoostAgentJvm, OlderGameVersionHasNothingToPatch) {
  const GameRun r = run_game({.options = "look=neutral", .game_folder = "my game", .version_arg = "1.21.4"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->mc, "1.21.4");
  EXPECT_TRUE(r.status->patches.empty());
  EXPECT_NE(r.err.find("[varu-boost] Minecraft 1.21.4: nothing to patch"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[varu-boost] no title screen line"), std::string::npos);
  EXPECT_TRUE(r.prints("titleFades=true"));
}

// Runs one of the probes under agent/test/probe against the test jar's
// classes (and a client jar's, when named).
std::string run_probe(const std::string& main_class, std::vector<std::string> args = {}, const std::string& client = {}) {
  java::ChildSpec spec;
  spec.program = VARU_JAVA;
  std::string cp = (kDir / "varu-boost-test.jar").string() + ":" + (kDir / "probe").string();
  if (!client.empty()) cp += ":" + (kDir / ("client-" + client + ".jar")).string();
  spec.args = {"-Djava.util.concurrent.ForkJoinPool.common.parallelism=0", "-cp", cp, main_class};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.limit = std::chrono::seconds(60);
  spec.capture_stdout = true;
  auto outcome = java::run_child(spec);
  EXPECT_TRUE(outcome && outcome->success()) << (outcome ? outcome->err : "");
  return outcome ? outcome->out : "";
}

TEST(BoostAgentJvm, FontProviderSelection) {
  EXPECT_EQ(run_probe("dev.varu.tovrin.SelectionProbe"),
            "ordered: [1, 2] [3] [9] []\n"
            "tested: [5] [4, 6, 8] []\n"
            "many: 300 0 0 -1\n"
            "lengths: supported and has differ in length\n");
}

// Steward's mixin moved the sprites' loop into a MixinExtras bridge: the
// fingerprint is the game jar's method, the edit lands in the bridge, and
// the edited loader raises the larger sprite first.
TEST(BoostAgentJvm, SpriteLoopInStewardsBridgeIsEditedThere) {
  const std::string out = run_probe("dev.varu.boost.BridgeProbe",
                                    {(kDir / "client-exact.jar").string(), (kDir / "client-mixed.jar").string()}, "exact");
  EXPECT_EQ(out,
            "applied mipmaps.parallel (over dev.varu.steward.mixin.SpriteLoaderMixin, which leaves it to Boost)\n"
            "raised: large small\n");
}

TEST(BoostAgentJvm, ClassFilesNewerThanAsmReadAndKeepTheirVersion) {
  const std::string out = run_probe("dev.varu.boost.VersionProbe", {(kDir / "client-exact.jar").string()});
  const std::string applied = " | title-fade.none applied | title-screen.ready applied\n";
  EXPECT_NE(out.find("major65: written 65.0" + applied), std::string::npos) << out;
  EXPECT_NE(out.find("major69: written 69.0" + applied), std::string::npos) << out;
  const std::string ts = "net/minecraft/client/gui/screens/TitleScreen";
  for (const std::string& line : {
           "minor1: unchanged | title-fade.none " + ts + " is a class file 69.1, newer than the agent reads",
           "tag21: unchanged | title-fade.none " + ts + " (class file 65) holds constant-pool tag 21, which the agent can't read",
           "attribute: unchanged | title-fade.none " + ts + " (class file 65) has the attribute SourceFilx, which the agent can't read",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
}  // namespace varu::game::boost
