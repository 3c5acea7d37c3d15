// The built-in documents, as the launcher ships them.
#include "content/pack/builtin_documents.h"

namespace varu::content {

namespace {

// A raw string with the delimiter `json`, so its quotes need no escapes. builtin_pack_definition()
// parses it on first use and aborts the process when it doesn't read or fails check_definition(),
// so an edit has to keep the loader "fabric", the four keys of a mod, project ids of 8 ASCII
// letters or digits, and no id twice in one set. The reader skips `about`. The two ranges meet at
// 26.1 without overlapping: 26.1.2 takes the first set, 1.20.1 the second and 1.20 none. With
// revision 3 here, a manifest entry of 3 or more wins.
constexpr std::string_view kOptimizedPack = R"json({
  "about": "The optimized content pack built into the launcher: the fallback when the signed content manifest carries no newer definition under packs.varu-optimized. Raise revision on every change.",
  "id": "varu-optimized",
  "name": "Varu Optimized",
  "revision": 3,
  "loader": "fabric",
  "sets": [
    {
      "minecraft": [
        ">=26.1"
      ],
      "mods": [
        {
          "projectId": "AANobbMI",
          "slug": "sodium",
          "title": "Sodium",
          "why": "Rendering engine: the biggest FPS gain."
        },
        {
          "projectId": "gvQqBUqZ",
          "slug": "lithium",
          "title": "Lithium",
          "why": "Game logic (ticking, AI, physics): faster worlds, same behaviour."
        },
        {
          "projectId": "uXXizFIs",
          "slug": "ferrite-core",
          "title": "FerriteCore",
          "why": "Memory: less RAM for block states and models."
        },
        {
          "projectId": "5ZwdcRci",
          "slug": "immediatelyfast",
          "title": "ImmediatelyFast",
          "why": "Immediate-mode rendering (HUD, text, entities): fewer draw calls. Defaults kept; it reloads fonts after a server pack, which Boost's font pass handles."
        },
        {
          "projectId": "NNAgCjsB",
          "slug": "entityculling",
          "title": "Entity Culling",
          "why": "Skips drawing entities and block entities that can't be seen."
        },
        {
          "projectId": "51shyZVL",
          "slug": "moreculling",
          "title": "More Culling",
          "why": "Culls more kinds of block faces and models."
        },
        {
          "projectId": "g96Z4WVZ",
          "slug": "badoptimizations",
          "title": "BadOptimizations",
          "why": "Client optimizations outside rendering."
        },
        {
          "projectId": "LQ3K71Q1",
          "slug": "dynamic-fps",
          "title": "Dynamic FPS",
          "why": "Uses less CPU and GPU while the game is in the background, idle or on battery."
        },
        {
          "projectId": "9mtu0sUO",
          "slug": "fast-ip-ping",
          "title": "Fast IP Ping",
          "why": "Servers added by IP address ping without a slow reverse DNS lookup."
        },
        {
          "projectId": "w7ThoJFB",
          "slug": "zoomify",
          "title": "Zoomify",
          "why": "Zoom like OptiFine: hold C, scroll to zoom further."
        }
      ]
    },
    {
      "minecraft": [
        ">=1.20.1 <26.1"
      ],
      "mods": [
        {
          "projectId": "AANobbMI",
          "slug": "sodium",
          "title": "Sodium",
          "why": "Rendering engine: the biggest FPS gain."
        },
        {
          "projectId": "gvQqBUqZ",
          "slug": "lithium",
          "title": "Lithium",
          "why": "Game logic (ticking, AI, physics): faster worlds, same behaviour."
        },
        {
          "projectId": "uXXizFIs",
          "slug": "ferrite-core",
          "title": "FerriteCore",
          "why": "Memory: less RAM for block states and models."
        },
        {
          "projectId": "nmDcB62a",
          "slug": "modernfix",
          "title": "ModernFix",
          "why": "Memory and launch time (its Fabric builds stop at 1.21.1; skipped after). Boost doesn't run before 26.1."
        },
        {
          "projectId": "5ZwdcRci",
          "slug": "immediatelyfast",
          "title": "ImmediatelyFast",
          "why": "Immediate-mode rendering (HUD, text, entities): fewer draw calls."
        },
        {
          "projectId": "NNAgCjsB",
          "slug": "entityculling",
          "title": "Entity Culling",
          "why": "Skips drawing entities and block entities that can't be seen."
        },
        {
          "projectId": "51shyZVL",
          "slug": "moreculling",
          "title": "More Culling",
          "why": "Culls more kinds of block faces and models."
        },
        {
          "projectId": "g96Z4WVZ",
          "slug": "badoptimizations",
          "title": "BadOptimizations",
          "why": "Client optimizations outside rendering."
        },
        {
          "projectId": "LQ3K71Q1",
          "slug": "dynamic-fps",
          "title": "Dynamic FPS",
          "why": "Uses less CPU and GPU while the game is in the background, idle or on battery."
        },
        {
          "projectId": "9mtu0sUO",
          "slug": "fast-ip-ping",
          "title": "Fast IP Ping",
          "why": "Servers added by IP address ping without a slow reverse DNS lookup."
        },
        {
          "projectId": "w7ThoJFB",
          "slug": "zoomify",
          "title": "Zoomify",
          "why": "Zoom like OptiFine: hold C, scroll to zoom further."
        }
      ]
    }
  ]
}
)json";

