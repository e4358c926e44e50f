/*
 * Starts a server executable and holds the process-wide default configuration. The default path is
 * looked up on the first GetDefaultConfig() call unless SetDefaultConfig() came first.
 * LaunchServer() uses only the configuration it is given, so a caller that wants the defaults
 * merges them with fillUnsetValuesFrom() beforehand.
 */
#include "sorrel/view/SxJumpstart.h"

#include <sys/stat.h>

#include <exception>
#include <vector>

#include "foundation/ChildProcess.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "sorrel/content/SxLocations.h"

namespace SX_2_3 {

namespace {

void logLine(const SxJumpstart::Config& config, int level, const std::string& text) {
    if (config.logger == nullptr) {
        return;
    }
    ZT::logTo(config.logger->getLoggingComponent(SxJumpstart::kLogComponent), level, text);
}

}  // namespace

SxJumpstart::Config SxJumpstart::s_defaultConfig;
bool SxJumpstart::s_defaultConfigSet = false;

void SxJumpstart::Config::fillUnsetValuesFrom(const Config& other) {
    if (path.empty()) {
        path = other.path;
    }
    if (logger == nullptr) {
        logger = other.logger;
    }
}

void SxJumpstart::SetDefaultConfig(const Config& config) {
    s_defaultConfig.path = config.path;
    s_defaultConfig.logger = config.logger;
    // Setting the flag rules out the lookup, even if the given path is empty.
    s_defaultConfigSet = true;
}

const SxJumpstart::Config& SxJumpstart::GetDefaultConfig() {
    if (!s_defaultConfigSet) {
        std::string path;
        if (SxLocations::getSharedInstance().getPathToSxDefaultServer(path)) {
            s_defaultConfig.path = path;
        }
        // Set after a failed lookup too, so it is not repeated; the path then stays empty and
        // LaunchServer() returns false for it.
        s_defaultConfigSet = true;
    }
    return s_defaultConfig;
}

bool SxJumpstart::LaunchServer(const Config& config) {
    struct stat details {};
    // This only tests that the path exists; whether it can be run shows in the launch itself.
    if (config.path.empty() || stat(config.path.c_str(), &details) != 0) {
        logLine(config, ZT::kLogWarning,
                "SxJumpstart unable to find target, path was: [" + config.path + "]");
        return false;
    }
    logLine(config, ZT::kLogInfo, "SxJumpstart launching " + config.path + "...");
    try {
        // A result of 0 means the process was started, not that the server already answers on its
        // socket.
        const int result = ZT::LaunchProcessAsync(config.path, {}, ZT::ChildOutput::kSilenced);
        if (result == 0) {
            logLine(config, ZT::kLogInfo, "SxJumpstart success");
            return true;
        }
        logLine(config, ZT::kLogError,
                "SxJumpstart failed with error code " + std::to_string(result));
    } catch (const std::exception&) {
        logLine(config, ZT::kLogError,
                "SxJumpstart failed to launch target, path was: [" + config.path + "]");
    }
    return false;
}

}  // namespace SX_2_3
