// The tray icon: our own StatusNotifierItem on the session bus, its menu
// exported with libdbusmenu. `ItemIsMenu` is false, so the desktop's tray
// host sends a left click as `Activate` (reported as a left click, button
// released) and opens the menu with its own menu gesture.
//
// Where no session bus or no tray host (StatusNotifierWatcher) exists, one
// line is logged and the tray waits: it registers when a host appears.
// Build failures of the menu or the item are errors.
//
// Create, handlers and destruction on the main thread; MenuItem::set_text
// from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/error.h"

namespace varu::desktop {

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
  int x = 0, y = 0;
};

struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;

  static MenuEntry item(std::string id, std::string text) { return {Kind::Item, std::move(id), std::move(text)}; }
  static MenuEntry separator() { return {Kind::Separator, {}, {}}; }
};

struct TrayConfig {
  std::string id = "main";
  std::string title;    // empty: no title
  std::string tooltip;
  std::string icon_png;  // empty: an icon without an image
};

class MenuItem {
 public:
  struct Impl;
  explicit MenuItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::string& id() const;
  std::string text() const;
  // Changes the text shown in the menu (any thread).
  void set_text(std::string text);

 private:
  std::shared_ptr<Impl> impl_;
};

class Tray {
 public:
  using MenuHandler = std::function<void(const std::string& id)>;
  using ClickHandler = std::function<void(const TrayEvent&)>;

  static Result<std::shared_ptr<Tray>> create(TrayConfig config, std::vector<MenuEntry> menu, MenuHandler on_menu,
                                              ClickHandler on_click);
  ~Tray();

  // The menu item with that id, or null.
  std::shared_ptr<MenuItem> item(std::string_view id) const;
  // The bus name the item is exported under (empty without a bus).
  std::string bus_name() const;
  // True once a tray host accepted the item.
  bool registered() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varu::desktop
