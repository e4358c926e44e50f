#pragma once

namespace SX_2_3 {

// The application's menu bar, as windows see it when they disable the menus while modal. GTK has
// no application-wide menu: the program registers its menu bar here. Main thread only.
class SxApplicationMenu {
  public:
    // menuShell: a GtkMenuShell*, or null for none. The registration ends by itself when the
    // menu bar is destroyed.
    static void setMenuBar(void* menuShell);
    static void* getMenuBar();
};

}  // namespace SX_2_3
