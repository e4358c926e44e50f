#pragma once

#include <memory>
#include <string>

#include "foundation/Preferences.h"

namespace ZT {

// The per-user analytics options, "global.cfg": an anonymous user identifier, the opt-out, the
// permission prompt, a QA marker and the number of application starts. Each getter answers its
// key; a missing key takes its default (kept in memory), a key of another type throws the
// preference type-mismatch error.
class ZtaAnalyticsPrefs : public Preferences {
  public:
    static constexpr const char* kFileName = "global.cfg";
    static constexpr const char* kPreferenceName = "global_raw_options";
    static constexpr int kVersion = 1;

    static constexpr const char* kQAFlagKey = "raw.isQAFlagEnabled";
    static constexpr const char* kUserIdKey = "raw.user.uuid";
    static constexpr const char* kDisableKey = "raw.disable";
    static constexpr const char* kPromptedKey = "raw.hasPromptedForPermission";
    static constexpr const char* kRunCountKey = "raw.runCount";

    explicit ZtaAnalyticsPrefs(const std::string& filePath);

    // Reads the file (making it, and its folders, at the first start), completes missing
    // values, counts this start and stores it. None when the folder cannot be made, the file
    // cannot be read back, or a value has the wrong type; the file is then left as it was.
    static std::unique_ptr<ZtaAnalyticsPrefs> CreateWithGlobalPrefs();
    // The file's place: the user's data folder, then "Tarnby/Analytics/DedudOvirorevODAZ".
    static bool GlobalPrefsPath(std::string& path);

    virtual std::string queryUserIdentifier();
    virtual bool hasDisabledAnalytics();
    virtual bool shouldMarkEventsWithQAFlag();
    virtual bool hasPromptedForPermission();
    virtual int getRunCount();
    virtual void setRunCount(int count);

    // Asks for every value in the order a new file receives them, then counts one start.
    void _primeDetails();
};

}  // namespace ZT
