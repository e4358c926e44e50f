#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ZT {

// Finds application bundles by bundle identifier and reads their information, in place of the
// platform's application registry. Here an application registers through desktop entries named
// "<bundle id>.desktop" in the XDG application folders, whose "Path" key names the bundle folder;
// the bundle's "Contents/Info.plist" holds its name and version.
class AppBundleLocator {
  public:
    virtual ~AppBundleLocator();

    // The application folders registered for the bundle identifier, in registry order.
    virtual std::vector<std::string> ApplicationPaths(const std::string& bundleId) const = 0;
    // "CFBundleName" and "CFBundleShortVersionString" of the bundle, each empty when missing.
    virtual void ReadBundleInfo(const std::string& appPath, std::string& name,
                                std::string& shortVersion) const = 0;

    // The locator of this platform.
    static std::shared_ptr<AppBundleLocator> CreateDefault();
};

// The desktop-entry locator.
class XdgAppBundleLocator : public AppBundleLocator {
  public:
    // Most bytes of a desktop entry read.
    static constexpr size_t kMaxDesktopEntryBytes = 1 << 20;

    std::vector<std::string> ApplicationPaths(const std::string& bundleId) const override;
    void ReadBundleInfo(const std::string& appPath, std::string& name,
                        std::string& shortVersion) const override;

    // The "Path" value of the "[Desktop Entry]" group; empty when there is none.
    static std::string DesktopEntryPath(const std::string& entryText);
};

}  // namespace ZT
