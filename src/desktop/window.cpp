/*
 * Carries out window operations as direct GTK and WebKit calls on the two widgets handed to the
 * constructor, after a main-thread check at the top of each method. Maximised, focus, size and
 * title are read from GTK when asked. Minimised and full-screen come from state_bits_, and
 * dragging from last_press_; no method here writes either, so their answers are as fresh as the
 * last update made through the accessors in the header.
 */
#include "desktop/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/check.h"
#include "desktop/main_thread.h"

namespace varu::desktop {

// Keeps the raw widget pointers without taking a reference, so this object doesn't keep the
// widgets alive, and the defaulted destructor doesn't destroy them.
Window::Window(App& app, WindowConfig config, GtkWindow* window, WebKitWebView* view)
    : app_(app), config_(std::move(config)), window_(window), view_(view) {}

Window::~Window() = default;

void Window::show() {
  VARU_DCHECK(on_main_thread());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}
void Window::hide() {
  VARU_DCHECK(on_main_thread());
  gtk_widget_hide(GTK_WIDGET(window_));
}
void Window::minimize() {
  VARU_DCHECK(on_main_thread());
  gtk_window_iconify(window_);
}
void Window::unminimize() {
  VARU_DCHECK(on_main_thread());
  gtk_window_deiconify(window_);
}
void Window::set_focus() {
  VARU_DCHECK(on_main_thread());
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
}
void Window::maximize() {
  VARU_DCHECK(on_main_thread());
  gtk_window_maximize(window_);
}
void Window::unmaximize() {
  VARU_DCHECK(on_main_thread());
  gtk_window_unmaximize(window_);
}
void Window::toggle_maximize() {
  VARU_DCHECK(on_main_thread());
  if (is_maximized())
    unmaximize();
  else
    maximize();
}
void Window::set_fullscreen(bool on) {
  VARU_DCHECK(on_main_thread());
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
}
void Window::set_decorations(bool on) {
  VARU_DCHECK(on_main_thread());
  gtk_window_set_decorated(window_, on);
}
void Window::set_title(const std::string& title) {
  VARU_DCHECK(on_main_thread());
  gtk_window_set_title(window_, title.c_str());
}

void Window::close() {
  VARU_DCHECK(on_main_thread());
  // Goes through "delete-event" like a click on a close button would.
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // A widget has no GdkWindow until it is realized, so closing a window that was never shown sends
  // an event with a null window.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  // gdk_event_free drops a reference on the event's window, so one is taken here to balance it.
  ev->any.window = gw ? GDK_WINDOW(g_object_ref(gw)) : nullptr;
  ev->any.send_event = TRUE;
  gboolean handled = FALSE;
  // Emitting the signal by hand skips GTK's own destroy after an unhandled delete event, which is
  // why the destroy follows here. A handler that returns TRUE keeps the window.
  g_signal_emit_by_name(window_, "delete-event", ev, &handled);
  gdk_event_free(ev);
  if (!handled) gtk_widget_destroy(GTK_WIDGET(window_));
}

bool Window::start_dragging() {
  VARU_DCHECK(on_main_thread());
  // The drag needs the button, root position and time of a real press, so there is nothing to
  // start from without a record.
  if (!last_press_.valid) return false;
  gtk_window_begin_move_drag(window_, last_press_.button, last_press_.x_root, last_press_.y_root,
                             last_press_.time);
  return true;
}

bool Window::is_visible() const {
  VARU_DCHECK(on_main_thread());
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}
bool Window::is_maximized() const {
  VARU_DCHECK(on_main_thread());
  return gtk_window_is_maximized(window_);
}
bool Window::is_minimized() const {
  VARU_DCHECK(on_main_thread());
  // GTK 3 has no getter for the iconified state, so it is read from the recorded event bits.
  return (state_bits_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
bool Window::is_fullscreen() const {
  VARU_DCHECK(on_main_thread());
  return (state_bits_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
bool Window::is_focused() const {
  VARU_DCHECK(on_main_thread());
  return gtk_window_is_active(window_);
}
bool Window::is_decorated() const {
  VARU_DCHECK(on_main_thread());
  return gtk_window_get_decorated(window_);
}
bool Window::is_resizable() const {
  VARU_DCHECK(on_main_thread());
  return gtk_window_get_resizable(window_);
}
std::string Window::title() const {
  VARU_DCHECK(on_main_thread());
  const char* t = gtk_window_get_title(window_);
  // An unset title is a null pointer, which std::string can't be built from.
  return t ? t : "";
}
Size Window::inner_size() const {
  VARU_DCHECK(on_main_thread());
  // The web view's own allocation, in logical pixels: at a scale factor of 2, a width of 800
  // covers 1600 device pixels.
  return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)), gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
}
Size Window::outer_size() const {
  VARU_DCHECK(on_main_thread());
  Size s;
  gtk_window_get_size(window_, &s.width, &s.height);
  return s;
}
Position Window::outer_position() const {
  VARU_DCHECK(on_main_thread());
  Position p;
  gtk_window_get_position(window_, &p.x, &p.y);
  return p;
}
int Window::scale_factor() const {
  VARU_DCHECK(on_main_thread());
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

void Window::eval(const std::string& script) {
  VARU_DCHECK(on_main_thread());
  // The length is passed, so the script needn't end at its first null byte. With no callback,
  // neither the result nor a script error comes back to the caller.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace varu::desktop
