/*
 * Checks typed settings that are kept under keys and stored as JSON: what is written, which files
 * are accepted and what observers hear. Setters fill a Preferences set, storePrefs writes a side
 * file and renames it over the real one, and a second set on the same path reads it back, so the
 * result cannot come from memory. A refused file is kept as a copy under kDamagedSuffix, out of
 * reach of the next store. The later cases cover a crash in the middle of a store and stores from
 * several threads.
 */
#include "foundation/Preferences.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/LoggingComponent.h"
#include "foundation/json/Serializable.h"
#include "testing/TestRoot.h"

namespace {
namespace preferences_test {

using ZT::Color8;
using ZT::Preference;
using ZT::Preferences;

// A missing file gives an empty string rather than an error, so comparing with expected text also
// fails when the file is not there.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Records what a set announces. It has no lock, so it suits cases where one thread changes the
// set.
struct RecordingObserver : ZT::PreferenceObserver {
    void onPreferencesLoaded(Preferences*) override { ++loaded; }
    void onPreferencesStored(Preferences*) override { ++stored; }
    void onPreferenceChanged(Preferences*, const std::string& key,
                             const RefPtr<Preference>& value) override {
        changedKeys.push_back(key);
        // The reference keeps the value alive after the set has replaced or dropped it. A null
        // value stands for a removed key.
        changedValues.push_back(value);
    }
    int loaded = 0;
    int stored = 0;
    std::vector<std::string> changedKeys;
    std::vector<RefPtr<Preference>> changedValues;
};

class PreferencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = ZT::test::TestRoot::makeFolder("prefs");
        path = folder + "/client.prefs";
    }

    // Captures what the set logs.
    void capture(Preferences& prefs) {
        // The stream and its mutex belong to the fixture and so outlive the sets, which are local
        // to the test bodies.
        prefs.getLoggingComponent()->setAndShareStream(&log, &logMutex);
    }

    std::string folder;
    std::string path;
    std::ostringstream log;
    ZT::Mutex logMutex;
};

TEST_F(PreferencesTest, StoresEveryKindInKeyOrderAndReadsItBack) {
    {
        // This set is destroyed before the file is read, so the values checked later must have
        // gone through the disk.
        Preferences prefs(path, "client_js", 1);
        prefs.setTextForKey("z.text", "hello");
        prefs.setIntForKey("app.svr.http", 8080);
        prefs.setFloatForKey("f", 0.1f);
        prefs.setBoolForKey("app.log.out", false);
        prefs.setColorForKey("c", Color8(255, 128, 0));
        SerializableJsonObject object;
        object.string("major", "2");
        prefs.setObjectForKey("B.obj", object);
        ASSERT_TRUE(prefs.storePrefs());
    }
    const std::string text = readFile(path);
    // Both searches stopping at the same place means that the first "preference" in the file is
    // the name field. The next two checks fix the order of the fields.
    EXPECT_EQ(text.find("\"preference\" : \"client_js\""), text.find("\"preference\""));
    EXPECT_LT(text.find("\"preference\""), text.find("\"version\" : 1"));
    EXPECT_LT(text.find("\"version\""), text.find("\"values\""));
    // Bytewise key order: upper case before lower case.
    EXPECT_LT(text.find("B.obj"), text.find("app.log.out"));
    EXPECT_LT(text.find("app.log.out"), text.find("app.svr.http"));
    EXPECT_LT(text.find("\"c\""), text.find("\"f\""));
    EXPECT_LT(text.find("\"f\""), text.find("z.text"));
    EXPECT_NE(text.find("8080,"), std::string::npos) << text;
    // The float nearest to 0.1 is not 0.1 itself. It is written with enough digits to give back
    // the same float.
    EXPECT_NE(text.find("0.10000000149011611938"), std::string::npos) << text;
    // 255, 128 and 0 become FF, 80 and 00.
    EXPECT_NE(text.find("\"#FF8000\""), std::string::npos);
    // The name of the type is stored beside the value, which lets a read tell a colour from a
    // plain text.
    EXPECT_NE(text.find("\"std::string\""), std::string::npos);
    EXPECT_NE(text.find("\"Color8\""), std::string::npos);
    // The side file has become the real file, so nothing is left under its own name.
    EXPECT_FALSE(exists(path + Preferences::kSaveSuffix));

    Preferences again(path, "client_js", 1);
    ASSERT_TRUE(again.readPrefs());
    // With true the key is required: a missing one would throw, so the fallback cannot hide an
    // entry that was lost.
    EXPECT_EQ(again.getTextForKey("z.text", true, ""), "hello");
    EXPECT_EQ(again.getIntForKey("app.svr.http", true, 0), 8080);
    EXPECT_FLOAT_EQ(again.getFloatForKey("f", true, 0), 0.1f);
    // The fallback is the opposite of the stored value, so returning it would fail the check.
    EXPECT_FALSE(again.getBoolForKey("app.log.out", ZT::Preferences::Presence::kRequired, true));
    EXPECT_EQ(again.getColorForKey("c", true, Color8()), Color8(255, 128, 0));
    const json::Object object = again.getObjectForKey("B.obj", true, json::Object());
    EXPECT_EQ(static_cast<const json::String&>(object["major"]).Value(), "2");
}

