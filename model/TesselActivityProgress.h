#pragma once

#include <mutex>

#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"

namespace ZT {

class TesselActivityError;
class TesselActivityProgress;

// Receives the reports of activities it was set on. Reports arrive on the reporting thread,
// before the activity's emit returns.
class TesselActivityListener {
  public:
    virtual ~TesselActivityListener();
    virtual void onProgressReceived(const TesselActivityProgress& activity) = 0;
    virtual void onActivityCompleted(const TesselActivityProgress& activity) = 0;
    virtual void onActivityError(const TesselActivityProgress& activity,
                                 const TesselActivityError& error) = 0;
    virtual void onActivityCancellation(const TesselActivityProgress& activity,
                                        const Serializable& context) = 0;
};

// The progress record of any long-running activity: its type, position and total, a context
// object, and at most one listener that hears each report. Its JSON is what clients see:
//   {"type", "progress", "total", "percentComplete" (a fraction, -1 without a total), "context"}
class TesselActivityProgress : public Serializable {
  public:
    TesselActivityProgress();
    ~TesselActivityProgress() override;
    TesselActivityProgress(const TesselActivityProgress&) = delete;
    TesselActivityProgress& operator=(const TesselActivityProgress&) = delete;

    // False, writing nothing, when the activity has no type.
    bool populateJsonObject(json::Object& object) const override;

    virtual bool isProgressIndeterminate() const { return false; }
    virtual float getProgressPosition() const = 0;
    virtual float getProgressTotal() const = 0;
    // A dotted type text, or null for an activity that has none.
    virtual const char* getActivityType() const = 0;
    // Fills the "context" member; the answer is not looked at.
    virtual bool populateProgressContext(json::Object& context) const { return false; }

    // An empty handle detaches the listener.
    virtual void setActivityListener(const RefPtr<TesselActivityListener>& listener);

    // Each hands the activity to the listener's matching operation; nothing without a listener.
    virtual void emitProgress();
    virtual void emitCompleted();
    virtual void emitFailure(const TesselActivityError& error);
    virtual void emitCancellation(const Serializable& context);

    // Position divided by total, or -1 when the total is 0.
    float getProgressPercentage() const;

  private:
    RefPtr<TesselActivityListener> listener() const;

    // The handle is read and swapped whole; the listener is called without the lock.
    mutable std::mutex _listenerMutex;
    RefPtr<TesselActivityListener> _listener;
};

}  // namespace ZT
