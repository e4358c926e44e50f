/*
 * Runs the wrap generator as a separate program and checks what it leaves behind. The first test
 * builds a small folder tree, adds a single file from elsewhere, and compares the manifest, the
 * staged copies and the generated source with the inputs. The second gives it bad arguments and
 * expects exit code 1 with a message on the error stream.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace {

// Binary mode, as the contents are compared byte for byte and one of them holds a zero byte.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The generator on a folder of its own and one extra file: order, identifiers, types and bytes.
TEST(WrapGeneratorTest, ListsAFoldersFilesBeforeItsSubfoldersInByteOrder) {
    const std::string in = ZT::test::TestRoot::makeFolder("bundle");
    const std::string out = ZT::test::TestRoot::makeFolder("generated");
    // create_directory() makes one level and needs the parent to exist, so "/sub" comes before
    // "/sub/deeper".
    for (const char* folder : {"/sub", "/sub/deeper", "/A", "/.git"}) {
        ASSERT_TRUE(std::filesystem::create_directory(in + folder));
    }
    // The files are written out of order, so the listing has to sort them. The image's length is
    // passed explicitly because its text contains a zero byte, which would otherwise end it early.
    // The two "no" files lie under names starting with a dot and must not be listed.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"b.txt", "bee"},        {"a.html", "<p>a</p>"}, {"Z.css", "z{}"},
        {"sub/x.js", "x();"},    {"sub/deeper/y.png", std::string("\x89PNG\0\1", 6)},
        {"A/z.json", "{}"},      {".hidden", "no"},      {".git/config", "no"},
    };
    for (const auto& file : files) {
        writeFile(in + "/" + file.first, file.second);
    }
    // Lies outside the input folder, so it can get into the output only through its "--file"
    // mapping.
    const std::string extra = out + "/../extra.bin";
    writeFile(extra, "extra bytes");

    const ZT::test::ProgramResult result = ZT::test::RunProgram(
        {SX_WRAP_GEN, "--name", "FixtureWrap", "--namespace", "Fixture", "--header",
         "fixture/FixtureWrap.h", "--out", out, "--folder", in, "--file",
         "sub/extra.bin=" + extra});
    ASSERT_TRUE(result.exited(0)) << result.err;

    rapidjson::Document manifest;
    manifest.Parse(readFile(out + "/FixtureWrap.json").c_str());
    ASSERT_TRUE(manifest.IsObject());
    EXPECT_STREQ(manifest["identity"]["name"].GetString(), "FixtureWrap");
    EXPECT_STREQ(manifest["identity"]["kind"].GetString(), "SxWrapManifest");
    EXPECT_EQ(manifest["identity"]["manifestVersion"].GetInt(), 1);
    const std::string root = manifest["properties"]["fileRoot"].GetString();
    EXPECT_EQ(root, out + "/FixtureWrap");

    // At each level files come before subfolders, both by byte value: "Z.css" precedes "a.html",
    // and "b.txt" precedes anything in "A". The mapped file is sorted in among those of "sub", not
    // appended at the end.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Z.css", "text/css"},          {"a.html", "text/html"},
        {"b.txt", "text/plain"},        {"A/z.json", "application/json"},
        {"sub/extra.bin", "application/octet-stream"}, {"sub/x.js", "application/x-javascript"},
        {"sub/deeper/y.png", "image/png"},
    };
    const rapidjson::Value& items = manifest["items"];
    // Has to stop the test on a mismatch, as the loop below indexes the expected list by item.
    ASSERT_EQ(items.Size(), expected.size());
    const std::string source = readFile(out + "/FixtureWrap.cpp");
    for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
        const std::string subPath = items[i]["subPath"].GetString();
        SCOPED_TRACE(subPath);
        EXPECT_EQ(subPath, expected[i].first);
        EXPECT_EQ(items[i]["mimeType"].GetString(), expected[i].second);
        // Identifiers follow the sorted position, so adding a file can renumber those after it.
        EXPECT_EQ(items[i]["id"].GetString(), "asset_" + std::to_string(i));
        const std::string staged = items[i]["originalPath"].GetString();
        EXPECT_EQ(staged, root + "/" + subPath);
        const std::string original =
            subPath == "sub/extra.bin" ? readFile(extra) : readFile(in + "/" + subPath);
        EXPECT_EQ(readFile(staged), original);
        // The directive stands inside a string literal of the generated source, so its quotes
        // appear there with backslashes.
        EXPECT_NE(source.find(".incbin \\\"" + staged + "\\\""), std::string::npos);
        // The length is that of the input: "a.html" is item 1 with 8 bytes, which gives
        // "k_FixtureWrap_asset_1_len = 8ULL".
        EXPECT_NE(source.find("k_FixtureWrap_asset_" + std::to_string(i) + "_len = " +
                              std::to_string(original.size()) + "ULL"),
                  std::string::npos);
    }
    EXPECT_NE(readFile(out + "/FixtureWrap.h").find("class FixtureWrap : public SX_2_3::SxWrapFactory"),
              std::string::npos);
}

TEST(WrapGeneratorTest, RefusesBadInputWithAMessage) {
    const std::string out = ZT::test::TestRoot::makeFolder("refused");
    // The message is a part of the error text, not the whole. In the sub-path rows the file on the
    // right normally exists on Linux, so the refusal has to come from the name on the left.
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* message;
    } const cases[] = {
        {"a missing file", {"--file", "a.js=/nonexistent/a.js"}, "cannot read /nonexistent/a.js"},
        {"a climbing sub-path", {"--file", "../a.js=/etc/hostname"}, "bad sub-path"},
        {"an absolute sub-path", {"--file", "/a.js=/etc/hostname"}, "bad sub-path"},
        {"a mapping without a file", {"--file", "a.js"}, "expected <sub-path>=<file>"},
        {"a font that is not one", {"--woff", "a.woff=/etc/hostname"}, "font"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These arguments are the same for each row, so what differs between the failures is the
        // pair added from the table.
        std::vector<std::string> arguments = {SX_WRAP_GEN, "--name", "Bad", "--namespace", "B",
                                              "--header", "b/Bad.h", "--out", out};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const ZT::test::ProgramResult result = ZT::test::RunProgram(arguments);
        EXPECT_TRUE(result.exited(1));
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
