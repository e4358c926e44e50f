/*
 * Checks the strings PackageURI builds from package names, manifests and query parameters,
 * comparing whole names, URLs and error messages. The name tests come first, since the URL
 * builders depend on the same dotted form: pieces joined by dots, with an optional content type
 * after a dash. The URL tests then turn manifests made by a small helper into download, query and
 * upload addresses for several registry streams. Results come back through an output string that
 * is reused from call to call, so each success is asserted before the text is compared.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "model/PackageManifest.h"
#include "model/PackageURI.h"

namespace {

PackageManifest manifest(const char* name, const char* platform, ZT::Version version) {
    PackageManifest m;
    // A refused name is reported here with its text, but the manifest is still returned, so the
    // caller's own comparison runs and may fail as well.
    EXPECT_TRUE(m.setName(name)) << name;
    m.setPlatform(platform);
    m.setVersion(version);
    return m;
}

// Turns an exception into its message so that a table can compare it. Another exception type
// passes through and fails the test in gtest, and a call that throws nothing yields a text that
// matches no expected message.
std::string thrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace

TEST(PackageNames, ClassesAndBuilders) {
    EXPECT_EQ(PackageURI::GetProductClassString(kPkgClassNone), "other");
    EXPECT_EQ(PackageURI::GetProductClassString(kPkgClassOther), "other");
    EXPECT_EQ(PackageURI::GetProductClassString(kPkgClassPresets), "presets");
    // Lookup from text ignores this difference in case, and an unknown word gives kPkgClassNone
    // instead of an error.
    EXPECT_EQ(PackageURI::GetProductClassType("Presets"), kPkgClassPresets);
    EXPECT_EQ(PackageURI::GetProductClassType("plugins"), kPkgClassNone);
    EXPECT_EQ(PackageURI::MakePkgName("sculpt", "core", kPkgClassProducts, "veltro"),
              "veltro.products.sculpt.core");
    EXPECT_EQ(
        PackageURI::MakePkgNameExtended("sculpt", "core", kPkgClassProducts, {"x", "y"}, "veltro"),
        "veltro.products.sculpt.core.x.y");
    // This overload takes the number of extra pieces before the pieces themselves, so the 2 has to
    // match the two strings after it.
    EXPECT_EQ(
        PackageURI::MakePkgNameExtended("sculpt", "core", kPkgClassDocs, "veltro", 2, "x", "y"),
        "veltro.docs.sculpt.core.x.y");

    // Each row breaks one rule, and the message must name the offending argument and quote its
    // value. The family "my.family" is refused because a dot separates pieces and would add one to
    // the name.
    struct Case {
        const char* org;
        const char* family;
        const char* target;
        const char* message;
    } cases[] = {
        {"", "3d", "core", "org is missing"},
        {"veltro", "3d", "core", "productFamily cant start with a number: value: '3d'"},
        {"veltro", "sculpt", "-x", "targetName cant start with a - value: '-x'"},
        {"veltro", "sculpt", "a b", "targetName contains invalid char ' ' value: 'a b'"},
        {"veltro", "my.family", "core",
         "productFamily contains invalid char '.' value: 'my.family'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownBy([&] {
                      PackageURI::MakePkgName(c.family, c.target, kPkgClassProducts, c.org);
                  }),
                  c.message);
    }
    // Extra pieces are checked too, and a bad one is reported under the name "a".
    EXPECT_EQ(
        thrownBy([] { PackageURI::MakePkgNameExtended("f", "t", kPkgClassProducts, {"x?"}, "o"); }),
        "a contains invalid char '?' value: 'x?'");
}

TEST(PackageNames, ValidNames) {
    // A valid name has at least two non-empty pieces separated by dots. Upper case and underscore
    // are refused, and so is a trailing newline, which a loose end-of-text match would let
    // through.
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"a.b", true},    {"a-1.b-2.c", true}, {"a", false},
                 {"a..b", false},  {"A.b", false},      {"a.b.", false},
                 {"a_b.c", false}, {".a.b", false},     {"a.b\n", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(PackageURI::IsValidPkgName(c.name), c.valid) << c.name;
    }
    std::string product, type;
    // The split is at the last dash, so "a-b-c" gives "a-b" and "c". With no dash, or nothing
    // after it, the type falls back to "installer".
    struct Split {
        const char* id;
        const char* product;
        const char* type;
    } splits[] = {{"veltro.sculpt-demo", "veltro.sculpt", "demo"},
                  {"veltro.sculpt-", "veltro.sculpt", "installer"},
                  {"veltro.sculpt", "veltro.sculpt", "installer"},
                  {"a-b-c", "a-b", "c"}};
    for (const auto& s : splits) {
        PackageURI::GetProductAndContentType(s.id, product, type);
        EXPECT_EQ(product, s.product);
        EXPECT_EQ(type, s.type);
    }
}

TEST(PackageUrls, DownloadAndQuery) {
    // The starting text is a marker: a refused query must leave the output as it was.
    std::string out = "unchanged";
    PackageManifest single;
    single.setName("a.b");
    // A manifest name always has two pieces; a query without a type is refused.
    EXPECT_FALSE(PackageURI::GetQueryUrlForManifests(PackageQueryParams(), out,
                                                     PackageRegistryStream::Production));
    EXPECT_EQ(out, "unchanged");

    // The minor number 10 appears as "010" in the URL, so version 25.10 is written 25.010.
    const PackageManifest m =
        manifest("veltro.products.sculpt", "macos", ZT::Version(25, 10, 0, 0));
    ASSERT_TRUE(PackageURI::GetURLToDownload(m, out, PackageRegistryStream::Production));
    EXPECT_EQ(
        out,
        "https://packages.veltro.com/content?id=veltro.products.sculpt&platform=macos&v=25.010");
    ASSERT_TRUE(PackageURI::GetURLToDownload(m, out, PackageRegistryStream::QA));
    // The first 45 characters are exactly the host and path, so the query part is left out of this
    // comparison.
    EXPECT_EQ(out.substr(0, 45), "https://packages-test.veltro.com/beta-content");

    PackageQueryParams q;
    q.type = "installer";
    // A dotted product is taken apart from the right: "core" becomes the product, "sculpt" the
    // family, and "veltro" is dropped.
    q.product = "veltro.sculpt.core";
    q.platform = "macos";
    ASSERT_TRUE(PackageURI::GetQueryUrlForManifests(q, out, PackageRegistryStream::Production));
    EXPECT_EQ(out,
              "https://packages.veltro.com/query?type=installer&product=core&platform=macos"
              "&family=sculpt");
    // The empty piece between the two dots does no harm, because the last two pieces are still "b"
    // and "c". Type and platform carry over from the query above.
    q.product = "a..b.c";
    q.version = "1.0";
    ASSERT_TRUE(PackageURI::GetQueryUrlForManifests(q, out, PackageRegistryStream::Test));
    EXPECT_EQ(out,
              "https://packages-test.veltro.com/query?type=installer&product=c&platform=macos"
              "&family=b&v=1.0");

    // Values are percent-encoded, so a value cannot add parameters of its own.
    q.type = "installer&admin=1";
    // With no product to split, the family set by the caller is used. Empty fields add no
    // parameter to the URL.
    q.product = "";
    q.family = "a b#c";
    q.platform = "";
    q.version = "";
    ASSERT_TRUE(PackageURI::GetQueryUrlForManifests(q, out, PackageRegistryStream::Production));
    EXPECT_EQ(out, "https://packages.veltro.com/query?type=installer%26admin%3D1&family=a%20b%23c");
}

TEST(PackageUrls, UploadPaths) {
    std::string out;
    // The part after the dash leads the path, and the "veltro.products." prefix is folded into
    // "products/". Without a dash the product is left out of the path, a zero version drops the
    // "releases" part, and a name outside that prefix, such as "a.b-x", is kept whole.
    struct Case {
        const char* name;
        ZT::Version version;
        const char* expected;
    } cases[] = {
        {"veltro.products.sculpt.core-demo", ZT::Version(2, 5, 0, 0),
         "https://www.veltro.com/demo/macos/products/sculpt.core/releases/2.5"},
        {"veltro.products.sculpt.core", ZT::Version(2, 5, 0, 0),
         "https://www.veltro.com/macos/releases/2.5"},
        {"veltro.products.sculpt.core", ZT::Version(0, 0, 0, 0), "https://www.veltro.com/macos"},
        {"veltro.products.sculpt.core", ZT::Version(25, 10, 0, 0),
         "https://www.veltro.com/macos/releases/25.010"},
        {"a.b-x", ZT::Version(1, 0, 0, 0), "https://www.veltro.com/x/macos/a.b-x/releases/1.0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(PackageURI::GetPathToUpload(manifest(c.name, "macos", c.version), out,
                                                PackageRegistryStream::Production));
        EXPECT_EQ(out, c.expected) << c.name;
    }
    const PackageManifest lumbra =
        manifest("veltro.lumbra3d.engine", "macos", ZT::Version(1, 0, 0, 0));
    EXPECT_TRUE(PackageURI::IsLumbra(lumbra));
    // Both occurrences of "lumbra3d" in this name come out as "veltro" in the path.
    ASSERT_TRUE(PackageURI::GetLumbraHackPathToUpload(
        manifest("veltro.products.lumbra3d-lumbra3d", "macos", ZT::Version(1, 0, 0, 0)), out));
    EXPECT_EQ(out, "https://www.veltro.com/veltro/macos/products/veltro/releases/1.0");

    // A time of 0 stands for no end date and gives the folder "indefinite".
    ASSERT_TRUE(PackageURI::GetPathForHibernatedUpload(lumbra, out, PackageRegistryStream::QA, 0));
    EXPECT_EQ(out, "https://www.veltro.com/cave/indefinite/veltro.lumbra3d.engine_macos_1.0");
    // Other times are seconds since 1970 written in UTC: 1672531200 is the start of 2023, and the
    // remaining 97445 seconds are one day, 3 hours, 4 minutes and 5 seconds.
    ASSERT_TRUE(
        PackageURI::GetPathForHibernatedUpload(lumbra, out, PackageRegistryStream::QA, 1672628645));
    EXPECT_EQ(out,
              "https://www.veltro.com/cave/2023-01-02T03:04:05.000Z/"
              "veltro.lumbra3d.engine_macos_1.0");
}