// One file text and what a read must make of it.
struct ReadCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must be unique.
    const char* name;
    const char* file;
    // What readPrefs returns, and also whether observers are told of a load.
    bool result;
    const char* logged;  // a text the log must hold; "" for none
    size_t keysAfter;    // entries after the read (the set starts with one: "old")
    // Not simply the opposite of result: a file with an int out of range loads, yet a copy is kept
    // because one of its values was dropped.
    bool keepsDamagedCopy;
};

class PreferencesReadTest : public PreferencesTest,
                            public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PreferencesReadTest, ReadsOrRefusesTheFile) {
    const ReadCase& c = GetParam();
    writeFile(path, c.file);
    Preferences prefs(path, "client_js", 1);
    capture(prefs);
    // Shows whether the read replaced the contents. A wrong name, a wrong version or a parser
    // error leaves this entry, so the count stays 1. An accepted empty list leaves 0, and so does
    // a file without "values", although that read fails.
    prefs.setBoolForKey("old", true);
    RecordingObserver observer;
    prefs.addObserver(&observer);

    EXPECT_EQ(prefs.readPrefs(), c.result);
    json::Object form;
    prefs.populateJsonObject(form);
    // The set is counted through its JSON form, which has one array element for each key.
    EXPECT_EQ(static_cast<const json::Array&>(form["values"]).Size(), c.keysAfter);
    EXPECT_EQ(observer.loaded, c.result ? 1 : 0);
    if (c.logged[0] != '\0') {
        EXPECT_NE(log.str().find(c.logged), std::string::npos) << log.str();
    }
    EXPECT_EQ(exists(path + Preferences::kDamagedSuffix), c.keepsDamagedCopy);
    if (c.keepsDamagedCopy) {
        // The copy must match the refused file byte for byte, so that it can still be repaired by
        // hand.
        EXPECT_EQ(readFile(path + Preferences::kDamagedSuffix), c.file);
    }
}

// In Good the unknown type "double", the entry without a key and the one with an empty key are
// skipped. The log counts 3 items, but a2 comes twice, so 2 keys remain. Version 1.9 passes as 1
// because the fraction is cut off. 70000000000 does not fit an int, so it is dropped and only
// "port" stays. In WrongValueKind the valid entry before the bad one is not taken over either: a
// parser error leaves the set as it was.
INSTANTIATE_TEST_SUITE_P(
    Files, PreferencesReadTest,
    ::testing::Values(
        ReadCase{"Good",
                 R"({"preference":"client_js","version":1,"values":[
                    {"value":true,"key":"a","type":"bool"},
                    {"value":3,"key":"b","type":"double"},
                    {"value":3,"type":"int"},
                    {"value":4,"key":"","type":"int"},
                    {"value":5,"key":"a2","type":"int"},
                    {"value":6,"key":"a2","type":"int"}]})",
                 true, "3 preferences items found.", 2, false},
        ReadCase{"VersionFractionAccepted",
                 R"({"preference":"client_js","version":1.9,"values":[]})", true,
                 "0 preferences items found.", 0, false},
        ReadCase{"OtherVersion", R"({"preference":"client_js","version":2,"values":[]})", false,
                 "[found version: 2 ] [expected version: 1 ] ", 1, true},
        ReadCase{"OtherName", R"({"preference":"dlg","version":1,"values":[]})", false,
                 "Preference name does not match. Invalid file?", 1, true},
        ReadCase{"NoValues", R"({"preference":"client_js","version":1})", false, "", 0, true},
        ReadCase{"NotJson", "{\"preference\":", false, "Parser error: ", 1, true},
        ReadCase{"WrongValueKind",
                 R"({"preference":"client_js","version":1,"values":[
                    {"value":1,"key":"a","type":"int"},
                    {"value":"yes","key":"b","type":"bool"},
                    {"value":1,"key":"c","type":"int"}]})",
                 false, "Parser error: ", 1, true},
        ReadCase{"IntOutOfRangeRefused",
                 R"({"preference":"client_js","version":1,"values":[
                    {"value":70000000000,"key":"big","type":"int"},
                    {"value":70000,"key":"port","type":"int"}]})",
                 true, "out of range", 1, true},
        ReadCase{"ObjectValueNotObject",
                 R"({"preference":"client_js","version":1,"values":[
                    {"value":5,"key":"o","type":"obj"}]})",
                 true, "1 preferences items found.", 1, false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// A missing file returns false as a damaged one does, but it is an ordinary state, as on a first
