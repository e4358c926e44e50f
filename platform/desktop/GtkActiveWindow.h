#pragma once

typedef struct _GtkWindow GtkWindow;

namespace ZT {

// The program's toplevel window that has the focus, or null. On the main thread.
GtkWindow* ActiveGtkWindow();

}  // namespace ZT
