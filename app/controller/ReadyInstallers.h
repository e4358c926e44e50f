#pragma once

#include <string>

namespace json {
class Object;
}  // namespace json

namespace ZT {

// The installers that the service announced ready ("tessel.deploy.installer.ready") during this
// run, the last path per product identifier. The page names the installer it wants started, so
// only an announced path that root or the service put there, and that nobody else can change,
// may be started.
class ReadyInstallers {
  public:
    static constexpr const char* kReadyEvent = "tessel.deploy.installer.ready";

    // Keeps the event's "identifier" and "pathToInstaller"; a content without both is ignored.
    static void noteReadyEvent(const json::Object& content);
    static void note(const std::string& identifier, const std::string& path);
    // Forgets every announcement (a new run, tests).
    static void clear();

    // Empty when the path may be started for the product, else why not: not announced for it,
    // or FileRefusal.
    static std::string Refusal(const std::string& identifier, const std::string& path);
    // Empty when the path is a regular file or folder, not a symbolic link, owned by root or by
    // the service socket's owner, and neither it nor its folder is writable by group or others.
    static std::string FileRefusal(const std::string& path);
};

}  // namespace ZT
