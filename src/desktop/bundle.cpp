/*
 * Answers the package format from two sources: the text compiled in through VARU_BUNDLE_TYPE and
 * an atomic override, which wins once set. Both go through the same name table, so a text outside
 * it never becomes a format.
 */
#include "desktop/bundle.h"

#include <array>
#include <atomic>
#include <utility>

#ifndef VARU_BUNDLE_TYPE
#define VARU_BUNDLE_TYPE "none"
#endif

namespace varu::desktop {

namespace {

constexpr std::array<std::pair<BundleType, std::string_view>, 6> kNames = {{
    {BundleType::Deb, "deb"},
    {BundleType::Rpm, "rpm"},
    {BundleType::AppImage, "appimage"},
    {BundleType::Msi, "msi"},
    {BundleType::Nsis, "nsis"},
    {BundleType::None, "none"},
}};

// -1 while no automation run replaced the build's format.
std::atomic<int> automation_override{-1};

}  // namespace

std::string_view bundle_type_name(BundleType type) {
  for (const auto& [t, name] : kNames)
    if (t == type) return name;
  return "none";
}

// The comparison is exact: "deb" parses, while "DEB" and an empty text give nothing.
std::optional<BundleType> parse_bundle_type(std::string_view text) {
  for (const auto& [t, name] : kNames)
    if (name == text) return t;
  return std::nullopt;
}

namespace {

// The format the build recorded.
BundleType built_bundle_type() {
  // Parsed once, on first use; a text outside the table counts as None.
  static const BundleType built = parse_bundle_type(VARU_BUNDLE_TYPE).value_or(BundleType::None);
  return built;
}

}  // namespace

BundleType bundle_type() {
  // Deb has the value 0, so only a negative number can mean that nothing was replaced.
  const int replaced = automation_override.load(std::memory_order_acquire);
  return replaced < 0 ? built_bundle_type() : static_cast<BundleType>(replaced);
}

bool use_automation_bundle_type(std::string_view text) {
  const auto type = parse_bundle_type(text);
  // An unknown text leaves the current answer unchanged.
  if (!type) return false;
  automation_override.store(static_cast<int>(*type), std::memory_order_release);
  return true;
}

}  // namespace varu::desktop
