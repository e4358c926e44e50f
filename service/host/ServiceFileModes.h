#pragma once

#include <string>
#include <vector>

namespace ZT {

class LoggingComponent;

// Brings the service's private folders and the files in them that hold secrets (the product
// database with its journals and moved-aside copies, the backups, the analytics store, the key
// files, "endpoint.config") back to the modes they were created with. Only what the service's own
// user owns is changed, never through a symbolic link; every change is logged.
class ServiceFileModes {
  public:
    static constexpr unsigned kPrivateFolderMode = 0700;
    static constexpr unsigned kPrivateFileMode = 0600;

    struct Rule {
        std::string path;
        unsigned mode;
        // A folder whose regular files all take kPrivateFileMode (except the ones kept apart).
        bool filesInside;
    };

    // The service's rules: database folder, backup folder, analytics folder and key files.
    static std::vector<Rule> serviceRules();

    // Applies the rules; returns one text per change ("<path>: 0644 -> 0600").
    static std::vector<std::string> repair(const std::vector<Rule>& rules, LoggingComponent* log);
};

}  // namespace ZT
