/*
 * Checks where the clipboard commands go and how text moves on and off the general pasteboard. The
 * state set on a Pasteboard, together with whether the key window is the main one, decides between
 * an event to the web client through the dispatcher and an EditAction sent to the focused widget.
 * The focus object and the general pasteboard are process-wide, so SetUp installs new ones, and
 * the table tests call it again for each row to start from empty records.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/json/picojson.h"
#include "platform/desktop/GeneralPasteboard.h"
#include "service/desktop/Pasteboard.h"
#include "testing/FakeKeyWindowFocus.h"
#include "testing/RecordingDispatcher.h"

using ZT::EditAction;
using ZT::GeneralPasteboard;
using ZT::Pasteboard;

namespace {

class PasteboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        focus = new ZT::test::FakeKeyWindowFocus();
        // Ownership passes to KeyWindowFocus, and focus stays only as a plain pointer for the
        // tests. It is good until the next install, which is why SetUp assigns it afresh each
        // time.
        ZT::KeyWindowFocus::install(std::unique_ptr<ZT::KeyWindowFocus>(focus));
        GeneralPasteboard::installGeneral(
            std::unique_ptr<GeneralPasteboard>(new ZT::InMemoryPasteboard()));
    }

    ZT::test::FakeKeyWindowFocus* focus = nullptr;  // owned by KeyWindowFocus
    ZT::test::RecordingDispatcher dispatcher;
};

enum class Command { Copy, Cut, Paste };

// One row of state and its expected route. The routes exclude each other: a row with an event
// expects nothing at the widget, and a row without one expects nothing at the dispatcher.
struct EditCase {
    const char* name;
    Command command;
    bool webFlag;       // selection (copy, cut) or can-paste (paste)
    bool keyIsMain;
    bool withDispatcher;
    const char* event;  // dispatched to the web client, or null: sent to the focused widget
};

// The web client gets the event only if the main window is key, a dispatcher exists and the flag
// is false. For example, "copy, panel key" has no selection but another window is key, so Copy
// goes to the focused widget.
TEST_F(PasteboardTest, EditCommandsGoToTheWebClientOnlyWhenItsOwnContentIsFocused) {
    const EditCase cases[] = {
        {"copy, no selection, main key", Command::Copy, false, true, true, "app.clipboard.copy"},
        {"copy, selection", Command::Copy, true, true, true, nullptr},
        {"copy, panel key", Command::Copy, false, false, true, nullptr},
        {"copy, no dispatcher", Command::Copy, false, true, false, nullptr},
        {"cut, no selection", Command::Cut, false, true, true, "app.clipboard.cut"},
        {"cut, selection", Command::Cut, true, true, true, nullptr},
        {"paste, cannot paste", Command::Paste, false, true, true, "app.clipboard.paste"},
        {"paste, can paste", Command::Paste, true, true, true, nullptr},
        {"paste, no dispatcher", Command::Paste, false, true, false, nullptr},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp does not renew the dispatcher, so events from the previous row would otherwise be
        // counted in this one.
        dispatcher.clear();
        GeneralPasteboard::general().declareTypes({GeneralPasteboard::kPlainTextType});
        GeneralPasteboard::general().setString("kept", GeneralPasteboard::kPlainTextType);
        Pasteboard pasteboard(nullptr, c.withDispatcher ? &dispatcher : nullptr);
        // Both flags get the same value; the row's command determines which of them matters.
        pasteboard.setHasTextfieldSelection(c.webFlag);
        pasteboard.setCanPasteToTextField(c.webFlag);
        focus->keyWindowIsMain = c.keyIsMain;

        EditAction native = EditAction::Copy;
        switch (c.command) {
            case Command::Copy:
                pasteboard.copy();
                native = EditAction::Copy;
                break;
            case Command::Cut:
                pasteboard.cut();
                native = EditAction::Cut;
                break;
            case Command::Paste:
                pasteboard.paste();
                native = EditAction::Paste;
                break;
        }
        if (c.event != nullptr) {
            ASSERT_EQ(dispatcher.sent().size(), 1u);
            EXPECT_EQ(dispatcher.sent()[0].first, c.event);
            EXPECT_EQ(dispatcher.sent()[0].second, "{}");
            EXPECT_TRUE(focus->sent().empty());
        } else {
            EXPECT_TRUE(dispatcher.sent().empty());
            EXPECT_EQ(focus->sent(), std::vector<EditAction>{native});
        }
        // The command itself never touches the general pasteboard.
        std::string held;
        EXPECT_TRUE(GeneralPasteboard::general().getString(GeneralPasteboard::kPlainTextType, held));
        EXPECT_EQ(held, "kept");
    }
}

// The command is sent when a text field has focus or another window is key. The result also needs
// the widget to accept it, so it can be false although something was sent.
TEST_F(PasteboardTest, SelectAllNeedsATextFieldOrAnotherKeyWindow) {
    struct Case {
        bool textFocus;
        bool keyIsMain;
        bool widgetTakes;
        bool sent;
    } const cases[] = {
        {false, true, true, false},  // the web content itself: nothing native
        {true, true, true, true},
        {false, false, true, true},
        {true, true, false, false},  // the focused widget has no select-all
    };
    for (const Case& c : cases) {
        SetUp();
        Pasteboard pasteboard(nullptr, &dispatcher);
        pasteboard.setHasTextfieldFocus(c.textFocus);
        focus->keyWindowIsMain = c.keyIsMain;
        focus->widgetTakesCommands = c.widgetTakes;
        EXPECT_EQ(pasteboard.selectAll(), c.sent);
        // Counts the attempt, not its success: in the last row the widget refuses, so selectAll
        // gives false, yet one action was sent.
        EXPECT_EQ(focus->sent().size(), (c.textFocus || !c.keyIsMain) ? 1u : 0u);
    }
    EXPECT_TRUE(dispatcher.sent().empty());
}

TEST_F(PasteboardTest, TextContentsRoundTripAsJsonAndOtherTypesEmptyThePasteboard) {
    Pasteboard pasteboard(nullptr, nullptr);
    std::string json;
    // The two bytes c3 a9 are one UTF-8 character, and the quotes and the newline need escaping in
    // JSON, so all of them must survive the trip. The space after \xa9 also ends that escape.
    pasteboard.setContents("text", "caf\xc3\xa9 \"quoted\"\nline");
    ASSERT_TRUE(pasteboard.getContents("text", json));
    picojson::value parsed;
    ASSERT_TRUE(picojson::parse(parsed, json).empty()) << json;
    ASSERT_TRUE(parsed.is<picojson::object>());
    EXPECT_EQ(parsed.get<picojson::object>().size(), 1u);
    EXPECT_EQ(parsed.get("text").to_str(), "caf\xc3\xa9 \"quoted\"\nline");
    // Asking for another type fails even though text is held at this point.
    EXPECT_FALSE(pasteboard.getContents("image", json));

    // An unsupported type is not simply ignored: the text held until now is dropped, and nothing
    // takes its place.
    pasteboard.setContents("image", "bytes");
    EXPECT_TRUE(GeneralPasteboard::general().getTypes().empty());
    EXPECT_FALSE(pasteboard.getContents("text", json));

    pasteboard.setContents("text", "again");
    pasteboard.clear();
    EXPECT_FALSE(pasteboard.getContents("text", json));

    // Something else than text on the pasteboard reads as nothing.
    GeneralPasteboard::general().declareTypes({"image/png"});
    GeneralPasteboard::general().setString("png", "image/png");
    EXPECT_FALSE(pasteboard.getContents("text", json));
}

// Validation changes a single bit of the given state: it sets the disabled bit when the command
// cannot run and clears it when it can.
TEST_F(PasteboardTest, MenuItemsAreEnabledExactlyWhenTheCommandCanRun) {
    Pasteboard pasteboard(nullptr, &dispatcher);
    // The disabled bit has to lie outside this value. Otherwise other and disabled would be equal
    // and the comparisons below would prove nothing.
    const uint8_t other = 0x81;  // bits that validation must leave alone
    const uint8_t disabled = other | Pasteboard::kMenuItemDisabledBit;

    focus->keyWindowIsMain = true;
    EXPECT_EQ(pasteboard.validateMenuItem(Pasteboard::MenuCommand::Copy, other), disabled);
    // An item that is already disabled stays so; the bit is set, not toggled.
    EXPECT_EQ(pasteboard.validateMenuItem(Pasteboard::MenuCommand::Cut, disabled), disabled);
    pasteboard.setHasTextfieldSelection(true);
    EXPECT_EQ(pasteboard.validateMenuItem(Pasteboard::MenuCommand::Copy, disabled), other);
    EXPECT_EQ(pasteboard.validateMenuItem(Pasteboard::MenuCommand::Cut, disabled), other);

    // Paste needs a field that takes it and text to paste.
    EXPECT_EQ(pasteboard.validateMenuItem(Pasteboard::MenuCommand::Paste, other), disabled);
    pasteboard.setCanPasteToTextField(true);
    // The field would take a paste, but the general pasteboard is still empty, so there is nothing
    // to paste.
    EXPECT_FALSE(pasteboard.canPaste());
    pasteboard.setContents("text", "x");
    EXPECT_EQ(pasteboard.validateMenuItem(Pasteboard::MenuCommand::Paste, disabled), other);
    // With another window key, the web field's flag no longer decides: pasting is possible though
    // the flag is off, and the text "x" is still held.
    pasteboard.setCanPasteToTextField(false);
    focus->keyWindowIsMain = false;
    EXPECT_TRUE(pasteboard.canPaste());
    EXPECT_TRUE(pasteboard.canCopy());
}

TEST_F(PasteboardTest, TextUndoGoesToItsTargetWhenThereIsOne) {
    // Records the calls in order. It is declared before the Pasteboard that takes its address, so
    // it outlives it.
    struct Target : ZT::TextUndoTarget {
        std::vector<std::string> calls;
        void undo() override { calls.push_back("undo"); }
        void redo() override { calls.push_back("redo"); }
    } target;
    Pasteboard pasteboard(&target, nullptr);
    // The calls go through the base interface, which shows that its virtual methods reach the flag
    // and the target. hasTextFocus follows setHasTextfieldFocus directly.
    ZT::UndoTextBridge& bridge = pasteboard;
    EXPECT_FALSE(bridge.hasTextFocus());
    pasteboard.setHasTextfieldFocus(true);
    EXPECT_TRUE(bridge.hasTextFocus());
    bridge.undoText();
    bridge.redoText();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"undo", "redo"}));

    // A null target is allowed, and both calls must then return without doing anything.
    Pasteboard without(nullptr, nullptr);
    without.undoText();  // nothing to call, nothing happens
    without.redoText();
}

}  // namespace
