/*
 * Checks how a popup stands between a host and the view and display that its owner supplies. Calls
 * made on the popup end up as entries in the display's call log, while clicks reported by the view
 * travel back through the popup's own listener, which moves them by the popup's place before the
 * host hears them. The fakes are handed over as raw pointers, so each test declares them before
 * the popup and they outlive it. The last test covers a missing owner, display and listener.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorrel/view/SxPopup.h"
#include "testing/FakePositionSource.h"
#include "testing/RecordingInteractionListener.h"
#include "testing/RecordingPopupDisplay.h"

using SX_2_3::SxInteractionListener;
using SX_2_3::SxPopup;
using SX_2_3::SxRect;
using ZT::test::FakePositionSource;
using ZT::test::RecordingPopupDisplay;
using ZT::test::RecordingPopupViewOwner;
using Calls = std::vector<std::string>;

namespace {

// What the host's listener hears of a click that the popup's view reports at (10, 15).
std::string hostHearsClick(SxInteractionListener* popupInput,
                           ZT::test::RecordingInteractionListener& host) {
    SxInteractionListener::MouseClickEvent click;
    click.x = 10;
    click.y = 15;
    // Clearing first makes clicks[0] below the click sent here, not one left from an earlier call.
    host.clear();
    popupInput->onMouseClickEvent(click);
    return host.clicks.empty()
               ? "nothing"
               : std::to_string(host.clicks[0].x) + "," + std::to_string(host.clicks[0].y);
}

TEST(Popup, BuildsItsViewAndDisplayFromTheOwnerWithAQuietConfig) {
    FakePositionSource source;
    RecordingPopupDisplay display;
    RefPtr<RecordingPopupViewOwner> owner(new RecordingPopupViewOwner());
    // Set before the popup exists, because the constructor itself asks the owner for its view: the
    // checks below find a recorded config with no other call made.
    owner->display = &display;
    SxPopup popup(&source, owner);

    ASSERT_EQ(owner->viewConfigs.size(), 1u);
    const SX_2_3::SxView::Config& config = owner->viewConfigs[0];
    EXPECT_EQ(config.sxId, "");
    EXPECT_EQ(config.logger, nullptr);
    EXPECT_FALSE(config.consoleLogging);
    EXPECT_FALSE(config.fillBackgroundWhenEmpty);
    // The view and the display both report input to the popup's offset listener.
    ASSERT_NE(owner->viewListener, nullptr);
    EXPECT_EQ(owner->displayListener, owner->viewListener);
    EXPECT_EQ(owner->displaySource, &source);
    EXPECT_EQ(popup.getPositionSource(), &source);
}

TEST(Popup, ForwardsToTheDisplayAndMovesInputByItsPlace) {
    struct Case {
        const char* label;
        bool withSource;
        bool offsetFromParent;
        const char* sized;
        const char* heard;
    } const cases[] = {
        {"source and offset", true, true, "size 80 100 120 80", "40,55"},
        {"no offset from the parent", true, false, "size 80 100 120 80", "10,15"},
        {"no source", false, true, "size 30 40 120 80", "40,55"},
    };
    // With a source, the rectangle's origin is moved by the source's offset: 30 + 50 = 80 and 40 +
    // 60 = 100. Without one it stays at 30, 40. Clicks move by the popup's own origin instead, 10
    // + 30 = 40 and 15 + 40 = 55, but only if the owner says the view is offset from its parent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakePositionSource source;
        source.offsetX = 50;
        source.offsetY = 60;
        // The factor is passed on to the owner and does not scale the rectangle: the display still
        // gets 120 by 80.
        source.scaleFactor = 2.0f;
        RecordingPopupDisplay display;
        RefPtr<RecordingPopupViewOwner> owner(new RecordingPopupViewOwner());
        owner->display = &display;
        owner->offsetFromParent = c.offsetFromParent;
        ZT::test::RecordingInteractionListener host;
        SxPopup popup(c.withSource ? &source : nullptr, owner);
        popup.setInteractionListener(&host);

        popup.sizePopup(SxRect{30, 40, 120, 80});
        popup.showPopup();
        popup.popupShouldBeKeyWindow(false);
        popup.popupHasTransparency(true);
        popup.hidePopup();
        EXPECT_EQ(display.calls, Calls({c.sized, "show", "not key", "clear", "hide"}));
        // Without a source there is no factor to report, so the owner must hear none, not a
        // default of 1.
        EXPECT_EQ(owner->scaleFactors,
                  c.withSource ? std::vector<float>({2.0f}) : std::vector<float>());
        EXPECT_EQ(hostHearsClick(owner->viewListener, host), c.heard);
    }
}

TEST(Popup, PaintListenerComesFromTheOwner) {
    // Only this object's address matters to the test; the overrides are there because the type
    // could not be instantiated without them.
    struct Painter : SX_2_3::SxPaintListener {
        float getDeviceResolutionScaleFactor() override { return 1.0f; }
        void getViewSize(int& width, int& height) override { width = height = 0; }
        void onPaint(const PaintInfo&, const std::vector<SxRect>&) override {}
    } painter;
    RefPtr<RecordingPopupViewOwner> owner(new RecordingPopupViewOwner());
    owner->paintListener = &painter;
    SxPopup popup(nullptr, owner);
    EXPECT_EQ(popup.getPaintListener(), &painter);
}

TEST(Popup, WithoutOwnerOrListenerNothingHappens) {
    FakePositionSource source;
    // With a null owner there is nothing to build a view or display from, so each call must return
    // quietly and the getters give null.
    SxPopup popup(&source, RefPtr<SxPopup::ViewOwner>());
    popup.sizePopup(SxRect{1, 2, 3, 4});
    popup.showPopup();
    popup.hidePopup();
    popup.popupShouldBeKeyWindow(true);
    popup.popupHasTransparency(false);
    EXPECT_EQ(popup.getPaintListener(), nullptr);
    EXPECT_FALSE(popup.getView());

    // An owner without a display: input without a listener goes nowhere.
    RefPtr<RecordingPopupViewOwner> owner(new RecordingPopupViewOwner());
    SxPopup displayless(&source, owner);
    displayless.showPopup();
    displayless.sizePopup(SxRect{1, 2, 3, 4});
    ZT::test::RecordingInteractionListener host;
    // The host is never set on the popup, so the click has to be dropped without a null listener
    // being called.
    EXPECT_EQ(hostHearsClick(owner->viewListener, host), "nothing");
}

}  // namespace
