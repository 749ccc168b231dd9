#include "shell/native_background.hpp"

// Kept apart from the rest of the shell: Xlib's headers define macros (Status, None, Bool) that
// clash with ours.
#include <cmath>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace launcher::shell {
namespace {

#ifdef GDK_WINDOWING_X11
// `value` (0 to 1) scaled into the bits of `mask`.
unsigned long channel(double value, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  const unsigned long max = mask >> shift;
  return (static_cast<unsigned long>(std::lround(value * static_cast<double>(max))) << shift) &
         mask;
}
#endif

}  // namespace

void set_native_background(GtkWidget* window, const GdkRGBA& colour) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkVisual* gdk_visual = gdk_window_get_visual(gdk_window);
  const Visual* visual = gdk_x11_visual_get_xvisual(gdk_visual);
  const unsigned long rgb = visual->red_mask | visual->green_mask | visual->blue_mask;
  unsigned long pixel = channel(colour.red, visual->red_mask) |
                        channel(colour.green, visual->green_mask) |
                        channel(colour.blue, visual->blue_mask);
  // In a 32-bit visual the bits the colours leave are alpha: opaque.
  if (gdk_visual_get_depth(gdk_visual) == 32) pixel |= ~rgb & 0xffffffffUL;
  XSetWindowBackground(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), pixel);
#else
  (void)window;
  (void)colour;
#endif
}

}  // namespace launcher::shell
