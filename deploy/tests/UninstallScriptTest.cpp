/*
 * Checks that uninstall scripts are written so that bash does exactly what was meant, and that
 * they can be read back. ScriptMaker builds single lines, quoting a path or giving an empty line
 * when it refuses the input. UninstallScriptMaker joins such lines into sections and appends them
 * to one file named after the product and its version, and UninstallScriptReader takes back only
 * lines in the writer's own form. The tests compare whole files byte for byte, run one script in a
 * real bash, and force failures through links, a blocked folder and a size limit.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "deploy/ScriptMaker.h"
#include "deploy/UninstallScriptMaker.h"
#include "deploy/UninstallScriptReader.h"
#include "deploy/package/PackageManifest.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestRoot.h"

using ZT::ScriptMaker;
using ZT::UninstallScriptMaker;
using ZT::UninstallScriptReader;

namespace {
namespace uninstall_script {

// An array and not a pointer, so that sizeof gives its length; that count includes the terminating
// zero byte.
const char kTemplate[] =
    "#!/bin/bash\n"
    "SCRIPT_PATH=${0}\n"
    "SCRIPT_DIR=`dirname ${0}`\n"
    "SCRIPT_NAME=`basename ${0}`\n"
    "WORKING_DIR=`pwd`\n"
    "\n"
    "\n";

// The id and version go into the XML unescaped, so a test must not pass characters such as < or &
// in them.
ZT::PackageManifest manifest(const std::string& id, const std::string& version) {
    ZT::PackageManifest m;
    m.ParseManifestXML("<ztmanifest version=\"1.0.0\" product=\"" + id + "\" productversion=\"" +
                       version + "\"><product-data><value key=\"identifier\">" + id +
                       "</value><value key=\"version\">" + version +
                       "</value></product-data><contents/></ztmanifest>");
    return m;
}

ZTL::ProductData record(const std::string& id, const std::string& version,
                        const std::string& displayName) {
    ZTL::ProductData p;
    p.SetValue("identifier", id);
    p.SetValue("version", version);
    // An empty display name is left out of the record, while an empty identifier or version is
    // stored as an empty value.
    if (!displayName.empty()) {
        p.SetValue("display_name", displayName);
    }
    return p;
}

// The result of the read is not passed on, so an empty text can also mean that there is no file to
// read.
std::string readFile(const std::string& path) {
    std::string text;
    ZTL::FileUtils::ReadTextFile(path, text);
    return text;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The names include "." and "..", so an empty folder gives two entries, and one that cannot be
// opened gives none.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            // The set stores its own copy of the name, because readdir may reuse the entry's
            // memory at the next call.
            names.insert(e->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

std::string tool() {
    return UninstallScriptMaker::GetUninstallerToolPath();
}

TEST(ScriptLines, QuoteWhatBashWouldExpandAndRefuseLineBreaks) {
    // Inside double quotes bash still acts on the double quote, the dollar sign, the backtick and
    // the backslash, so these four get a backslash in front. Spaces, single quotes and UTF-8 bytes
    // go through as they are.
    struct Case {
        std::string path;
        std::string line;  // empty: refused
    } cases[] = {
        {"/opt/App", R"(rm -rf "/opt/App")"},
        {"/opt/My App/x y", R"(rm -rf "/opt/My App/x y")"},
        {"/opt/a\"b$(touch x)`id`\\c", R"(rm -rf "/opt/a\"b\$(touch x)\`id\`\\c")"},
        {"/opt/'single'", R"(rm -rf "/opt/'single'")"},
        {"/opt/\xC3\xA9t\xC3\xA9", "rm -rf \"/opt/\xC3\xA9t\xC3\xA9\""},
        {"/opt/a\nrm -rf /", ""},
        {std::string("/opt/a\0b", 8), ""},
        {"relative/path", ""},
        {"/", ""},
        {"/opt/../etc", ""},
        {"/opt/./x", ""},
        {"/opt//x", ""},
        {"/opt/x/", ""},
        {"", ""},
    };
    // The refused rows are what rm -rf must never be given: the root itself, relative paths, and
    // paths with ".", "..", an empty part or a slash at the end. The row with the zero byte states
    // its length, 8, because a string made from the bare literal would end after "/opt/a".
    for (const Case& c : cases) {
        EXPECT_EQ(ScriptMaker::MakeFileDeleteLine(c.path), c.line) << c.path;
    }
    EXPECT_EQ(ScriptMaker::MakeEchoLine("Uninstalling \"$HOME\""),
              R"(echo "Uninstalling \"\$HOME\"")");
    EXPECT_EQ(ScriptMaker::MakeEchoLine("two\nlines"), "");
    EXPECT_EQ(ScriptMaker::MakeCommentLine("note"), "# note");
    // A line break would end the comment, and "reboot" would then stand on a line of its own as a
    // command.
    EXPECT_EQ(ScriptMaker::MakeCommentLine("note\nreboot"), "");
    EXPECT_EQ(UninstallScriptMaker::MakeZTUninstallLine("/var/lib/T/ztuninstaller", "com.x", "1.2"),
              R"("/var/lib/T/ztuninstaller" command=uninstall identifier=com.x version=1.2)");
    // The identifier and version stand unquoted in the line, so a value holding shell characters
    // is refused and not escaped.
    EXPECT_EQ(UninstallScriptMaker::MakeZTUninstallLine("/t", "com.x;reboot", "1"), "");
    EXPECT_EQ(UninstallScriptMaker::MakeZTUninstallLine("/t", "com.x", "$(id)"), "");

    ScriptMaker maker;
    maker.WriteScriptStart();
    maker.WriteLine("x");
    maker.WriteScriptEnd();
    // Taking 2 from sizeof drops the terminating zero byte and the last line break, so this start
    // has one empty line where the template has two. The end line has no line break after it.
    EXPECT_EQ(maker.GetText(), std::string(kTemplate, sizeof kTemplate - 2) + "x\necho \"Done.\"");
}

TEST(ScriptReader, ReadsBackOnlyTheWritersForms) {
    // Most of these lines differ in one point from a line that would be accepted, so each shows
    // one rule of the reader. Even two leading spaces or a carriage return after the closing quote
    // is enough to have a line ignored.
    const std::string text =
        std::string(kTemplate) + "echo \"Uninstalling x\"\n" +
        ScriptMaker::MakeFileDeleteLine("/opt/a\"b$(touch x)`id`\\c") + "\n" +
        "rm -rf \"/opt/plain\"\n" + "rm -rf \"/opt/$(unquoted)\"\n" +  // bash would expand it
        "rm -rf \"/opt/`id`\"\n" +                                     // likewise
        "rm -rf \"/opt/x\"; rm -rf /\n" +                              // something after the path
        "rm -rf \"/opt/../etc\"\n" +                                   // not normalised
        "rm -rf \"relative\"\n" +                                      // not absolute
        "rm -rf \"/opt/a\\nb\"\n" +  // an escape the writer never makes
        "rm -rf /opt/unquoted\n" +   // not the writer's form
        "rm -rf \"/opt/unterminated\n" + "  rm -rf \"/opt/indented\"\n" +
        "rm -rf \"/opt/crlf\"\r\n" +
        UninstallScriptMaker::MakeZTUninstallLine("/var/lib/T/ztuninstaller", "com.x", "1.2") +
        "\n" + "\"/t\" command=uninstall identifier=com.x version=1.2; reboot\n" +
        "\"/t\" command=uninstall identifier=../x version=1\n" +
        "\"t\" command=uninstall identifier=com.x version=1\n" +
        "\"/t\" command=remove identifier=com.x version=1\n" + "rm -rf \"/opt/last\"";
    const ZT::UninstallScriptContent content = UninstallScriptReader::Parse(text);
    // The paths come back in the order of the script with the backslashes removed, so the first
    // one equals what was given to MakeFileDeleteLine. The last line counts although no line break
    // follows it.
    EXPECT_EQ(content.deletePaths,
              (std::vector<std::string>{"/opt/a\"b$(touch x)`id`\\c", "/opt/plain", "/opt/last"}));
    ASSERT_EQ(content.toolCalls.size(), 1u);
    EXPECT_EQ(content.toolCalls[0],
              (ZT::UninstallToolCall{"/var/lib/T/ztuninstaller", "com.x", "1.2"}));
}

class UninstallScripts : public ::testing::Test {
  protected:
    // For the key "com.tarnby.x_v1.0" the file name is "uninstall-com.tarnby.x_v1.0.sh".
    std::string scriptPath(const std::string& key) {
        return UninstallScriptMaker::GetScriptDirectory() + "/uninstall-" + key + ".sh";
    }
};

TEST_F(UninstallScripts, ANewStandaloneScriptStartsWithTheTemplateAndGrowsBySections) {
    UninstallScriptMaker maker;
    const auto m = manifest("com.tarnby.x", "1.0");
    const auto product = record("com.tarnby.x", "1.0", "Some \"Product\"");
    // The first path is given twice and must lead to one delete line.
    ASSERT_TRUE(maker.MakeUninstallScript({"/opt/X/a", "/opt/X/b", "/opt/X/a"}, m, product, ""));
    const std::string path = scriptPath("com.tarnby.x_v1.0");
    EXPECT_EQ(maker.GetScriptPath(), path);
    // The first echo line is written once, when the script is made, and uses the display name from
    // the record. The second one opens the package's section and uses the identifier from the
    // manifest.
    std::string expected = std::string(kTemplate) +
                           "echo \"Uninstalling Some \\\"Product\\\" v1.0\"\n\n"
                           "echo \"Uninstalling com.tarnby.x v1.0\"\n\n"
                           "rm -rf \"/opt/X/a\"\n"
                           "rm -rf \"/opt/X/b\"\n\n";
    EXPECT_EQ(readFile(path), expected);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Root will run the script, so nobody but its owner may write to it or to its folder.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(UninstallScriptMaker::GetScriptDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The same package again: a second echo line and empty lines, no second delete line; a new
    // path and the extra path are added.
    ASSERT_TRUE(maker.MakeUninstallScript({"/opt/X/a", "/opt/X/c"}, m, product, "/opt/X/extra"));
    // The new section is added to the text expected so far, so the comparison also proves that the
    // earlier bytes were left alone.
    expected +=
        "echo \"Uninstalling com.tarnby.x v1.0\"\n\n"
        "rm -rf \"/opt/X/c\"\n"
        "rm -rf \"/opt/X/extra\"\n\n";
    EXPECT_EQ(readFile(path), expected);

    // Another package of the same engine appends to the same script; unsafe paths are left out.
    ASSERT_TRUE(maker.MakeUninstallScript({"relative", "/opt/Y/../../etc", "/opt/Y"},
                                          manifest("com.tarnby.y", "2"), record("", "", ""), ""));
    expected += "echo \"Uninstalling com.tarnby.y v2\"\n\nrm -rf \"/opt/Y\"\n\n";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(
        UninstallScriptReader::Parse(readFile(path)).deletePaths,
        (std::vector<std::string>{"/opt/X/a", "/opt/X/b", "/opt/X/c", "/opt/X/extra", "/opt/Y"}));
}

TEST_F(UninstallScripts, TheServiceBasedScriptCallsTheToolOncePerVersion) {
    UninstallScriptMaker maker;
    const auto product = record("com.tarnby.x", "1.0.1", "X");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(maker.MakeZtuninstallScript(manifest("com.tarnby.x", "1.0.1"), product));
    // The maker sets its script path during the call, so the path can be asked for only
    // afterwards. Fetching the captured output also ends the capture.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "DEBUG uninstall script does not exist at " + maker.GetScriptPath()),
              std::string::npos);
    const std::string toolLine = "\"" + tool() +
                                 "\" command=uninstall identifier=com.tarnby.x "
                                 "version=1.0.1\n";
    // A new script gets the tool line twice, once below the product's echo line and once in the
    // package's section.
    std::string expected = std::string(kTemplate) + "echo \"Uninstalling X v1.0.1\"\n\n" +
                           toolLine + "\n" + "echo \"Uninstalling com.tarnby.x v1.0.1\"\n\n" +
                           toolLine + "\n";
    EXPECT_EQ(readFile(maker.GetScriptPath()), expected);

    ASSERT_TRUE(maker.MakeZtuninstallScript(manifest("com.tarnby.x", "1.0.1"), product));
    // Unlike MakeUninstallScript, a repeated call for the same version adds nothing, not even an
    // echo line.
    EXPECT_EQ(readFile(maker.GetScriptPath()), expected);

    // "version=1.0" is the start of "version=1.0.1", and still another version.
    ASSERT_TRUE(maker.MakeZtuninstallScript(manifest("com.tarnby.x", "1.0"), product));
    const auto calls = UninstallScriptReader::Parse(readFile(maker.GetScriptPath())).toolCalls;
    // Two calls come from the new script, none from the repeat and one from version 1.0.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (ZT::UninstallToolCall{tool(), "com.tarnby.x", "1.0"}));
}

TEST_F(UninstallScripts, NamesComeFromTheManifestWhenTheRecordLacksThemAndMustBeSafe) {
    UninstallScriptMaker maker;
    ASSERT_TRUE(maker.MakeUninstallScript({"/opt/a"}, manifest("com.m", "3.1"),
                                          record("com.r", "", ""), ""));
    // The record has an identifier, com.r, but no version. The name then comes wholly from the
    // manifest and does not mix the two sources.
    EXPECT_EQ(maker.GetScriptPath(), scriptPath("com.m_v3.1"));

    UninstallScriptMaker unsafe;
    EXPECT_FALSE(
        unsafe.MakeUninstallScript({"/opt/a"}, manifest("../../x", "1"), ZTL::ProductData(), ""));
    // The record's identifier ".." is refused outright; the usable com.ok in the manifest does not
    // take its place.
    EXPECT_FALSE(unsafe.MakeZtuninstallScript(manifest("com.ok", "1"), record("..", "1", "")));
    EXPECT_TRUE(unsafe.GetScriptPath().empty());
    // The count holds only if the refused names left no file behind, neither here nor under a
    // changed name.
    EXPECT_EQ(entries(UninstallScriptMaker::GetScriptDirectory()).size(), 3u);  // ., .., one
}

TEST_F(UninstallScripts, NothingWrittenIsFalseAndALinkIsNotWrittenThrough) {
    const std::string target = ZT::test::TestRoot::makeFolder("other") + "/bashrc";
    std::ofstream(target) << "untouched";
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(UninstallScriptMaker::GetScriptDirectory(), 0755),
              0);
    // The link stands exactly where the maker will want its script, for the identifier com.l and
    // version 1.
    ASSERT_EQ(::symlink(target.c_str(), scriptPath("com.l_v1").c_str()), 0);
    UninstallScriptMaker linked;
    EXPECT_FALSE(
        linked.MakeUninstallScript({"/opt/a"}, manifest("com.l", "1"), ZTL::ProductData(), ""));
    EXPECT_EQ(readFile(target), "untouched");

    // The script folder cannot be made.
    ASSERT_EQ(ZTL::FileUtils::DeleteNoFollow(UninstallScriptMaker::GetScriptDirectory()), 0);
    // A regular file under the folder's name makes creating the folder fail even for root, whom
    // permission bits would not stop.
    std::ofstream(UninstallScriptMaker::GetScriptDirectory()) << "a file";
    UninstallScriptMaker blocked;
    EXPECT_FALSE(
        blocked.MakeUninstallScript({"/opt/a"}, manifest("com.b", "1"), ZTL::ProductData(), ""));
    EXPECT_FALSE(blocked.MakeZtuninstallScript(manifest("com.b", "1"), ZTL::ProductData()));
}

// Root runs these scripts: one that a full disk (here a size limit in a child process) would cut
// mid-line gets none of the section, and the maker says it failed.
TEST_F(UninstallScripts, ASectionTheFileCannotTakeWholeIsNotWrittenAtAll) {
    // The template takes 103 bytes and would fit, but the two delete lines add 43 and 44 and go
    // past 150. A maker that wrote piece by piece would leave a script cut off in the middle.
    constexpr uint64_t kRoomBytes = 150;
    // The limit applies to the child process, so the maker has to be created and used inside the
    // lambda. Its bool comes back as 1 or 0.
    const int64_t made = ZT::test::RunUnderFileSizeLimit(kRoomBytes, [&]() -> int64_t {
        UninstallScriptMaker maker;
        return maker.MakeUninstallScript(
            {"/opt/Long Product Name/first file", "/opt/Long Product Name/second file"},
            manifest("com.f", "1"), ZTL::ProductData(), "");
    });
    EXPECT_EQ(made, 0) << "the maker said it succeeded";
    // Not even the template remains, although it would have fitted.
    EXPECT_EQ(readFile(scriptPath("com.f_v1")), "");
}

TEST_F(UninstallScripts, BashDeletesExactlyAHostilePathAndCreatesNothing) {
    const std::string folder = ZT::test::TestRoot::makeFolder("installed");
    const std::string name = "we\"ird $(touch x) `touch y` \\ name";
    const std::string victim = folder + "/" + name;
    ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
    std::ofstream(victim + "/inside") << "payload";
    // The siblings are named after pieces of the hostile name. If bash split or expanded the path,
    // one of them could be deleted, and the comparison of the folder would show it.
    std::ofstream(folder + "/we") << "sibling";
    std::ofstream(folder + "/x") << "sibling";
    ASSERT_EQ(::mkdir((folder + "/$(touch x)").c_str(), 0755), 0);

    UninstallScriptMaker maker;
    // The display name is hostile as well, because it ends up in an echo line that bash also
    // reads.
    ASSERT_TRUE(maker.MakeUninstallScript({victim}, manifest("com.h", "1"),
                                          record("com.h", "1", "Hostile `touch z` $(touch w)"),
                                          ""));
    // The touch commands use relative names, so a file they made would appear in the working
    // folder, which starts empty.
    const std::string work = ZT::test::TestRoot::makeFolder("work");
    const std::set<std::string> before = entries(folder);
    const std::set<std::string> scriptsBefore = entries(UninstallScriptMaker::GetScriptDirectory());

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves with _exit so that it neither runs the test program's cleanup nor writes
    // out its copied output buffers. 126 and 127 are reached only if chdir or exec fails, and both
    // break the check for status 0.
    if (pid == 0) {
        if (::chdir(work.c_str()) != 0) {
            ::_exit(126);
        }
        const std::string script = maker.GetScriptPath();
        ::execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The folder must equal its earlier state less this one name, which catches both a sibling
    // lost and a file created.
    std::set<std::string> expected = before;
    expected.erase(name);
    EXPECT_EQ(entries(folder), expected);
    EXPECT_EQ(entries(work), (std::set<std::string>{".", ".."}));
    // The script must stay in place after its run; it does not delete itself.
    EXPECT_EQ(entries(UninstallScriptMaker::GetScriptDirectory()), scriptsBefore);
    EXPECT_FALSE(lexists(victim));
    EXPECT_EQ(UninstallScriptReader::Parse(readFile(maker.GetScriptPath())).deletePaths,
              std::vector<std::string>{victim});
}

}  // namespace uninstall_script
}  // namespace
