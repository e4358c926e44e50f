#pragma once

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "sorrel/api/SxApiPart.h"
#include "sorrel/view/SxFpsCalculator.h"

namespace SX_2_3 {

// "fpsDisplay": keeps the last frame-rate report, answers GET with
// {"shown": bool, "stats": report}, pushes every report to the page and tells it when to show or
// hide its overlay ({"command": "show" | "hide"}).
class SxFpsDisplay : public SxApiPart {
  public:
    SxFpsDisplay();
    // Report functions that outlive the display do nothing.
    ~SxFpsDisplay() override;

    virtual void update(const SxFpsCalculator::FpsReport& report);
    // Sends a command only when the value changes.
    virtual void setShown(bool shown);
    virtual void toggleShown();
    virtual bool getShown();
    virtual void listenForReports(SxFpsCalculator& calculator);

    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override;
    const char* getResourceName() const override { return "fpsDisplay"; }

  private:
    using SelfHolder = ZT::ResourceHolder<SxFpsDisplay>;

    void send(const Serializable& data);
    void sendCommand(bool shown);

    ZT::Mutex _stateMutex;  // guards the report and the flag; never held while sending
    SxFpsCalculator::FpsReport _lastReport;
    bool _shown;
    RefPtr<SelfHolder> _selfHolder;
};

}  // namespace SX_2_3
