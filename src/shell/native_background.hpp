#pragma once

#include <gtk/gtk.h>

namespace launcher::shell {

// Makes the window system itself fill the realized `window` with `colour` whenever it maps or
// exposes it, before the program has drawn anything. X11 only: a Wayland compositor shows a
// window only once the program has drawn it.
void set_native_background(GtkWidget* window, const GdkRGBA& colour);

}  // namespace launcher::shell
