/*
 * Checks the store that keeps window frames by name in a JSON file. The parser is tested on plain
 * strings first, then save, load and remove on real files in folders from TestRoot. Saved frames
 * are read back through the store and also by parsing the file directly, so both views have to
 * agree. Warnings come from a logger shared by the whole process, so the test that counts them
 * clears it first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/AppResources.h"
#include "foundation/AppStrings.h"
#include "sorrel/window/SxWindowFrames.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRoot.h"

using SX_2_3::SxWindowFrame;
using SX_2_3::SxWindowFrames;

namespace {
namespace window_frames {

// The process's logger keeps its lines (the other tests of this program install it too).
ZT::test::RecordingLogger& gLog = ZT::test::RecordingLogger::install();

// The warnings of the window layer.
std::vector<std::string> windowWarnings() {
    std::vector<std::string> warnings;
    for (const ZT::test::RecordingLogger::Line& line : gLog.lines()) {
        // Other components log here too, so both the component and the level have to match.
        if (line.component == "SxWindow" && line.level == ZT::kLogWarning) {
            warnings.push_back(line.text);
        }
    }
    return warnings;
}

// A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed by the end
// of the statement and the next line can read the file.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(WindowFramesTest, ParseAcceptsWholeFramesAndCallsAnythingElseDamaged) {
    // One bad member or name condemns the whole text: there is no partial result. The "too long"
    // text wraps kMaxFileBytes letters in 9 more characters, which puts it just over the limit.
    struct Case {
        const char* what;
        std::string text;
        bool parses;
        size_t frames;
    } const cases[] = {
        {"empty object", "{}", true, 0},
        {"two frames",
         R"({"main": {"x": 10, "y": -20, "width": 1000, "height": 650},
             "login": {"x": 0, "y": 0, "width": 1, "height": 1}})",
         true, 2},
        {"not JSON", "{\"main\": ", false, 0},
        {"array root", "[]", false, 0},
        {"frame not an object", R"({"main": [1, 2, 3, 4]})", false, 0},
        {"member missing", R"({"main": {"x": 1, "y": 2, "width": 3}})", false, 0},
        {"text member", R"({"main": {"x": "1", "y": 2, "width": 3, "height": 4}})", false, 0},
        {"fraction", R"({"main": {"x": 1.5, "y": 2, "width": 3, "height": 4}})", false, 0},
        {"zero width", R"({"main": {"x": 1, "y": 2, "width": 0, "height": 4}})", false, 0},
        {"huge side", R"({"main": {"x": 1, "y": 2, "width": 70000, "height": 4}})", false, 0},
        {"far away", R"({"main": {"x": 1e9, "y": 2, "width": 3, "height": 4}})", false, 0},
        {"empty name", R"({"": {"x": 1, "y": 2, "width": 3, "height": 4}})", false, 0},
        {"name twice",
         R"({"a": {"x": 1, "y": 2, "width": 3, "height": 4},
             "a": {"x": 1, "y": 2, "width": 3, "height": 4}})",
         false, 0},
        {"too long", "{\"a\": \"" + std::string(SxWindowFrames::kMaxFileBytes, 'x') + "\"}", false,
         0},
    };
    for (const Case& c : cases) {
        // The map starts with a frame that is in none of the texts. A successful parse has to drop
        // it, since "{}" must leave 0 frames, and a failed parse has to leave it in place.
        std::map<std::string, SxWindowFrame> frames = {{"kept", SxWindowFrame{1, 2, 3, 4}}};
        EXPECT_EQ(SxWindowFrames::Parse(c.text, frames), c.parses) << c.what;
        if (c.parses) {
            EXPECT_EQ(frames.size(), c.frames) << c.what;
        } else {
            EXPECT_EQ(frames.count("kept"), 1u) << c.what << ": left untouched";
        }
    }
    std::map<std::string, SxWindowFrame> frames;
    ASSERT_TRUE(SxWindowFrames::Parse(
        R"({"main": {"x": 10, "y": -20, "width": 1000, "height": 650}})", frames));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(frames["main"], (SxWindowFrame{10, -20, 1000, 650}));
}

TEST(WindowFramesTest, FramesAreSavedByNameReplacedWholeAndRemoved) {
    // Nothing here creates the "frames" folder, so the first save has to make it.
    const std::string path =
        ZT::test::TestRoot::makeFolder("prefs") + "/frames/" + SxWindowFrames::kFileName;
    SxWindowFrames store(path);
    SxWindowFrame frame;
    EXPECT_FALSE(store.load("main", frame)) << "no file yet";

    ASSERT_TRUE(store.save("main", SxWindowFrame{10, 20, 1000, 650}));
    ASSERT_TRUE(store.save("login", SxWindowFrame{-5, 0, 400, 500}));
    // The second save of "main" comes after "login", so it shows both that the four numbers are
    // replaced and that the other name survives the rewrite.
    ASSERT_TRUE(store.save("main", SxWindowFrame{30, 40, 1100, 700}));
    EXPECT_TRUE(store.load("main", frame));
    EXPECT_EQ(frame, (SxWindowFrame{30, 40, 1100, 700}));
    EXPECT_TRUE(store.load("login", frame));
    EXPECT_EQ(frame, (SxWindowFrame{-5, 0, 400, 500}));
    struct stat info = {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; what remains is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // What another program reads back is the same JSON.
    std::map<std::string, SxWindowFrame> onDisk;
    ASSERT_TRUE(SxWindowFrames::Parse(readFile(path), onDisk));
    EXPECT_EQ(onDisk.size(), 2u);

    // The store refuses on saving what the parser would refuse on reading: a zero side or an empty
    // name. Otherwise one bad save would make the whole file count as damaged.
    EXPECT_FALSE(store.save("bad", SxWindowFrame{0, 0, 0, 10})) << "no empty frame is kept";
    EXPECT_FALSE(store.save("", SxWindowFrame{0, 0, 10, 10}));
    EXPECT_TRUE(store.remove("main"));
    EXPECT_FALSE(store.load("main", frame));
    EXPECT_TRUE(store.load("login", frame));
    // Removing an unknown name succeeds, as the name is absent afterwards either way.
    EXPECT_TRUE(store.remove("never saved"));
}

TEST(WindowFramesTest, ADamagedFileIsIgnoredWithOneWarningAndStartedAfresh) {
    const std::string path =
        ZT::test::TestRoot::makeFolder("prefs") + "/" + SxWindowFrames::kFileName;
    // This is well-formed JSON; the text in "width" is what makes it damaged.
    writeFile(path, R"({"main": {"x": 10, "y": 20, "width": "wide", "height": 650}})");
    // Earlier tests may have logged to the same logger, and the warnings are compared as an exact
    // list below.
    gLog.clear();
    SxWindowFrames store(path);
    SxWindowFrame frame;
    EXPECT_FALSE(store.load("main", frame));
    EXPECT_EQ(windowWarnings(),
              std::vector<std::string>{"Ignoring the damaged window frames file " + path});

    // The save replaces the damaged file without a second warning.
    ASSERT_TRUE(store.save("login", SxWindowFrame{1, 2, 300, 400}));
    // Still the one warning from the load. The new file holds "login" alone: nothing is rescued
    // from the damaged one.
    EXPECT_EQ(windowWarnings().size(), 1u);
    EXPECT_TRUE(store.load("login", frame));
    EXPECT_FALSE(store.load("main", frame));

    // Too large to be ours.
    writeFile(path, std::string(SxWindowFrames::kMaxFileBytes + 1, ' ') + "{}");
    EXPECT_FALSE(store.load("login", frame));
}

TEST(WindowFramesTest, TheFileHoldsABoundedNumberOfNames) {
    SxWindowFrames store(ZT::test::TestRoot::makeFolder("prefs") + "/" + SxWindowFrames::kFileName);
    for (size_t index = 0; index < SxWindowFrames::kMaxFrames; ++index) {
        ASSERT_TRUE(store.save("window " + std::to_string(index), SxWindowFrame{0, 0, 10, 10}));
    }
    // The limit counts names, not saves: with kMaxFrames names stored a new one is refused, while
    // "window 0" can still be moved because it adds no entry.
    EXPECT_FALSE(store.save("one more", SxWindowFrame{0, 0, 10, 10}));
    EXPECT_TRUE(store.save("window 0", SxWindowFrame{5, 5, 10, 10})) << "a known name is updated";
}

TEST(WindowFramesTest, TheDefaultFileLiesInTheProgramsUserPreferenceFolder) {
    ZT::AppResources* resources = ZT::AppResources::getInstance();
    // A null handle takes the program's strings away, so the path can't be built and comes back
    // empty.
    resources->setAppStrings(RefPtr<ZT::AppStrings>());
    EXPECT_EQ(SxWindowFrames::DefaultPath(), "") << "no identity, no file";
    resources->setAppStrings(RefPtr<ZT::AppStrings>(
        new ZT::AppStrings("Veltro", "Dir Izedora", "Dir Izedora", "tessel", "vardo")));
    EXPECT_EQ(SxWindowFrames::DefaultPath(),
              ZT::test::TestRoot::home() + "/.config/Veltro/Dir Izedora/window-frames.json");
}

}  // namespace window_frames
}  // namespace
