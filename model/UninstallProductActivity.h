#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "model/TesselActivityProgress.h"

namespace ZT {

// The removal of one product's files: its position is the index of the file being removed and
// its total the number of files, so a product of four files reports 0, 0.25, 0.5, 0.75 and 1.
class UninstallProductActivity : public TesselActivityProgress {
  public:
    static constexpr const char* kActivityType = "tessel.uninstall.product";

    UninstallProductActivity();
    ~UninstallProductActivity() override;

    float getProgressPosition() const override;
    float getProgressTotal() const override;
    const char* getActivityType() const override { return kActivityType; }
    // {"numFiles", "activeFileIdx", "filePath"}
    bool populateProgressContext(json::Object& context) const override;

    // Before removing file `index` of `count`, and with (count, count, "") when done; each call
    // reports progress.
    void setActiveFile(int32_t index, int32_t count, const std::string& path);

    int32_t getNumFiles() const;
    int32_t getActiveFileIdx() const;
    std::string getFilePath() const;

  private:
    mutable std::mutex _mutex;  // the three fields, set on one thread, read by listeners
    int32_t _numFiles = 0;
    int32_t _activeFileIdx = 0;
    std::string _filePath;
};

}  // namespace ZT
