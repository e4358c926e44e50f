/*
 * Stands in for both sides of a popup in tests: the display it is shown on and the owner that
 * supplies its view. The display turns calls into text lines in `calls`, so a test can compare
 * their order. The owner answers from public fields that the test fills in beforehand, and stores
 * the arguments it receives for later checks. The pointers it hands out stay the test's property,
 * as nothing here deletes them.
 */
#pragma once

#include <string>
#include <vector>

#include "sorrel/view/SxPopup.h"
#include "sorrel/view/SxPopupDisplay.h"

namespace ZT {
namespace test {

// A popup display that records what it is asked, one line per call.
class RecordingPopupDisplay : public SX_2_3::SxPopupDisplay {
  public:
    void showPopup() override { calls.push_back("show"); }
    void hidePopup() override { calls.push_back("hide"); }
    // The line holds x, y, width and height in that order, separated by single spaces.
    void sizePopup(const SX_2_3::SxRect& rect) override {
        calls.push_back("size " + std::to_string(rect.x) + " " + std::to_string(rect.y) + " " +
                        std::to_string(rect.w) + " " + std::to_string(rect.h));
    }
    void popupShouldBeKeyWindow(bool key) override { calls.push_back(key ? "key" : "not key"); }
    void popupHasTransparency(bool clear) override { calls.push_back(clear ? "clear" : "opaque"); }

    std::vector<std::string> calls;
};

// A popup's view owner that hands out the display and paint listener a test gives it, makes the
// popup's view with `makeView` when set, and records what the popup asked.
class RecordingPopupViewOwner : public SX_2_3::SxPopup::ViewOwner {
  public:
    using MakeView = std::function<RefPtr<SX_2_3::SxView>(SX_2_3::SxView::Config&,
                                                          SX_2_3::SxInteractionListener*)>;

    RefPtr<SX_2_3::SxView> initSxViewForPopup(SX_2_3::SxView::Config& config,
                                              SX_2_3::SxInteractionListener* listener) override {
        // The config is copied before `makeView` runs, because `makeView` gets it by non-const
        // reference and may change it.
        viewConfigs.push_back(config);
        viewListener = listener;
        // Without `makeView` the popup receives a null view.
        return makeView ? makeView(config, listener) : RefPtr<SX_2_3::SxView>();
    }
    SX_2_3::SxPopupDisplay* getDisplayManagerForPopup(SX_2_3::SxInteractionListener* listener,
                                                      SX_2_3::SxPositionSource* source) override {
        displayListener = listener;
        displaySource = source;
        return display;
    }
    SX_2_3::SxPaintListener* getPaintListenerForPopup() override { return paintListener; }
    void setParentResolutionScaleFactor(float factor) override { scaleFactors.push_back(factor); }
    bool shouldOffsetFromParent() const override { return offsetFromParent; }
    SX_2_3::SxView::AdapterFactory getAdapterFactory() override { return factory; }

    // Stays null until a test sets it, so a popup then gets no display.
    SX_2_3::SxPopupDisplay* display = nullptr;
    SX_2_3::SxPaintListener* paintListener = nullptr;
    bool offsetFromParent = true;
    SX_2_3::SxView::AdapterFactory factory;
    MakeView makeView;

    std::vector<SX_2_3::SxView::Config> viewConfigs;
    // The listener and source fields keep just the latest request, while `viewConfigs` and
    // `scaleFactors` grow with each one.
    SX_2_3::SxInteractionListener* viewListener = nullptr;
    SX_2_3::SxInteractionListener* displayListener = nullptr;
    SX_2_3::SxPositionSource* displaySource = nullptr;
    std::vector<float> scaleFactors;
};

}  // namespace test
}  // namespace ZT
