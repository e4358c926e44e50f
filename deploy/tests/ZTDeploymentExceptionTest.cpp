/*
 * Checks that each deployment exception factory fills in the right code, key, message and context,
 * and that these survive copying and conversion to a DeployError. A table of cases feeds one
 * parameterised test, which builds the exception and compares it member by member. Separate tests
 * cover what the table cannot show: which catch clause takes an exception, and how FolderNotFound
 * changes its message with what is on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "deploy/ZTDeploymentException.h"
#include "testing/TestRoot.h"

using ZT::DeployContext;
using ZT::ZTDeploymentException;

namespace {

picojson::value text(const char* value) {
    return picojson::value(std::string(value));
}

// picojson compares the type before the value, so a result code expected as a number does not
// match the same digits held as text.
picojson::value number(double value) {
    return picojson::value(value);
}

// One row of the table: a way to make the exception, and what it must contain. make is a function
// so that the exception is built inside the test. It returns the base class by value, which drops
// the derived type, so the kinds are checked separately in AreCaughtByKind.
struct FactoryCase {
    const char* name;
    std::function<ZTDeploymentException()> make;
    int32_t code;
    const char* key;
    std::string message;
    DeployContext context;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FactoryCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FactoryCase& c, std::ostream* out) {
    *out << c.name;
}

// Every field has a different value, so two fields swapped in the context would show up as a
// mismatch; the command and the source path differ by their folder.
ZT::PayloadEntry::SPreOrPostflight flight() {
    ZT::PayloadEntry::SPreOrPostflight f;
    f.m_id = "pre1";
    f.m_os = "mac";
    f.m_command = "run.sh";
    f.m_description = "Prepare";
    f.m_helpUrl = "https://help";
    f.m_sourcePath = "/tmp/x/run.sh";
    return f;
}

// The expected values. The script failure (11015) and the unsupported operation (11017) share one
// key, so only the code tells them apart by number. The copy failure names just the destination in
// its message, while the context holds both paths and the result. An empty context is an
// expectation too: the shortcut row must add nothing.
std::vector<FactoryCase> factoryCases() {
    using File = ZT::ZTDeploymentFileException;
    using Pkg = ZT::ZTDeploymentPackageException;
    using Sys = ZT::ZTDeploymentSystemException;
    // Captured by value below, because the lambda runs after this function has returned.
    ZT::PayloadEntry::SShortcut shortcut;
    shortcut.m_original = "/opt/App";
    return {
        {"folder creation",
         [] { return File::FolderCreationFailed("/a/b"); },
         11004,
         "err.file.folder-creation-failed",
         "Folder creation failed: '/a/b'",
         {{"path", text("/a/b")}}},
        {"file copy",
         [] { return File::FileCopyFailed("/s", "/d", -1); },
         11005,
         "err.file.file-copy-failed",
         "File not copied:: '/d'",
         {{"srcPath", text("/s")}, {"dstPath", text("/d")}, {"copyResult", number(-1)}}},
        {"folder not found, empty path",
         [] { return File::FolderNotFound(""); },
         11006,
         "err.file.folder-not-found",
         "Folder not found: ''",
         {{"path", text("")}}},
        {"folder not found, missing",
         [] { return File::FolderNotFound("/no/such"); },
         11006,
         "err.file.folder-not-found",
         "Folder not found: '/no/such'",
         {{"path", text("/no/such")}}},
        {"shortcut",
         [shortcut] { return File::ShortcutCreationFailed(shortcut); },
         11008,
         "err.file.shortcut-creation-failed",
         "Shortcut creation failed: /opt/App",
         {}},
        {"validation",
         [] { return Pkg::GeneralValidationError("p.zip"); },
         11011,
         "err.pkg.general-validation-error",
         "GeneralValidationError manifest [p.zip]",
         {{"package", text("p.zip")}}},
        {"extraction",
         [] { return Pkg::PackageExtractionError("p.zip"); },
         11012,
         "err.pkg.extraction-error",
         "PackageExtractionError manifest [p.zip]",
         {{"package", text("p.zip")}}},
        {"dependency",
         [] { return Pkg::DependencyMissing("p.zip", "com.dep"); },
         11013,
         "err.pkg.dependency-missing",
         "Dependency missing 'p.zip' requires 'com.dep'",
         {{"package", text("p.zip")}}},
        {"script",
         [] { return Sys::ScriptExecutionFailed(flight(), "out\n", 3); },
         11015,
         "err.sys.script-execution-failed",
         "Script execution failed for task: pre1",
         {{"id", text("pre1")},
          {"os", text("mac")},
          {"command", text("run.sh")},
          {"description", text("Prepare")},
          {"helpurl", text("https://help")},
          {"source", text("/tmp/x/run.sh")},
          {"scriptoutput", text("out\n")},
          {"scripterr", number(3)}}},
        {"not supported",
         [] { return Sys::OperationNotSupported("No zxp"); },
         11017,
         "err.sys.script-execution-failed",
         "No zxp",
         {}},
        {"cancelled",
         [] { return ZT::ZTDeploymentCancelledException(); },
         11018,
         "err.workflow.user-cancelled",
         "User Cancelled",
         {}},
    };
}

class DeploymentFactories : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(DeploymentFactories, FillCodeKeyMessageContextAndWhat) {
    const FactoryCase& c = GetParam();
    const ZTDeploymentException e = c.make();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.context, c.context);
    // what() joins key and message, as in "err.workflow.user-cancelled: User Cancelled".
    EXPECT_EQ(std::string(e.what()), std::string(c.key) + ": " + c.message);

    // A copy keeps all five members; the error record keeps all but the code.
    const ZTDeploymentException copy = e;
    EXPECT_EQ(copy.code, e.code);
    EXPECT_EQ(copy.whatText, e.whatText);
    // Compares the text and not the pointers, as the copy may hold its own string.
    EXPECT_STREQ(copy.what(), e.what());
    EXPECT_EQ(copy.context, e.context);
    const ZT::DeployError error(e);
    EXPECT_EQ(error.key, c.key);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.context, c.context);
}

// Makes one test per row, so a new factory needs only a new row above.
INSTANTIATE_TEST_SUITE_P(All, DeploymentFactories, ::testing::ValuesIn(factoryCases()));

TEST(DeploymentExceptions, AreCaughtByKind) {
    EXPECT_THROW(throw ZT::ZTDeploymentPackageException::PackageExtractionError("p"),
                 ZT::ZTDeploymentPackageException);
    // Thrown as the derived kind and caught by the base, so a handler for the base class also
    // receives a cancellation.
    EXPECT_THROW(throw ZT::ZTDeploymentCancelledException(), ZT::ZTDeploymentException);
    try {
        throw ZT::ZTDeploymentFileException::FolderCreationFailed("/x");
    } catch (const std::exception& e) {
        // Caught by reference as std::exception, so the full text is still reached through the
        // virtual what().
        EXPECT_STREQ(e.what(), "err.file.folder-creation-failed: Folder creation failed: '/x'");
    }
}

// The factory looks at the path when it is called. A file gives "Path is not a folder", a folder
// that does exist gives an empty message, and the table above covers the missing path.
TEST(DeploymentExceptions, FolderNotFoundTellsAFileFromAFolder) {
    const std::string dir = ZT::test::TestRoot::makeFolder("errors");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // next line looks at it.
    std::ofstream(dir + "/file") << "x";
    EXPECT_EQ(ZT::ZTDeploymentFileException::FolderNotFound(dir + "/file").message,
              "Path is not a folder: '" + dir + "/file'");
    EXPECT_EQ(ZT::ZTDeploymentFileException::FolderNotFound(dir).message, "");
    // The path is recorded in the context even when the message is empty.
    EXPECT_EQ(ZT::ZTDeploymentFileException::FolderNotFound(dir).context.at("path"),
              picojson::value(dir));
}

TEST(DeploymentExceptions, DeployErrorKeepsTheContextItWasGiven) {
    // Built directly from its parts, without an exception as the source.
    const ZT::DeployError error("err.x", "message", {{"srcPath", text("/s")}});
    EXPECT_EQ(error.key, "err.x");
    EXPECT_EQ(error.message, "message");
    EXPECT_EQ(error.context.at("srcPath").get<std::string>(), "/s");
}

}  // namespace
