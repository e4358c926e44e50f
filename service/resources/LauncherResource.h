#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

// How "launch" reaches the user's desktop: always as the user who asked.
class LaunchWorkspace {
  public:
    virtual ~LaunchWorkspace() = default;
    // Opens the address (a file URL included) with its default handler.
    virtual bool openUrl(const std::string& url, uid_t user) = 0;
    // Shows the file or folder in the file manager.
    virtual bool showPath(const std::string& path, uid_t user) = 0;
};

// The desktop's opener program run as the user (PeerProcess), never through a shell: "open"
// with the address, or with the folder to show (the folder that holds a file).
class PeerLaunchWorkspace : public LaunchWorkspace {
  public:
    static constexpr const char* kDefaultOpener = "/usr/bin/gio";

    explicit PeerLaunchWorkspace(const std::string& opener = kDefaultOpener) : _opener(opener) {}
    bool openUrl(const std::string& url, uid_t user) override;
    bool showPath(const std::string& path, uid_t user) override;

  private:
    std::string _opener;
};

// "launch": POST {"url" | "path", "viewInFinder", "fallbackToParent"} opens the address or shows
// the file, as the user who asked (403 when the transport does not know who that is). GET with
// a number below it opens the target that findLaunchTarget names (none here: 404).
class LauncherResource : public ServerResourceHandlerBase {
  public:
    explicit LauncherResource(
        std::shared_ptr<LaunchWorkspace> workspace = std::make_shared<PeerLaunchWorkspace>());

    int16_t handleRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return ServicePaths::Tessel::kLaunch; }
    // The address a launch number stands for; false when there is none.
    virtual bool findLaunchTarget(int64_t number, std::string& url) { return false; }

  private:
    std::shared_ptr<LaunchWorkspace> _workspace;
};

}  // namespace ZT