// A project named here must not be in the optimized pack as well; the built-in pack's test
// compares the ids of both documents to hold that. An entry carries a `features` array because one
// mod can touch more than one: Skip Transitions has both `loading-screen` and `title-fade`, while
// PackForge has `zip-index` alone. check_definition() looks at pack definitions and not at this
// list, so its rules for ids and repeats don't cover an edit made here.
constexpr std::string_view kBoostOverlaps = R"json({
  "about": "Mods that do some of what Boost does; the front end mentions them before a launch. The signed content manifest's boostOverlaps replaces this list.",
  "mods": [
    {
      "projectId": "ZP7xHXtw",
      "slug": "rrls",
      "title": "Remove Reloading Screen",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "lkA9c1f1",
      "slug": "rrlb",
      "title": "Remove Reloading Bar",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "roKs0YXd",
      "slug": "repacked",
      "title": "Repacked",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "3IuO68q1",
      "slug": "puzzle",
      "title": "Puzzle",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "BwFQLeCh",
      "slug": "custom-splash-screen",
      "title": "Custom Splash Screen",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "4uhcFYch",
      "slug": "simple-splash-screen",
      "title": "Simple Splash Screen",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "h3XWIuzM",
      "slug": "dark-loading-screen",
      "title": "Dark Loading Screen",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "v3CYg2V9",
      "slug": "drippy-loading-screen",
      "title": "Drippy Loading Screen",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "cGHt9WgV",
      "slug": "animated-loading-screen",
      "title": "Animated Loading Screen",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "pUo9xEXY",
      "slug": "xtremeutilities",
      "title": "XtremeUtilities",
      "features": [
        "loading-screen"
      ]
    },
    {
      "projectId": "Zoz5HQjH",
      "slug": "skip-transitions",
      "title": "Skip Transitions",
      "features": [
        "loading-screen",
        "title-fade"
      ]
    },
    {
      "projectId": "NimDX7iQ",
      "slug": "packforge",
      "title": "PackForge",
      "features": [
        "zip-index"
      ]
    }
  ]
}
)json";

}  // namespace

// The view points at a string literal with static storage, so it stays valid for the whole process
// and callers may keep it without copying. Nothing is parsed or checked here: to the compiler this
// is plain text, so a missing comma shows up at run time, when builtin_pack_definition() parses it
// inside its function-local static. That static also means one parse, however often the pack is
// asked for. The line break before the closing delimiter belongs to the text, which JSON allows
// after the last brace.
std::string_view builtin_optimized_pack_text() { return kOptimizedPack; }

// Like the pack text, a view of a literal, with no copy, parse or allocation per call. Its length
// is found at compile time by looking for the terminating null, so the document can't contain a
// null byte: the view would end there. Both constants sit in an unnamed namespace, which leaves
// these two functions as the way for other source files to reach the texts.
std::string_view builtin_boost_overlaps_text() { return kBoostOverlaps; }

}  // namespace varu::content
