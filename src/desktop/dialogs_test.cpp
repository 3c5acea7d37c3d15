#include "desktop/dialogs.h"

#include <gtk/gtk.h>

#include <deque>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/desktop_session.h"
#include "tests/support/desktop_test_app.h"
#include "tests/support/temp_dir.h"

namespace varu::desktop {
namespace {

using nlohmann::json;

// Plays the user: answers each dialog that appears with the next response
// of the queue (a file chooser gets `file` chosen first) and records what
// the dialogs said.
struct DialogAnswerer {
  std::deque<int> responses;
  std::vector<std::string> texts;
  std::string file;
  guint timer = 0;

  void start() {
    timer = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<DialogAnswerer*>(data);
          GList* windows = gtk_window_list_toplevels();
          for (GList* l = windows; l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            if (!GTK_IS_DIALOG(w) || !gtk_widget_get_visible(w) || self->responses.empty()) continue;
            if (GTK_IS_MESSAGE_DIALOG(w)) {
              gchar* text = nullptr;
              g_object_get(w, "text", &text, nullptr);
              self->texts.emplace_back(text ? text : "");
              g_free(text);
            } else if (GTK_IS_FILE_CHOOSER(w)) {
              // The chooser accepts only once its folder has loaded and the
              // file is selected: retry on every tick until it closes.
              if (self->texts.empty() || self->texts.back() != "chooser") self->texts.emplace_back("chooser");
              gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(w), self->file.c_str());
              gtk_dialog_response(GTK_DIALOG(w), self->responses.front());
              break;
            }
            const int r = self->responses.front();
            self->responses.pop_front();
            gtk_dialog_response(GTK_DIALOG(w), r);
            break;
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~DialogAnswerer() {
    if (timer) g_source_remove(timer);
  }
};

TEST(Dialogs, PageDialogsAndDialogCommandsAreNative) {
  VARU_REQUIRE_DISPLAY();
  testing::TempDir tmp;
  const auto chosen = tmp.write("pack.mrpack", "zip");
  AppConfig config = testing::test_app_config();
  config.windows[0].visible = true;
  config.permissions.merge(Permissions::dialog_defaults());
  App app(config, testing::page_assets(R"JS(
    const V = window.__VARU__;
    window.addEventListener('load', async () => {
      const out = {};
      out.first = confirm('Delete it?');
      out.second = confirm('Really?');
      alert('Done');
      out.message = await V.invoke('plugin:dialog|message',
                                   { title: 'T', message: 'Sure?', kind: 'warning', buttons: 'okCancel' });
      out.opened = await V.invoke('plugin:dialog|open',
                                  { filters: [{ name: 'Packs', extensions: ['mrpack'] }], defaultPath: await V.invoke('dir') });
      await V.invoke('report', out);
    });
  )JS"));
  app.add_plugin(std::make_unique<DialogPlugin>());
  DialogAnswerer answerer;
  answerer.responses = {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK, GTK_RESPONSE_OK,
                        GTK_RESPONSE_ACCEPT};
  answerer.file = chosen.string();
  json report;
  app.register_command("dir", [&](Invocation call) { call.resolve(json(tmp.path().string())); });
  app.on_setup([&](App&) { answerer.start(); });
  app.register_command("report", [&](Invocation call) {
    report = call.args();
    call.resolve(json(nullptr));
    app.exit(0);
  });
  ASSERT_EQ(testing::run_bounded(app), 0);
  EXPECT_EQ(report["first"], true);
  EXPECT_EQ(report["second"], false);
  EXPECT_EQ(report["message"], true);
  EXPECT_EQ(report["opened"], chosen.string());
  EXPECT_EQ(answerer.texts,
            (std::vector<std::string>{"Delete it?", "Really?", "Done", "Sure?", "chooser"}));
}

}  // namespace
}  // namespace varu::desktop
