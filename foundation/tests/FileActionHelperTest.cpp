/*
 * Pins down the behaviour of FileActionHelper, from pure path strings to operations on real files
 * and folders. The string tests run tables of inputs and expected results and often preset the
 * output, which shows whether a call overwrites it or leaves it alone. The FileActions fixture
 * gives file tests a folder to work in, and they judge an operation by file contents, modes, times
 * and a sorted list of what remains. That list also exposes leftover temporary files and backups.
 * Several expectations are edge cases that callers may depend on, such as a trailing dot when
 * there is no extension.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/regex.hpp>

#include "foundation/FileActionHelper.h"
#include "testing/TestRoot.h"

namespace {

using ZT::FileActionHelper;

// The ASSERT requires a function returning void, and on failure it leaves only this helper; the
// calling test goes on.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Sets access and modification time alike, in whole seconds, so tests can order files by age
// without sleeping.
void setModTime(const std::string& path, time_t when) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// GetDirectoryItems delivers full paths in no fixed order. Cutting them to names and sorting lets
// a test compare the whole content of a folder with a literal list.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> items;
    FileActionHelper::GetDirectoryItems(folder, items);
    std::vector<std::string> names;
    for (const auto& item : items) {
        std::string name;
        FileActionHelper::GetFileNameFromPath(item, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Path strings ----

TEST(FilePaths, FileNameAndExtensionComeFromTheLastComponent) {
    // The last dot of the last component decides: "a.tar.gz" splits into "a.tar" and "gz", and the
    // dot in "/x.d/README" does not count. In ".profile" the dot comes first, so the stripped name
    // is empty and the extension is "profile".
    const struct {
        std::string path, name, stripped, extension;
    } cases[] = {
        {"/x/report.txt", "report.txt", "report", "txt"},
        {"/x/.profile", ".profile", "", "profile"},
        {"/x/README", "README", "README", ""},
        {"/x.d/README", "README", "README", ""},
        {"/x.d/a.tar.gz", "a.tar.gz", "a.tar", "gz"},
        {"name", "name", "name", ""},
        {"/x/", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // The preset text proves that an empty result is really written, as for "/x/", instead of
        // leaving the old value behind.
        std::string name = "old";
        std::string stripped = "old";
        std::string extension = "old";
        EXPECT_TRUE(FileActionHelper::GetFileNameFromPath(c.path, name));
        EXPECT_TRUE(FileActionHelper::GetFileNameFromPath(c.path, stripped, true));
        EXPECT_TRUE(FileActionHelper::GetFileExtension(c.path, extension));
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(stripped, c.stripped) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
}

TEST(FilePaths, ParentFolderPathAndName) {
    // Trailing and doubled dividers do not count as components, so "/a/b/" and "/a//b" both have
    // the parent "/a". The parent of "/a" is the root, whose name is empty; that is a success,
    // unlike "a" or "/", which have no parent at all.
    const struct {
        std::string path;
        bool ok;
        std::string parent, parentName;
    } cases[] = {
        {"/a/b", true, "/a", "a"},     {"/a/b/", true, "/a", "a"}, {"/a", true, "/", ""},
        {"/a/b/c", true, "/a/b", "b"}, {"a/b", true, "a", ""},     {"/a//b", true, "/a", "a"},
        {"a", false, "", ""},          {"/", false, "", ""},       {"//", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string parent = "untouched";
        EXPECT_EQ(FileActionHelper::GetParentFolderPath(c.path, parent), c.ok) << c.path;
        // On failure the output must keep what the caller had in it.
        EXPECT_EQ(parent, c.ok ? c.parent : "untouched") << c.path;
        std::string name = "untouched";
        const bool nameOk = FileActionHelper::GetParentFolderName(c.path, name);
        // "a/b" has a parent path without any divider, so it has no parent name.
        EXPECT_EQ(nameOk, c.ok && c.parent.find('/') != std::string::npos) << c.path;
        if (nameOk) {
            EXPECT_EQ(name, c.parentName) << c.path;
        }
    }
}

TEST(FilePaths, AppendAndTrimDividers) {
    const struct {
        // Exactly one divider joins the two parts, whether neither, one or both bring one. An
        // empty path gets none, so "b" stays relative, and an empty component adds nothing to
        // "/a".
        std::string path, component, result;
    } cases[] = {
        {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a/", "/b", "/a/b"}, {"/a", "/b", "/a/b"},
        {"", "b", "b"},      {"/a", "", "/a"},     {"", "", ""},          {"/", "b", "/b"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        // The result is returned and also written into the path passed in, so the caller's string
        // changes.
        EXPECT_EQ(FileActionHelper::AppendPathComponent(path, c.component), c.result);
        EXPECT_EQ(path, c.result);
    }
    std::string path = "/a//";
    // Takes off a single divider per call: "/a//" becomes "/a/", not "/a".
    FileActionHelper::RemoveTrailingSlash(path);
    EXPECT_EQ(path, "/a/");
    FileActionHelper::AddTrailingSlashIfMissing(path);
    EXPECT_EQ(path, "/a/");
    path = "/a";
    FileActionHelper::AddTrailingSlashIfMissing(path);
    EXPECT_EQ(path, "/a/");
    path.clear();
    // An empty path stays empty; adding a divider would turn it into the root folder.
    FileActionHelper::AddTrailingSlashIfMissing(path);
    EXPECT_EQ(path, "");
}

TEST(FilePaths, DerivedFileNames) {
    std::string out = "untouched";
    EXPECT_FALSE(FileActionHelper::GetRetinafiedFileName("", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(FileActionHelper::GetRetinafiedFileName("icon.png", out));
    EXPECT_EQ(out, "icon@2x.png");
    // The folder is dropped from the result, which is a bare file name, and without an extension
    // the mark goes at the end.
    EXPECT_TRUE(FileActionHelper::GetRetinafiedFileName("/res/logo", out));
    EXPECT_EQ(out, "logo@2x");
    EXPECT_TRUE(FileActionHelper::GetWindowsifiedFileName("icon.png", out));
    EXPECT_EQ(out, "icon@win.png");

    const struct {
        std::string path;
        int number;
        std::string result;
    } clips[] = {{"clip.mov", 2, "clip_2.mov"},
                 {"/v/clip.a.mov", 10, "/v/clip.a_10.mov"},
                 {"/v.d/clip", 2, "/v.d/clip"},
                 {"clip", 3, "clip"}};
    for (const auto& c : clips) {
        std::string path = c.path;
        FileActionHelper::AppendSpannedClipSuffix(path, c.number);
        EXPECT_EQ(path, c.result);
    }
}

TEST(FilePaths, StripsOnlyALeadingRoot) {
    // A root without a trailing divider leaves one at the front of the result, "/bin", while
    // "/opt/app/" leaves "bin". The call also returns true when nothing was stripped, so a caller
    // must compare the strings to learn whether the root matched.
    const struct {
        std::string path, root, result;
    } cases[] = {
        {"/opt/app/bin", "/opt/app", "/bin"},
        {"/opt/app/bin", "/opt/app/", "bin"},
        {"/opt/app", "/opt/app", ""},
        {"/data/opt/app/x", "/opt/app", "/data/opt/app/x"},  // not leading: kept whole
        {"/opt/apple/x", "/opt/app", "/opt/apple/x"},        // not at a component boundary
        {"/opt/app/x", "", "/opt/app/x"},
        {"/opt", "/opt/app", "/opt"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(FileActionHelper::GetPathByStrippingRoot(c.path, c.root, out));
        EXPECT_EQ(out, c.result) << c.path << " - " << c.root;
    }
}

TEST(FilePathsDeathTest, StrippingRootIgnoringCaseStopsTheProgram) {
    std::string out;
    // Passing true for the last argument ends the process. EXPECT_DEATH runs the call in a child
    // process and matches the message written to its error output.
    EXPECT_DEATH(FileActionHelper::GetPathByStrippingRoot("/A/b", "/a", out, true),
                 "not supported");
}

TEST(FilePaths, FindsShortestAndLongestMatchingSubpath) {
    const std::string path = "/Users/x/Project.bundle/Contents/Resources/a.png";
    size_t offset = 999;
    ASSERT_TRUE(
        FileActionHelper::FindSubpathMatchingRegex(path, "[^/]+\\.bundle(/.*)?", offset, true));
    // Candidates begin at component starts, and true asks for the shortest one that matches. Here
    // that is offset 9, just after "/Users/x/".
    EXPECT_EQ(path.substr(offset), "Project.bundle/Contents/Resources/a.png");
    ASSERT_TRUE(FileActionHelper::FindSubpathMatchingRegex(path, ".*\\.png", offset, true));
    // The same path now matches from offset 43, since the last component alone satisfies the
    // pattern; asking for the longest match below gives 0 instead.
    EXPECT_EQ(path.substr(offset), "a.png");
    ASSERT_TRUE(FileActionHelper::FindSubpathMatchingRegex(path, ".*\\.png", offset, false));
    EXPECT_EQ(offset, 0u);  // the whole path, from its empty first part
    offset = 999;
    EXPECT_FALSE(FileActionHelper::FindSubpathMatchingRegex(path, "nothing", offset, true));
    // Without a match the offset keeps its earlier value, so callers must look at the return value
    // first.
    EXPECT_EQ(offset, 999u);
    // A malformed pattern is reported by an exception, not by false.
    EXPECT_THROW(FileActionHelper::FindSubpathMatchingRegex(path, "([", offset, true),
                 boost::regex_error);

    std::string parent;
    ASSERT_TRUE(FileActionHelper::GetParentPathOfSubpathMatchingRegex(path, "[^/]+\\.bundle(/.*)?",
                                                                      parent));
    // The parent ends before the divider at index 8, so it carries no trailing slash.
    EXPECT_EQ(parent, "/Users/x");
}

TEST(FilePaths, ValidFileNames) {
    const struct {
        // Empty names, a leading dot, and a colon or slash anywhere are refused; a space is
        // allowed.
        std::string name;
        bool valid;
    } cases[] = {{"a.txt", true}, {"", false},    {".hidden", false}, {":", false},
                 {"a:b", false},  {"a/b", false}, {"a b", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(FileActionHelper::IsValidFilename(c.name), c.valid) << c.name;
    }
}

TEST(FilePaths, ReadableFileSizes) {
    // The unit moves up only when the value exceeds the base, so 1000 stays "1000 B" and 1001
    // becomes "1.0 kB". For 1536000 two divisions by 1000 leave 1.536, shown as "1.5 MB". The
    // largest 64-bit value needs six and ends at "18.4 EB".
    const struct {
        uint64_t size;
        int base;
        std::string text;
    } cases[] = {
        {0, 1000, "0 B"},
        {1000, 1000, "1000 B"},
        {1001, 1000, "1.0 kB"},
        {1536000, 1000, "1.5 MB"},
        {1024, 1024, "1024 B"},
        {1536, 1024, "1.5 kB"},
        {UINT64_MAX, 1000, "18.4 EB"},
    };
    for (const auto& c : cases) {
        char buffer[99];
        EXPECT_EQ(std::string(FileActionHelper::GetReadableFileSize(c.size, buffer, sizeof(buffer),
                                                                    c.base)),
                  c.text);
    }
    // Four characters hold "1.5" and the terminating zero: the text is cut to fit the buffer and
    // stays terminated.
    char tiny[4];
    EXPECT_EQ(std::string(FileActionHelper::GetReadableFileSize(1536000, tiny, sizeof(tiny), 1000)),
              "1.5");
}

// ---- Queries and operations in a temporary folder ----

class FileActions : public ::testing::Test {
  protected:
    void SetUp() override { dir = ZT::test::TestRoot::makeFolder("files"); }
    // Joins by hand instead of calling AppendPathComponent, so the file tests do not depend on the
    // helper they check.
    std::string at(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

TEST_F(FileActions, QueriesKindsOfObjects) {
    writeFile(at("file"), "12345");
    ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("full").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("full/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at(".dot").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(at("file").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("missing").c_str(), at("dangling").c_str()), 0);

    // Links are followed: "link" has the 5 bytes of its target, and "dangling" counts as missing
    // because its target does not exist. Folders report size 0. A folder is not useable when it is
    // hidden, nor when the path ends in a divider, as "full" and "full/" show.
    const struct {
        std::string name;
        bool exists, directory, empty, useable, subFolders, hidden;
        uint64_t size;
    } cases[] = {
        {"file", true, false, false, false, false, false, 5},
        {"link", true, false, false, false, false, false, 5},
        {"empty", true, true, true, true, false, false, 0},
        {"full", true, true, false, true, true, false, 0},
        {"full/", true, true, false, false, true, false, 0},
        {".dot", true, true, true, false, false, true, 0},
        {"missing", false, false, false, false, false, false, 0},
        {"dangling", false, false, false, false, false, false, 0},
    };
    for (const auto& c : cases) {
        const std::string p = at(c.name);
        EXPECT_EQ(FileActionHelper::DoesPathExist(p), c.exists) << c.name;
        EXPECT_EQ(FileActionHelper::IsDirectory(p), c.directory) << c.name;
        EXPECT_EQ(FileActionHelper::IsDirectoryEmpty(p), c.empty) << c.name;
        EXPECT_EQ(FileActionHelper::IsUseableDirectory(p), c.useable) << c.name;
        EXPECT_EQ(FileActionHelper::HasSubFolders(p), c.subFolders) << c.name;
        EXPECT_EQ(FileActionHelper::isHidden(p), c.hidden) << c.name;
        EXPECT_EQ(FileActionHelper::GetFileSize(p), c.size) << c.name;
    }
    EXPECT_FALSE(FileActionHelper::isHidden(""));
    // A bare name without any folder is judged as well, and the empty path above is not hidden.
    EXPECT_TRUE(FileActionHelper::isHidden(".profile"));
    EXPECT_EQ(FileActionHelper::GetReadableFileSize(at("file")), "5 B");
}

TEST_F(FileActions, ListsFolderEntries) {
    writeFile(at("app 001.log"), "");
    writeFile(at("app 002.log"), "");
    writeFile(at("other.log"), "");
    std::list<std::string> list;
    // The two overloads differ for a missing folder: the list version reports success with no
    // items, while the vector version reports failure. Switching a caller from one container to
    // the other changes its error handling.
    EXPECT_TRUE(FileActionHelper::GetDirectoryItems(at("missing"), list));
    EXPECT_TRUE(list.empty());
    std::vector<std::string> vec;
    EXPECT_FALSE(FileActionHelper::GetDirectoryItems(at("missing"), vec));
    EXPECT_TRUE(FileActionHelper::GetDirectoryItems(dir, vec));
    EXPECT_EQ(vec.size(), 3u);

    // The old entry must be gone afterwards: results replace the content of the container and are
    // not appended to it.
    vec = {"stale"};
    EXPECT_TRUE(FileActionHelper::GetDirectoryItemsWithPrefix(dir, "app ", vec));
    std::sort(vec.begin(), vec.end());
    // The prefix is compared with the bare name, but the items come back as full paths.
    EXPECT_EQ(vec, (std::vector<std::string>{at("app 001.log"), at("app 002.log")}));
    list = {"stale"};
    EXPECT_TRUE(FileActionHelper::GetDirectoryItemsWithPrefix(dir, "App", list));
    EXPECT_TRUE(list.empty());  // case-sensitive
}

TEST_F(FileActions, CreatesFoldersAndReportsWhy) {
    // Preset to an error, so the check for kFileActionNoError shows that a success writes the code
    // too.
    ZT::eFileActionError error = ZT::kFileActionOtherError;
    EXPECT_TRUE(FileActionHelper::CreateFolderIfNotExists(at("a/b/c"), true, error));
    EXPECT_EQ(error, ZT::kFileActionNoError);
    EXPECT_TRUE(FileActionHelper::IsDirectory(at("a/b/c")));
    // A folder that already exists is a success, so callers can repeat the call without testing
    // first.
    EXPECT_TRUE(FileActionHelper::CreateFolderIfNotExists(at("a/b/c"), true, error));
    EXPECT_EQ(error, ZT::kFileActionNoError);

    // With false, missing parents are not created; the call fails and must not leave "x" behind.
    EXPECT_FALSE(FileActionHelper::CreateFolderIfNotExists(at("x/y"), false, error));
    EXPECT_FALSE(FileActionHelper::DoesPathExist(at("x")));

    // A new entry directly under /Volumes is refused with an error of its own, even when missing
    // parents may be created.
    EXPECT_FALSE(FileActionHelper::CreateFolderIfNotExists("/Volumes/NewDisk", true, error));
    EXPECT_EQ(error, ZT::kFileActionInVolumesFolder);
    EXPECT_FALSE(FileActionHelper::DoesPathExist("/Volumes/NewDisk"));

    // A file in the way is a failure, not a folder that already exists.
    writeFile(at("plain"), "data");
    EXPECT_FALSE(FileActionHelper::CreateFolderIfNotExists(at("plain"), true, error));
    EXPECT_EQ(error, ZT::kFileActionOtherError);
    EXPECT_EQ(readFile(at("plain")), "data");
    EXPECT_FALSE(FileActionHelper::CreateFolderIfNotExists(at("plain/sub"), true, error));

    // Common Linux file systems allow 255 bytes for one name, so 300 characters are refused for
    // the length of the component.
    const std::string tooLong = at(std::string(300, 'n'));
    EXPECT_FALSE(FileActionHelper::CreateFolderIfNotExists(tooLong, false, error));
    EXPECT_EQ(error, ZT::kFileActionNameTooLong);

    // Root may write despite the mode 0555, so the refusal can be observed only as an ordinary
    // user.
    if (::geteuid() != 0) {
        ASSERT_EQ(::mkdir(at("locked").c_str(), 0555), 0);
        EXPECT_FALSE(FileActionHelper::CreateFolderIfNotExists(at("locked/in"), false, error));
        EXPECT_EQ(error, ZT::kFileActionPermissionDenied);
    }
}

TEST_F(FileActions, CopiesReplacingWholeOrNotAtAll) {
    writeFile(at("src"), "new content");
    writeFile(at("dst"), "old");
    ::chmod(at("src").c_str(), 0640);

    // Without permission to overwrite, the copy is refused and both files keep their content.
    EXPECT_FALSE(FileActionHelper::CopyFileToPath(at("src"), at("dst"), false));
    EXPECT_EQ(readFile(at("dst")), "old");
    EXPECT_EQ(readFile(at("src")), "new content");

    EXPECT_TRUE(FileActionHelper::CopyFileToPath(at("src"), at("dst"), true));
    EXPECT_EQ(readFile(at("dst")), "new content");
    struct stat st;
    ASSERT_EQ(::stat(at("dst").c_str(), &st), 0);
    // The copy takes over the mode of the source, set to 0640 above, even though the destination
    // existed before with a mode of its own.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Missing parent folders of the destination are created along the way; the move tested further
    // down does the same.
    EXPECT_TRUE(FileActionHelper::CopyFileToPath(at("src"), at("deep/er/copy"), false));
    EXPECT_EQ(readFile(at("deep/er/copy")), "new content");

    // A failed copy leaves the old destination and no temporary file behind.
    EXPECT_FALSE(FileActionHelper::CopyFileToPath(at("missing"), at("dst"), true));
    EXPECT_FALSE(FileActionHelper::CopyFileToPath(at("deep"), at("dst"), true));  // a folder
    EXPECT_EQ(readFile(at("dst")), "new content");
    // The exact list matters: a temporary file left by one of the failed copies would appear here
    // as an additional name.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"deep", "dst", "src"}));
}

TEST_F(FileActions, MovesRenameAndRefuseToClobberWithoutOverwrite) {
    writeFile(at("a"), "A");
    writeFile(at("b"), "B");
    // The inode number is noted before the move, as it stays the same in a rename but not in a
    // copy to a new file.
    struct stat before;
    ASSERT_EQ(::stat(at("a").c_str(), &before), 0);

    EXPECT_FALSE(FileActionHelper::MoveFileToPath(at("a"), at("b"), false));
    EXPECT_EQ(readFile(at("a")), "A");
    EXPECT_EQ(readFile(at("b")), "B");

    EXPECT_TRUE(FileActionHelper::MoveFileToPath(at("a"), at("b"), true));
    EXPECT_FALSE(FileActionHelper::DoesPathExist(at("a")));
    EXPECT_EQ(readFile(at("b")), "A");
    struct stat after;
    ASSERT_EQ(::stat(at("b").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // renamed, not copied

    EXPECT_TRUE(FileActionHelper::MoveFileToPath(at("b"), at("new/place/c"), false));
    EXPECT_EQ(readFile(at("new/place/c")), "A");
    EXPECT_FALSE(FileActionHelper::MoveFileToPath(at("missing"), at("d"), true));
    EXPECT_FALSE(FileActionHelper::MoveFileToPath(at("new"), at("d"), true));  // folders stay
}

TEST_F(FileActions, RenamesAndOnlyChangesCaseOfTheSameFile) {
    writeFile(at("readme"), "r");
    // The new name differs only in case and no overwriting is allowed. The rename must still
    // succeed, because no other file holds the name "README".
    EXPECT_TRUE(FileActionHelper::RenameFile(at("readme"), at("README"), false));
    EXPECT_EQ(readFile(at("README")), "r");

    writeFile(at("other"), "o");
    EXPECT_FALSE(FileActionHelper::RenameFile(at("README"), at("other"), false));
    // Two files whose names differ only in case are different files here: never replaced.
    writeFile(at("readme"), "second");
    EXPECT_FALSE(FileActionHelper::RenameFile(at("readme"), at("README"), false));
    EXPECT_EQ(readFile(at("README")), "r");

    // With overwriting allowed, "other" gives way and holds the text of the renamed file.
    EXPECT_TRUE(FileActionHelper::RenameFile(at("readme"), at("other"), true));
    EXPECT_EQ(readFile(at("other")), "second");
    EXPECT_FALSE(FileActionHelper::RenameFile(at("missing"), at("x"), true));
}

TEST_F(FileActions, DeletesFilesFoldersAndTrees) {
    writeFile(at("f"), "");
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(at("d/inner"), "");
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);

    // A file that is already gone counts as deleted, so DeleteFile returns true. DeleteDirectory
    // below differs and reports a missing folder as a failure.
    EXPECT_TRUE(FileActionHelper::DeleteFile(at("missing")));
    EXPECT_TRUE(FileActionHelper::DeleteFile(at("f")));
    EXPECT_FALSE(FileActionHelper::DoesPathExist(at("f")));
    EXPECT_FALSE(FileActionHelper::DeleteFile(at("d")));  // not empty
    // DoesPathExist calls a dangling link missing, yet DeleteFile must remove the link itself; the
    // list on the next line proves that it did.
    EXPECT_TRUE(FileActionHelper::DeleteFile(at("dangling")));
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"d"}));

    EXPECT_FALSE(FileActionHelper::DeleteDirectory(at("missing")));
    // The folder still holds "inner", so this removes a whole tree, which DeleteFile refused to do
    // above.
    EXPECT_TRUE(FileActionHelper::DeleteDirectory(at("d")));
    EXPECT_FALSE(FileActionHelper::DoesPathExist(at("d")));
}

TEST_F(FileActions, SafeReplaceKeepsTheOriginalWhenTheSecondStepFails) {
    writeFile(at("prefs.json"), "original");

    // The source cannot be moved in (it does not exist): the original must be back in place.
    EXPECT_FALSE(FileActionHelper::safeReplace(at("missing.json"), at("prefs.json")));
    EXPECT_EQ(readFile(at("prefs.json")), "original");
    // A single entry shows that the original is back under its own name and that no backup was
    // left beside it.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"prefs.json"}));

    // A folder as source fails the same way.
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    EXPECT_FALSE(FileActionHelper::safeReplace(at("folder"), at("prefs.json")));
    EXPECT_EQ(readFile(at("prefs.json")), "original");
    // Only an empty folder can be removed this way, and this needs the failed replace to have left
    // it in place. It also clears the folder for the final list.
    ASSERT_EQ(::rmdir(at("folder").c_str()), 0);

    writeFile(at("new.json"), "replacement");
    EXPECT_TRUE(FileActionHelper::safeReplace(at("new.json"), at("prefs.json")));
    EXPECT_EQ(readFile(at("prefs.json")), "replacement");
    // After a successful replace the source has moved in and the backup of the original is gone,
    // so one file remains.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"prefs.json"}));
}

TEST_F(FileActions, SafeReplaceBackupNamesAreUniqueWithinOneSecond) {
    writeFile(at("prefs.json"), "original");
    // Backups of earlier replaces in this very second are still in the folder.
    const std::string stamp = std::to_string(static_cast<long long>(::time(nullptr)));
    // Occupies the plain backup name for this second, its first numbered alternative, and the name
    // for the next second in case the clock moves on before safeReplace runs.
    for (const std::string& taken : {"prefs_" + stamp + ".json", "prefs_" + stamp + "-1.json",
                                     "prefs_" + std::to_string(std::stoll(stamp) + 1) + ".json"}) {
        writeFile(at(taken), "someone else's backup");
    }
    writeFile(at("new.json"), "replacement");
    EXPECT_TRUE(FileActionHelper::safeReplace(at("new.json"), at("prefs.json")));
    EXPECT_EQ(readFile(at("prefs.json")), "replacement");
    // Looks at the names that remain instead of a fixed list. A taken name that was overwritten,
    // or a leftover backup holding "original", would fail the comparison.
    for (const auto& name : namesIn(dir)) {
        if (name != "prefs.json") {
            EXPECT_EQ(readFile(at(name)), "someone else's backup") << name;
        }
    }
}

TEST_F(FileActions, SafeReplaceOntoAMissingDestinationIsAMove) {
    writeFile(at("new"), "n");
    // There is no original to set aside, so this is a plain move, and the missing folder "sub" is
    // created for it.
    EXPECT_TRUE(FileActionHelper::safeReplace(at("new"), at("sub/target")));
    EXPECT_EQ(readFile(at("sub/target")), "n");
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(namesIn(at("sub")), (std::vector<std::string>{"target"}));
}

TEST_F(FileActions, TemporaryFoldersAndPathsAreCreatedPrivately) {
    std::string folder;
    ASSERT_TRUE(FileActionHelper::CreateTemporaryFolder(folder));
    // A result of 0 from rfind with start 0 means that the path begins with the given text.
    EXPECT_EQ(folder.rfind(ZT::test::TestRoot::path() + "/tmp/ztt_", 0), 0u) << folder;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may enter the folder; the temporary files checked below are likewise limited
    // to the owner by 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string first;
    std::string second;
    // The call creates an empty file under the name it returns. That reserves the path, and
    // whoever uses it must expect the file to exist already.
    FileActionHelper::GenerateTemporaryPath(first, "zip");
    FileActionHelper::GenerateTemporaryPath(second, "zip");
    EXPECT_NE(first, second);
    for (const auto& path : {first, second}) {
        EXPECT_EQ(path.substr(path.size() - 4), ".zip");
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;  // the name is taken, not just named
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    std::string bare;
    FileActionHelper::GenerateTemporaryPath(bare, "");
    // The dot before the extension is added even when the extension is empty.
    EXPECT_EQ(bare.back(), '.');
}

TEST_F(FileActions, UniqueNamesBesideExistingFiles) {
    std::string out;
    int next = 0;
    // A free name comes back unchanged, and the next number stays at the start value of 1 because
    // none was used up.
    EXPECT_TRUE(FileActionHelper::GenerateUniqueName(at("a.txt"), out, &next, 1));
    EXPECT_EQ(out, at("a.txt"));
    EXPECT_EQ(next, 1);

    writeFile(at("a.txt"), "");
    writeFile(at("a-1.txt"), "");
    // Counting starts at 1: "a-1.txt" is taken, "a-2.txt" is free, and next becomes 3, the number
    // to go on with in a following call.
    EXPECT_TRUE(FileActionHelper::GenerateUniqueName(at("a.txt"), out, &next, 1));
    EXPECT_EQ(out, at("a-2.txt"));
    EXPECT_EQ(next, 3);

    writeFile(at("a-7.txt"), "");
    writeFile(at("b-7"), "");
    // With the last argument true, a number already at the end of the name is replaced instead of
    // extended: "a-7" is reduced to "a" and counted from 1 again. The pointer for the next number
    // may be null.
    EXPECT_TRUE(FileActionHelper::GenerateUniqueName(at("a-7.txt"), out, nullptr, 1, true));
    EXPECT_EQ(out, at("a-2.txt"));  // a-1 is taken
    EXPECT_TRUE(FileActionHelper::GenerateUniqueName(at("b-7"), out, nullptr, 1, true));
    EXPECT_EQ(out, at("b-1"));
    writeFile(at("a-1-2.txt"), "");
    EXPECT_TRUE(FileActionHelper::GenerateUniqueName(at("a-1-2.txt"), out, nullptr, 5, true));
    EXPECT_EQ(out, at("a-1-5.txt"));  // the greedy group keeps a-1
}

TEST(FileNames, PickUniqueNameReservesPerFolder) {
    std::set<std::pair<std::string, std::string>> reserved;
    // The steps build on each other, since each name picked is entered in the set. Counting starts
    // at 2 and runs separately for each folder, so "/y" still gets the plain name. A name without
    // an extension gains a trailing dot once it is numbered, as in "readme-2.".
    const struct {
        std::string folder, name, result;
    } steps[] = {
        {"/x", "a.txt", "a.txt"}, {"/x", "a.txt", "a-2.txt"}, {"/x", "a.txt", "a-3.txt"},
        {"/y", "a.txt", "a.txt"}, {"/x", "readme", "readme"}, {"/x", "readme", "readme-2."},
    };
    for (const auto& s : steps) {
        std::string name = s.name;
        EXPECT_TRUE(FileActionHelper::PickUniqueName(s.folder, name, reserved));
        EXPECT_EQ(name, s.result);
    }
    std::set<std::pair<std::string, std::string>> full;
    // The pairs hold the name first and the folder second, the reverse of the argument order in
    // PickUniqueName.
    full.insert({"f.txt", "/z"});
    for (int i = 2; i <= 998; ++i) {
        full.insert({"f-" + std::to_string(i) + ".txt", "/z"});
    }
    std::string name = "f.txt";
    // The plain name and the numbers 2 to 998 are all reserved. The search then gives up instead
    // of trying 999, and the caller's name stays as it was.
    EXPECT_FALSE(FileActionHelper::PickUniqueName("/z", name, full));
    EXPECT_EQ(name, "f.txt");
}

TEST_F(FileActions, NumberedSeriesKeepsTheNewestAndCountsOn) {
    const time_t base = ::time(nullptr) - 10000;
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "Dir app %03d.log", i);
        writeFile(at(name), "");
        // Each file is ten seconds newer than the one before, so age and number agree, and all of
        // the times lie in the past.
        setModTime(at(name), base + i * 10);
    }
    writeFile(at("Dir app 005 copy.log"), "");
    // This makes the copy the newest entry, at 500 against 120 seconds for number 12. The next
    // number must nevertheless be 013, so neither its age nor the 005 in its name may steer the
    // count.
    setModTime(at("Dir app 005 copy.log"), base + 500);
    std::string out;
    // Keeps 11 entries and pads the number to 3 digits. The pruning happens during this call,
    // before the caller has created the new file.
    ASSERT_TRUE(FileActionHelper::CreateNumberedPath(dir, "Dir app ", "log", 11, 3, out));
    EXPECT_EQ(out, at("Dir app 013.log"));
    // 13 entries, 11 kept: the two oldest went.
    EXPECT_FALSE(FileActionHelper::DoesPathExist(at("Dir app 001.log")));
    EXPECT_FALSE(FileActionHelper::DoesPathExist(at("Dir app 002.log")));
    EXPECT_TRUE(FileActionHelper::DoesPathExist(at("Dir app 003.log")));
    EXPECT_TRUE(FileActionHelper::DoesPathExist(at("Dir app 005 copy.log")));

    const std::string empty = ZT::test::TestRoot::makeFolder("series");
    ASSERT_TRUE(FileActionHelper::CreateNumberedPath(empty + "/new", "p", "log", 10, 3, out));
    // The missing folder is created, and a series without any entries starts at 000, not at 001.
    EXPECT_EQ(out, empty + "/new/p000.log");
    EXPECT_TRUE(FileActionHelper::IsDirectory(empty + "/new"));
}

TEST_F(FileActions, NumberedSeriesPastItsDigitsKeepsCounting) {
    writeFile(at("log999.txt"), "");
    // Makes 999 the older file. By plain text order "log999" would come after "log1000", so
    // picking the last name alphabetically would give 1000 again.
    setModTime(at("log999.txt"), ::time(nullptr) - 100);
    writeFile(at("log1000.txt"), "");
    std::string out;
    ASSERT_TRUE(FileActionHelper::CreateNumberedPath(dir, "log", "txt", 10, 3, out));
    // The width of 3 is a minimum for padding, so a fourth digit is kept and not cut off.
    EXPECT_EQ(out, at("log1001.txt"));
}

TEST_F(FileActions, SourceHashAndNewerDestination) {
    writeFile(at("src.bin"), "0123456789");
    setModTime(at("src.bin"), 1700000000);
    uint64_t size = 0;
    time_t when = 0;
    // The text joins modification time, file name and size in bytes with ":##:". The folder is not
    // part of it, so equal files in different folders give the same string.
    EXPECT_EQ(FileActionHelper::MakeSourceHashString(at("src.bin"), &size, &when),
              "1700000000:##:src.bin:##:10");
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(when, 1700000000);
    EXPECT_EQ(FileActionHelper::MakeSourceHashString(""), "");
    const time_t now = ::time(nullptr);
    // For a missing file the size is 0 and the current time stands in for the modification time.
    // The position found must equal the number of digits in that time, which shows that nothing
    // else comes before the separator.
    EXPECT_EQ(FileActionHelper::MakeSourceHashString(at("gone.bin"), &size, &when)
                  .find(":##:gone.bin:##:0"),
              std::to_string(static_cast<long long>(when)).size());
    EXPECT_GE(when, now);

    writeFile(at("dst.bin"), "");
    setModTime(at("dst.bin"), 1700000000);
    // Equal times do not count as newer; one second more does, as the next check shows. A missing
    // destination is not newer either.
    EXPECT_FALSE(FileActionHelper::destinationNewer(at("src.bin"), at("dst.bin")));
    setModTime(at("dst.bin"), 1700000001);
    EXPECT_TRUE(FileActionHelper::destinationNewer(at("src.bin"), at("dst.bin")));
    EXPECT_FALSE(FileActionHelper::destinationNewer(at("src.bin"), at("none.bin")));
}

TEST_F(FileActions, SpaceAccessAndStreams) {
    ZT::VolumeSpaceInfo space;
    space.available = 7;
    ASSERT_TRUE(FileActionHelper::GetSpaceForVolumeAtPath(dir, space));
    EXPECT_GT(space.capacity, 0u);
    EXPECT_LE(space.available, space.capacity);
    // The preset 7 shows what a failure does to the result: the capacity is set to 0, but the
    // available space keeps its old value. Callers must therefore check the return value before
    // using it.
    space.available = 7;
    EXPECT_FALSE(FileActionHelper::GetSpaceForVolumeAtPath(at("no/such"), space));
    EXPECT_EQ(space.capacity, 0u);
    EXPECT_EQ(space.available, 7u);

    // The path need not exist yet, so space can be checked before a file is created.
    EXPECT_TRUE(FileActionHelper::HasFreeSpaceForPath(at("not-yet"), 1));
    EXPECT_FALSE(FileActionHelper::HasFreeSpaceForPath(dir, UINT64_MAX));
    EXPECT_TRUE(FileActionHelper::CanWriteToPath(dir));
    EXPECT_TRUE(FileActionHelper::canAccessFolder(dir));
    EXPECT_FALSE(FileActionHelper::canAccessFolder(at("missing")));

    std::ofstream out;
    EXPECT_TRUE(FileActionHelper::OpenStream(out, at("s.txt")));
    out << "x";
    out.close();
    std::ifstream in;
    EXPECT_TRUE(FileActionHelper::OpenStream(in, at("s.txt")));
    std::ifstream none;
    EXPECT_FALSE(FileActionHelper::OpenStream(none, at("missing")));
}

}  // namespace

namespace {

// Extends the fixture tests to the JSON description of a file, including the order of its members
// and what is reported for a missing file.
TEST_F(FileActions, DescribesAFileAsJson) {
    writeFile(at("movie.mov"), std::string(1536, 'm'));
    setModTime(at("movie.mov"), 1700000000);
    const ZT::FileDetails details = FileActionHelper::getFileDetails(at("movie.mov"));
    const json::Object& object = details;
    const char* keys[] = {"path",     "extension", "filesize_human",
                          "filesize", "modtime",   "createTime"};
    size_t i = 0;
    for (const auto& member : object) {
        // Stops the test before an unexpected seventh member would read past the end of the array
        // of keys.
        ASSERT_LT(i, 6u);
        EXPECT_EQ(member.name, keys[i++]);
    }
    EXPECT_EQ(static_cast<const json::String&>(object["path"]).Value(), at("movie.mov"));
    EXPECT_EQ(static_cast<const json::String&>(object["extension"]).Value(), "mov");
    // 1536 bytes read as 1.5 kB with either base, since 1.536 and 1.5 both show one decimal.
    EXPECT_EQ(static_cast<const json::String&>(object["filesize_human"]).Value(), "1.5 kB");
    EXPECT_EQ(static_cast<const json::Number&>(object["filesize"]).Value(), 1536);
    EXPECT_EQ(static_cast<const json::Number&>(object["modtime"]).Value(), 1700000000);
    // The file was made just now, yet createTime shows the time set by setModTime, so it does not
    // tell when the file was really created.
    EXPECT_EQ(static_cast<const json::Number&>(object["createTime"]).Value(), 1700000000);

    const time_t before = ::time(nullptr);
    const json::Object& missing = FileActionHelper::getFileDetails(at("gone"));
    EXPECT_EQ(static_cast<const json::Number&>(missing["filesize"]).Value(), 0);
    // A missing file is described with size 0 and the present time rather than reported as an
    // error, so callers cannot take a recent modtime as proof that the file exists.
    EXPECT_GE(static_cast<const json::Number&>(missing["modtime"]).Value(), before);
}

}  // namespace