// start. So there is no log text, no copy and no call to observers.
TEST_F(PreferencesTest, MissingFileChangesNothingAndLogsNothing) {
    Preferences prefs(path, "client_js", 1);
    capture(prefs);
    RecordingObserver observer;
    prefs.addObserver(&observer);
    EXPECT_FALSE(prefs.readPrefs());
    EXPECT_EQ(observer.loaded, 0);
    EXPECT_TRUE(log.str().empty());
    EXPECT_FALSE(exists(path + Preferences::kDamagedSuffix));
}

TEST_F(PreferencesTest, DamagedFileSurvivesTheNextStoreAsACopy) {
    const std::string damaged = R"({"preference":"client_js","version":1,"values":[{"value":)";
    writeFile(path, damaged);
    Preferences prefs(path, "client_js", 1);
    EXPECT_FALSE(prefs.readPrefs());
    // Reading an optional key that is missing adds it with its default, which gives the set an
    // entry to store over the damaged file.
    prefs.getBoolForKey("app.log.out", ZT::Preferences::Presence::kOptional, false);
    ASSERT_TRUE(prefs.storePrefs());
    EXPECT_EQ(readFile(path + Preferences::kDamagedSuffix), damaged);
    Preferences again(path, "client_js", 1);
    EXPECT_TRUE(again.readPrefs());
}

TEST_F(PreferencesTest, TypedReads) {
    Preferences prefs(path, "client_js", 1);
    prefs.setFloatForKey("f", 1.5f);
    prefs.setIntForKey("i", 2);
    RecordingObserver observer;
    prefs.addObserver(&observer);

    try {
        // A value of another type throws even for an optional key. The default stands in for a
        // missing key, not for a wrong type.
        prefs.getIntForKey("f", false, 0);
        FAIL();
    } catch (const ZT::PrefBadCastException& error) {
        EXPECT_STREQ(error.what(), "Bad cast for key f");
    }
    // An int is not read as a float either.
    EXPECT_THROW(prefs.getFloatForKey("i", false, 0), ZT::PrefBadCastException);
    try {
        prefs.getIntForKey("missing", true, 0);
        FAIL();
    } catch (const ZT::PrefNotFoundException& error) {
        EXPECT_STREQ(error.what(), "Missing key missing");
    }
    // Reads that throw must not add or change a key.
    EXPECT_TRUE(observer.changedKeys.empty());

    // A missing optional key is stored with the default, and observers hear of it as a change.
    EXPECT_EQ(prefs.getIntForKey("missing", false, 5), 5);
    ASSERT_EQ(observer.changedKeys.size(), 1u);
    EXPECT_EQ(observer.changedKeys[0], "missing");
    // Returns the 5 kept by the read before, not the new default of 9, and announces nothing more.
    EXPECT_EQ(prefs.getIntForKey("missing", true, 9), 5);
    EXPECT_EQ(observer.changedKeys.size(), 1u);

    json::Object fallback;
    fallback["k"] = json::String("v");
    EXPECT_EQ(prefs.getObjectForKey("o", false, fallback), fallback);
    // The required read finds the object that the optional read left behind.
    EXPECT_EQ(prefs.getObjectForKey("o", true, json::Object()), fallback);
}

