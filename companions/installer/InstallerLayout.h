#pragma once

#include <string>

typedef struct _GtkBuilder GtkBuilder;

namespace ZT {

// The installer's window layouts: one GtkBuilder file per layout name in the bundle's resources
// ("<name>.ui").
class InstallerLayout {
  public:
    static constexpr const char* kMainWindow = "MainWindow";
    static constexpr const char* kLicenceWindow = "ZTEULAWindowController";

    // The layout's objects, owned by the caller (g_object_unref); null, with the reason in the
    // "Installer" log category, when the file is missing or not a layout.
    static GtkBuilder* Load(const std::string& name);
    static std::string PathOf(const std::string& name);
};

}  // namespace ZT
