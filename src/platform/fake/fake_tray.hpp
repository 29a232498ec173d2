#pragma once
// Test double: tray icons as records of what was set on them; the test fires menu and mouse events through
// the handlers the icon was built with, and can make each step fail.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace zz::platform::fake {

struct FakeTrayIcon {
  TrayIconSpec spec;
  std::vector<std::string> tooltips;  // every tooltip set after the build, in order
  std::vector<RgbaImage> pictures;    // every picture set after the build, in order
  bool embedded = true;
};

class FakeTray final : public Tray {
 public:
  // Failure texts for the steps (empty: the step succeeds).
  std::string fail_menu_item, fail_menu, fail_build, fail_set_icon, fail_set_tooltip;
  bool embed_new_icons = true;

  Result<TrayMenuItem> create_menu_item(const TrayMenuItem& item) override {
    if (!fail_menu_item.empty()) return fail(fail_menu_item);
    return item;
  }
  Result<TrayMenu> create_menu(std::vector<TrayMenuItem> items) override {
    if (!fail_menu.empty()) return fail(fail_menu);
    return TrayMenu{std::move(items)};
  }
  Result<void> build(TrayIconSpec spec) override {
    if (!fail_build.empty()) return fail(fail_build);
    if (icons_.contains(spec.id)) return fail("tray icon id already in use: " + spec.id);
    const std::string id = spec.id;
    icons_[id] = FakeTrayIcon{std::move(spec), {}, {}, embed_new_icons};
    return {};
  }
  bool exists(const std::string& id) const override { return icons_.contains(id); }
  Result<void> set_icon(const std::string& id, const RgbaImage& image) override {
    if (!fail_set_icon.empty()) return fail(fail_set_icon);
    auto* i = find(id);
    if (!i) return fail("no tray icon " + id);
    i->pictures.push_back(image);
    return {};
  }
  Result<void> set_tooltip(const std::string& id, const std::string& text) override {
    if (!fail_set_tooltip.empty()) return fail(fail_set_tooltip);
    auto* i = find(id);
    if (!i) return fail("no tray icon " + id);
    i->tooltips.push_back(text);
    return {};
  }
  bool is_embedded(const std::string& id) const override {
    auto it = icons_.find(id);
    return it != icons_.end() && it->second.embedded;
  }
  std::optional<Rgb> host_foreground(const std::string& id) const override {
    return is_embedded(id) ? host_foreground_ : std::nullopt;
  }

  // The host publishes (or withdraws) its foreground colour: every icon hears of it, as from a real host.
  void set_host_foreground(std::optional<Rgb> colour) {
    host_foreground_ = colour;
    for (auto& [id, icon] : icons_)
      if (icon.spec.on_host_colours) icon.spec.on_host_colours();
  }

  [[nodiscard]] FakeTrayIcon* find(const std::string& id) {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : &it->second;
  }
  void choose(const std::string& id, const std::string& item) { find(id)->spec.on_menu(item); }
  void mouse(const std::string& id, const TrayIconEvent& e) { find(id)->spec.on_icon(e); }

 private:
  std::map<std::string, FakeTrayIcon> icons_;
  std::optional<Rgb> host_foreground_;
};

}  // namespace zz::platform::fake