TEST_F(PreferencesTest, NamedPresenceOfABoolKey) {
    Preferences prefs(path, "client_js", 1);
    EXPECT_THROW(prefs.getBoolForKey("b", Preferences::Presence::kRequired, true),
                 ZT::PrefNotFoundException);
    // An optional key takes the default and keeps it, so a later required read finds it.
    EXPECT_TRUE(prefs.getBoolForKey("b", Preferences::Presence::kOptional, true));
    // The default is false here, so true can only be the value that was kept.
    EXPECT_TRUE(prefs.getBoolForKey("b", Preferences::Presence::kRequired, false));
    EXPECT_FALSE(prefs.getBoolForKey("c", Preferences::Presence::kOptional, false));
}

TEST_F(PreferencesTest, ObserversHearEveryChangeOnce) {
    Preferences prefs(path, "client_js", 1);
    RecordingObserver first;
    RecordingObserver second;
    prefs.addObserver(&first);
    // A null observer is ignored. Were it kept in the list, the next change would call through it.
    prefs.addObserver(nullptr);
    prefs.addObserver(&second);

    prefs.setIntForKey("k", 1);
    RefPtr<Preference> before;
    ASSERT_TRUE(prefs.getPreferenceForKey("k", before));
    prefs.setIntForKey("k", 1);  // equal value: still a change
    RefPtr<Preference> after;
    ASSERT_TRUE(prefs.getPreferenceForKey("k", after));
    // Compares pointers: setting an equal value still puts a new Preference object in place.
    EXPECT_NE(before, after);
    // Setting null removes the key, and observers get the change with a null value.
    prefs.setPreferenceForKey("k", RefPtr<Preference>());
    EXPECT_FALSE(prefs.getPreferenceForKey("k", after));

    for (RecordingObserver* observer : {&first, &second}) {
        EXPECT_EQ(observer->changedKeys, (std::vector<std::string>{"k", "k", "k"}));
        EXPECT_TRUE(observer->changedValues[2].isNull());
    }
    EXPECT_TRUE(prefs.storePrefs());
    EXPECT_EQ(first.stored, 1);
    EXPECT_TRUE(prefs.removeObserver(&first));
    // The second removal finds nothing, and the return value says so.
    EXPECT_FALSE(prefs.removeObserver(&first));
    prefs.setIntForKey("k", 2);
    // The removed observer stays at three changes, while the other one hears the fourth.
    EXPECT_EQ(first.changedKeys.size(), 3u);
    EXPECT_EQ(second.changedKeys.size(), 4u);
}

// The text must be a hash and six characters, otherwise the default colour results. Each pair is
// read up to its first character that is not a hex digit: in "#1GGG0a" the pairs 1G, GG and 0a
// give 1, 0 and 10.
TEST(PreferenceColorTest, ParsesOnlyHashAndSixDigits) {
    struct Case {
        const char* text;
        Color8 color;
    } cases[] = {
        {"#ff8000", Color8(255, 128, 0)},
        {"#FF8000", Color8(255, 128, 0)},
        {"#1GGG0a", Color8(1, 0, 10)},
        {"ff8000", Color8()},
        {"#FFF", Color8()},
        {"#ff80001", Color8()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Color8(c.text), c.color) << c.text;
    }
    EXPECT_EQ(Color8(255, 128, 0).toHexString(), "#FF8000");
    // Single digits are padded with a zero, which keeps the text at the six digits the parser asks
    // for.
    EXPECT_EQ(Color8(1, 0, 10).toHexString(), "#01000A");
}

TEST_F(PreferencesTest, LeftoverSaveFileIsRemovedBeforeStoring) {
    // Stands for what a store that was cut short leaves behind. It must neither block the next
    // store nor end up in its result.
    writeFile(path + Preferences::kSaveSuffix, "half written");
    Preferences prefs(path, "client_js", 1);
    prefs.setIntForKey("k", 1);
    ASSERT_TRUE(prefs.storePrefs());
    EXPECT_FALSE(exists(path + Preferences::kSaveSuffix));
    Preferences again(path, "client_js", 1);
    EXPECT_TRUE(again.readPrefs());
}

