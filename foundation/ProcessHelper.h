#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

class ProcessHelper {
  public:
    // The first process, in the kernel's order, whose executable's file name less its extension
    // equals the name (case-sensitive). The id is -1 when there is none.
    static bool GetProcessWithName(const std::string& name, int64_t& processId);
    // The desktop entry "<bundleId>.desktop" of the XDG data folders ($XDG_DATA_HOME first, then
    // $XDG_DATA_DIRS); clears the output and is true when one was found.
    static bool GetAppPathByBundleId(const std::string& bundleId, std::string& path);
    // Every such desktop entry, in that folder order; empty for an id that is no file name.
    static std::vector<std::string> GetAppPathsByBundleId(const std::string& bundleId);
    // The running executable as the kernel reports it.
    static std::string GetCurrentExecutablePath();
    // Nothing keeps a desktop icon for a background process here; the calling thread takes the
    // display name (cut to what the kernel keeps), which for the main thread is the process name
    // that process lists show.
    static void ConvertToDaemon(const std::string& displayName);
};

}  // namespace ZT
