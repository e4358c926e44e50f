/*
 * Exercises small, separate pieces of the host service, mostly by running a table of inputs
 * against the expected results: peer credentials, idle tracking, the update task, token
 * substitution, hex text, the pasteboard, graphics card names and temporary paths. The registered
 * update catalogue, the pasteboard and the cached card names are shared by the whole process, so
 * in those tests the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/InterfaceStore.h"
#include "foundation/ScheduledTaskManager.h"
#include "messaging/ServerRequest.h"
#include "platform/desktop/GeneralPasteboard.h"
#include "service/host/GpuNames.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/ProductUpdateCheck.h"
#include "service/host/RequestPeer.h"
#include "service/host/ServerResourceHandlerWithIdleTracking.h"
#include "service/host/StringFunctions.h"
#include "service/host/TesselServer.h"
#include "service/host/TokenContext.h"
#include "testing/TestRoot.h"

namespace {

using ZT::RequestPeer;

// Known and privileged are separate results, since a peer can be identified without having any
// special rights.
struct PeerCase {
    const char* uid;  // null: header absent
    const char* pid;
    bool known;
    bool privileged;
};

TEST(RequestPeer, ReadsTheTransportsCredentials) {
    const std::string self = std::to_string(::geteuid());
    // Picks a uid that is neither root nor the current user: 1001 when running as 1000, and 65534
    // when running as root, where adding one is not used.
    const std::string other = std::to_string(::geteuid() == 0 ? 65534 : ::geteuid() + 1);
    // Root and the user running the test are privileged, another uid is merely known. Both headers
    // must be there and hold plain decimal numbers. 4294967295 is refused because as a 32-bit uid
    // it equals -1, which means no user; 99999999999 does not fit at all.
    const PeerCase cases[] = {
        {"0", "1", true, true},
        {self.c_str(), "77", true, true},
        {other.c_str(), "77", true, false},
        {nullptr, nullptr, false, false},
        {"0", nullptr, false, false},
        {"", "1", false, false},
        {"-1", "1", false, false},
        {"0x1", "1", false, false},
        {"4294967295", "1", false, false},
        {"99999999999", "1", false, false},
        {"0", "abc", false, false},
    };
    for (const PeerCase& c : cases) {
        ZT::ServerRequest request(ZT::eServerRequestGet);
        if (c.uid) {
            request.setHeader(RequestPeer::kUidHeader, c.uid);
        }
        if (c.pid) {
            request.setHeader(RequestPeer::kPidHeader, c.pid);
        }
        const RequestPeer peer(request);
        EXPECT_EQ(peer.isKnown(), c.known) << (c.uid ? c.uid : "-");
        EXPECT_EQ(peer.isPrivileged(), c.privileged) << (c.uid ? c.uid : "-");
    }
}

// Republishes trackRequest as public, so that the test can pass times of its choice instead of
// waiting.
class IdleRoot : public ZT::ServerResourceHandlerWithIdleTracking {
  public:
    using ServerResourceHandlerWithIdleTracking::trackRequest;
};

TEST(IdleTracking, CallsBackOnlyAfterALongSilence) {
    IdleRoot root;
    int calls = 0;
    root.setIdleCallback([&calls] { ++calls; });
    root.trackRequest(100000);  // the first request never counts as the end of a silence
    EXPECT_EQ(calls, 0);
    // The gap to the previous request is exactly 900, which is not yet long enough; the next gap
    // of 901 is.
    root.trackRequest(100000 + 900);
    EXPECT_EQ(calls, 0);
    root.trackRequest(100000 + 900 + 901);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(root.getLastRequestTime(), 100000 + 900 + 901);
}

class CountingCheck : public ZT::ProductUpdateCheck {
  public:
    void checkForProductUpdates() override { ++checks; }
    int checks = 0;
};

TEST(CheckForUpdatesTask, RunsOnTheSchedulerThreadAndCallsTheCatalogue) {
    RefPtr<ZT::ScheduledTask> task = ZT::ProductMaintenanceTasks().createCheckForUpdatesTask(1200);
    EXPECT_EQ(task->getName(), "checkForUpdates");
    EXPECT_EQ(task->getPoolName(), "none");
    EXPECT_EQ(task->getStrandName(), "none");
    EXPECT_TRUE(task->callOnSchedulerThread.load());
    EXPECT_EQ(dynamic_cast<ZT::PeriodicTask*>(task.get())->getPeriod(), 1200);

    // Without a catalogue the run succeeds and does nothing.
    bool outcome = false;
    task->call(outcome);
    EXPECT_TRUE(outcome);

    auto* check = new CountingCheck();
    // The factory returns the object made above, whose counter the test can then read. The task
    // already existed before this registration, so the catalogue has to be looked up at the time
    // of the run.
    ZT::RegisterInterfaceLazy<ZT::ProductUpdateCheck, CountingCheck>(
        std::function<CountingCheck*()>([check] { return check; }));
    task->call(outcome);
    EXPECT_TRUE(outcome);
    EXPECT_EQ(check->checks, 1);
}

}  // namespace

namespace {

using ZT::TokenContext;

RefPtr<TokenContext::Dictionary> dictionary(
    std::initializer_list<std::pair<const std::string, std::string>> entries) {
    return RefPtr<TokenContext::Dictionary>(new TokenContext::Dictionary(entries));
}

// The flags decide what becomes of a token without a value: keepUnresolved leaves it in the text
// and takes precedence, throwOnMissing raises KeyError, and with neither the token is removed.
struct TokenCase {
    const char* name;
    bool throwOnMissing;
    bool keepUnresolved;
    bool withDictionaries;
    const char* text;
    const char* resolved;  // null: throws
};

TEST(TokenContext, ResolvesTokensAsTheFlagsSay) {
    // In ${date:Y} the key is date, which gives 2024. Text that does not have the form of a token,
    // such as ${a b}, ${} or an unclosed ${, is copied unchanged and does not count as missing. In
    // ${${n}} only the inner token is replaced, and the resulting ${first} is not scanned again,
    // or it would be dropped.
    const TokenCase cases[] = {
        {"kept without dictionaries", false, true, false, "Clip_${date:Y}_${n}",
         "Clip_${date:Y}_${n}"},
        {"key before the colon", false, false, true, "${date:Y}", "2024"},
        {"percent is no token", false, false, true, "${date:%Y}", "${date:%Y}"},
        {"first dictionary wins", false, false, true, "${n}", "first"},
        {"dropped without flags", false, false, true, "a${x}b${y}", "ab"},
        {"throws when asked", true, false, true, "a${x}b${y}", nullptr},
        {"keeping wins over throwing", true, true, true, "a${x}b", "a${x}b"},
        {"plain text stays", true, false, true, "${a b}${}$x${", "${a b}${}$x${"},
        {"nested opener", false, false, true, "${${n}}", "${first}"},
        {"dots and underscores", false, false, true, "${a_b.c}", "v"},
    };
    for (const TokenCase& c : cases) {
        TokenContext context(c.throwOnMissing);
        context.setKeepUnresolved(c.keepUnresolved);
        if (c.withDictionaries) {
            // Dictionaries are asked in the order they were added, so n in the first hides n in
            // the second.
            context.addDictionary(dictionary({{"date", "2024"}, {"n", "first"}, {"a_b.c", "v"}}));
            context.addDictionary(dictionary({{"n", "second"}}));
        }
        if (c.resolved == nullptr) {
            try {
                context.resolveText(c.text);
                ADD_FAILURE() << c.name;
            } catch (const ZT::KeyError& error) {
                // The missing names are collected before the throw, so one error reports both x
                // and y.
                EXPECT_EQ(error.getNames(), (std::vector<std::string>{"x", "y"})) << c.name;
            }
        } else {
            EXPECT_EQ(context.resolveText(c.text), c.resolved) << c.name;
        }
    }
}

TEST(TokenContext, CachesUntilTheTextOrDictionariesChange) {
    TokenContext context(false);
    // The context shares this dictionary and does not copy it, which is why the later change to 2
    // can show up at all.
    auto values = dictionary({{"n", "1"}});
    context.addDictionary(values);
    context.setText("${n}");
    EXPECT_EQ(context.resolve(), "1");
    (*values)["n"] = "2";  // not seen: nothing marked the context dirty
    EXPECT_EQ(context.resolve(), "1");
    // Adding a dictionary, even an empty one, makes the next resolve work through the text again.
    context.addDictionary(dictionary({}));
    EXPECT_EQ(context.resolve(), "2");

    TokenContext throwing(true);
    throwing.setText("${missing}");
    EXPECT_THROW(throwing.resolve(), ZT::KeyError);
    EXPECT_THROW(throwing.resolve(), ZT::KeyError);  // stays dirty
}

TEST(BytesToHexString, TwoLowerCaseDigitsPerByte) {
    // The values sit where a digit turns into a letter, in the low half of the byte and in the
    // high half; 0x00 and 0x09 also need their leading zero.
    const std::vector<uint8_t> bytes = {0x00, 0x09, 0x0A, 0x9F, 0xA0, 0xFF};
    EXPECT_EQ(ZT::BytesToHexString(bytes), "00090a9fa0ff");
    EXPECT_EQ(ZT::BytesToHexString(std::vector<uint8_t>()), "");
    EXPECT_EQ(ZT::BytesToHexString(std::vector<uint8_t>(64, 0x5c)).size(), 128u);
}

TEST(CopyStringToPasteboard, LeavesOnlyThePlainString) {
    ZT::GeneralPasteboard& pasteboard = ZT::GeneralPasteboard::general();
    pasteboard.declareTypes({"image/png", ZT::GeneralPasteboard::kPlainTextType});
    pasteboard.setString("old", "image/png");
    // The old image type must disappear from the list. The empty text is a case of its own: it has
    // to be stored as a value, turning held from unset into an empty string.
    for (const std::string& text : {std::string("héllo"), std::string()}) {
        ZT::CopyStringToPasteboard(text);
        EXPECT_EQ(pasteboard.getTypes(),
                  (std::vector<std::string>{ZT::GeneralPasteboard::kPlainTextType}));
        std::string held = "unset";
        EXPECT_TRUE(pasteboard.getString(ZT::GeneralPasteboard::kPlainTextType, held));
        EXPECT_EQ(held, text);
    }
}

// The folder is created first, because an output stream does not create missing folders. The path
// needs a slash, since the part before the last one is the folder, and must not contain a single
// quote, which would end the shell's quoting.
void writeFile(const std::string& path, const std::string& text) {
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    std::ofstream(path) << text;
}

TEST(GpuNames, NamesTheCardsFromThePciListAndCachesThem) {
    const std::string root = ZT::test::TestRoot::path();
    // No cards: empty and not cached.
    EXPECT_EQ(ZT::GetGpuNames(), "");
    // Vendors start at the margin, their devices follow with one tab and subsystems with two. The
    // id 0x1002 therefore selects the second vendor, and 0x7340 is looked up among the devices
    // below it.
    writeFile(root + "/usr/share/misc/pci.ids",
              "# comment\n10de  NVIDIA Corporation\n\t1eb8  TU104GL [Tesla T4]\n"
              "\t\t10de 12a2  Subsystem\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
              "\t7340  Navi 14\n");
    // card1 is written before card0, yet card0 comes first in the expected text, so the result
    // does not follow the order of creation.
    writeFile(root + "/sys/class/drm/card1/device/vendor", "0x1002\n");
    writeFile(root + "/sys/class/drm/card1/device/device", "0x7340\n");
    writeFile(root + "/sys/class/drm/card0/device/vendor", "0x10de\n");
    writeFile(root + "/sys/class/drm/card0/device/device", "0x1eb8\n");
    // A connector folder also starts with card0 but has no vendor file, and must not be counted as
    // a card.
    writeFile(root + "/sys/class/drm/card0-DP-1/status", "connected\n");
    // These ids are not in the list, so the name falls back to the bare numbers, GPU 8086:1234.
    writeFile(root + "/sys/class/drm/card10/device/vendor", "0x8086\n");
    writeFile(root + "/sys/class/drm/card10/device/device", "0x1234\n");
    const std::string expected =
        "NVIDIA Corporation TU104GL [Tesla T4] "
        "Advanced Micro Devices, Inc. [AMD/ATI] Navi 14 GPU 8086:1234 ";
    EXPECT_EQ(ZT::GetGpuNames(), expected);
    // With the card files gone, only a remembered answer can still give the same text.
    std::system(("rm -rf '" + root + "/sys'").c_str());
    EXPECT_EQ(ZT::GetGpuNames(), expected);
}

}  // namespace

// A dot is added only where the name lacks one: db and .db both end in /zt_temp.db, and an empty
// name gets none.
TEST(TempFilePath, EachCallGetsItsOwnFolderAndJoinsTheNameWithOneDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/zt_temp"},
        {"db", "/zt_temp.db"},
        {".db", "/zt_temp.db"},
        {"a.b", "/zt_temp.a.b"},
    };
    std::vector<std::string> folders;
    for (const auto& c : cases) {
        std::string path;
        ZT::TesselServer::getTempFilePath(c.first, path);
        const std::string suffix = c.second;
        // Guards the unsigned subtraction below, which would wrap for a path shorter than the
        // suffix.
        ASSERT_GT(path.size(), suffix.size());
        EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix) << c.first;
        const std::string folder = path.substr(0, path.size() - suffix.size());
        EXPECT_EQ(::access(folder.c_str(), W_OK), 0) << folder;
        folders.push_back(folder);
    }
    // unique compares neighbours only, so equal folders must first be sorted next to each other;
    // it returns the end when nothing was repeated.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) {
        ::rmdir(folder.c_str());
    }
}
