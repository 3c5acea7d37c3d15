// The machine's local time zone by name, and pinning it in TZ.
//
// With TZ unset, glibc checks /etc/localtime again at every local-time
// conversion (a stat under its time-zone lock). libzip converts every entry's
// time as it opens an archive, so listing a folder of jars paid one stat and
// one lock per entry, and threads listing at once queued on that lock. With
// TZ naming the same zone, glibc reads the zone once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varu::core {

// Where the zone is read from; the defaults are the real system.
struct LocalZoneFiles {
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path timezone = "/etc/timezone";
  std::filesystem::path zoneinfo = "/usr/share/zoneinfo";
};

// The name of the zone `localtime` stands for ("Europe/Berlin"): the part of
// its link's target below a "zoneinfo" folder, else (a copied file) the first
// line of `timezone` when that zone's file holds the same bytes. Only a name
// whose file exists under `zoneinfo` counts, so that TZ never names a zone
// glibc would read as UTC. Nothing otherwise.
std::optional<std::string> local_zone_name(const LocalZoneFiles& files = {});

// Sets TZ to local_zone_name() when TZ is unset; an existing TZ, even empty,
// stays. Changes the process environment: call it at start, before any
// thread runs. Children inherit the same zone, now by name.
void pin_local_zone(const LocalZoneFiles& files = {});

}  // namespace varu::core