TEST_F(PreferencesTest, CrashBeforeRenameKeepsTheOldFile) {
    {
        Preferences prefs(path, "client_js", 1);
        prefs.setIntForKey("k", 1);
        ASSERT_TRUE(prefs.storePrefs());
    }
    const std::string old = readFile(path);

    // The store is cut off in a child process, so the test itself survives. The hook is set in the
    // child alone and does not reach later cases here.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the process at once, without destructors or flushing, much as a crash would,
        // just before the new file takes the old one's place.
        Preferences::setBeforeReplaceHookForTesting([](const std::string&) { ::_exit(42); });
        Preferences prefs(path, "client_js", 1);
        prefs.readPrefs();
        prefs.setIntForKey("k", 2);
        prefs.storePrefs();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 42 proves that the hook was reached. With 0 the store would have run to its end, and the
    // checks below would say nothing about a crash.
    ASSERT_EQ(WEXITSTATUS(status), 42);

    EXPECT_EQ(readFile(path), old);
    Preferences prefs(path, "client_js", 1);
    ASSERT_TRUE(prefs.readPrefs());
    EXPECT_EQ(prefs.getIntForKey("k", true, 0), 1);
    // The next store must work whatever the dead child left behind.
    prefs.setIntForKey("k", 3);
    EXPECT_TRUE(prefs.storePrefs());
    Preferences again(path, "client_js", 1);
    ASSERT_TRUE(again.readPrefs());
    EXPECT_EQ(again.getIntForKey("k", true, 0), 3);
}

TEST_F(PreferencesTest, StoreIntoMissingFolderFails) {
    Preferences prefs(folder + "/no/such/x.prefs", "client_js", 1);
    capture(prefs);
    prefs.setIntForKey("k", 1);
    // Storing does not create missing folders. It returns false and logs the error.
    EXPECT_FALSE(prefs.storePrefs());
    EXPECT_NE(log.str().find("Error storing : "), std::string::npos);
}

// Each set stores the other from its change callback. Holding a lock while calling observers
// would let two threads deadlock here.
struct CrossStorer : ZT::PreferenceObserver {
    void onPreferencesLoaded(Preferences*) override {}
    void onPreferencesStored(Preferences*) override {}
    void onPreferenceChanged(Preferences*, const std::string&, const RefPtr<Preference>&) override {
        // On the first call this adds "seen" to the other set, which fires that set's observer and
        // leads back here for the first set. Once both sets hold the key the read changes nothing,
        // so the chain ends.
        other->getIntForKey("seen", false, 0);
        other->storePrefs();
    }
    Preferences* other = nullptr;
};

// Each thread changes its own set and thereby reads and stores the other's, so the two sets are
// entered in opposite orders at once. A deadlock would show as a join that never returns.
TEST_F(PreferencesTest, SetsThatStoreEachOtherDoNotDeadlock) {
    Preferences a(folder + "/a.prefs", "a", 1);
    Preferences b(folder + "/b.prefs", "b", 1);
    CrossStorer storeB;
    CrossStorer storeA;
    storeB.other = &b;
    storeA.other = &a;
    a.addObserver(&storeB);
    b.addObserver(&storeA);
    std::thread first([&] {
        for (int i = 0; i < 50; ++i)
            a.setIntForKey("k", i);
    });
    std::thread second([&] {
        for (int i = 0; i < 50; ++i)
            b.setIntForKey("k", i);
    });
    first.join();
    second.join();
    Preferences readA(folder + "/a.prefs", "a", 1);
    Preferences readB(folder + "/b.prefs", "b", 1);
    // Both files were written from two threads in turn and must still parse as whole files.
    EXPECT_TRUE(readA.readPrefs());
    EXPECT_TRUE(readB.readPrefs());
}

TEST_F(PreferencesTest, ConcurrentStoresOfOneSetLeaveAWholeFile) {
    Preferences prefs(path, "client_js", 1);
    std::vector<std::thread> threads;
    // Atomic because four threads may add to it.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the thread is already running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Each thread has a key of its own, so no thread overwrites another's value.
                prefs.setIntForKey("k" + std::to_string(t), i);
                if (!prefs.storePrefs())
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    Preferences again(path, "client_js", 1);
    ASSERT_TRUE(again.readPrefs());
    // 19 is the last value of the loop. Whichever thread stores last, its file must hold the final
    // value of thread 3, not an older state.
    EXPECT_EQ(again.getIntForKey("k3", true, 0), 19);
}

}  // namespace preferences_test
}  // namespace
