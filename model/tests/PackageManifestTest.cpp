/*
 * Exercises a package manifest through its whole life: defaults, setters, writing to a JSON
 * object, and reading back from text or object. Some written members are derived from others, such
 * as the paid upgrade criteria from the version, so tests set a few fields and inspect the
 * finished object. Reading is strict about the name, the version and the kind of the larger
 * containers, but lenient about single elements inside most of them. A name has to be set before
 * writing, which is why the tests that write begin with it. Variations are manifests inside a
 * manifest and go through the same reading and writing.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <stdexcept>

#include "foundation/json/Writer.h"
#include "model/PackageManifest.h"

namespace {

// Reads JSON text into a fresh manifest through the Deserializable path.
bool readManifest(const std::string& text, PackageManifest& out) {
    return out.initWithJson(text);
}

// Writing throws while the manifest has no name, so call setName on it before using this helper.
json::Object written(const PackageManifest& m) {
    json::Object o;
    m.populateJsonObject(o);
    return o;
}

// The cast does not check the kind, so only ask for a member known to be a JSON string; a number
// or object here would be undefined behaviour.
std::string str(const json::Object& o, const std::string& name) {
    return static_cast<const json::String&>(o[name]).Value();
}

// Keeps the object's own iteration order, which lets the tests compare the order of members and
// not just their presence.
std::vector<std::string> names(const json::Object& o) {
    std::vector<std::string> out;
    for (const auto& m : o) {
        out.push_back(m.name);
    }
    return out;
}

}  // namespace

TEST(PackageManifestDefaults, FreshManifest) {
    const int64_t before = ::time(nullptr);
    PackageManifest m;
    EXPECT_EQ(m.getUUID().size(), 36u);
    // The UUID must equal its own upper-case form, so lower-case hex digits would fail.
    EXPECT_EQ(m.getUUID(), [&] {
        std::string u = m.getUUID();
        for (char& c : u)
            c = static_cast<char>(toupper(c));
        return u;
    }());
    EXPECT_EQ(m.getAuthor(), "Veltro");
    EXPECT_EQ(m.getPlatform(), "linux");
    EXPECT_EQ(m.getReleaseType(), "full");
    EXPECT_EQ(m.getVersion(), ZT::Version(1, 0, 0, 0));
    EXPECT_EQ(m.getManifestFormatVersion(), "1.3");
    // The clock may tick between the two readings, hence the tolerance of one second.
    EXPECT_LE(std::abs(m.getBuildDate() - before), 1);
    ZT::VersionCriteria reqs;
    ASSERT_TRUE(m.getTesselRequirements(reqs));
    EXPECT_EQ(reqs.getQuery(), "*");
    // Declared outside the try block so that it can be inspected after the throw: the name is
    // checked before anything is written, and the object stays empty.
    json::Object o;
    try {
        m.populateJsonObject(o);
        FAIL() << "no name";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Package name must be set before serializing");
    }
    EXPECT_TRUE(o.Empty());
    EXPECT_NE(PackageManifest().getUUID(), m.getUUID());
}

TEST(PackageManifestSetters, NamesPlatformsAndFormat) {
    PackageManifest m;
    EXPECT_TRUE(m.setName("Veltro.Products.Sample"));
    EXPECT_EQ(m.getName(), "veltro.products.sample");
    // A refused name leaves the earlier one in place. Both a space and an underscore make a name
    // invalid.
    EXPECT_FALSE(m.setName("not valid"));
    EXPECT_FALSE(m.setName("a_b.c"));
    EXPECT_EQ(m.getName(), "veltro.products.sample");
    EXPECT_TRUE(m.setPlatform("MacOS"));
    EXPECT_EQ(m.getPlatform(), "macos");
    // Unlike a refused name, a refused platform wipes the earlier value, and an empty platform is
    // then left out of the written object.
    EXPECT_FALSE(m.setPlatform("beos"));
    EXPECT_EQ(m.getPlatform(), "");
    const json::Object withoutPlatform = written(m);
    EXPECT_TRUE(withoutPlatform.Find("platform") == withoutPlatform.End());
    // Any acceptance here is only a check: 1.9 passes without an exception, yet the manifest goes
    // on reporting 1.3.
    EXPECT_NO_THROW(m.setManifestFormatVersion("1.9"));
    EXPECT_THROW(m.setManifestFormatVersion("2.0"), std::runtime_error);
    EXPECT_EQ(m.getManifestFormatVersion(), "1.3");

    m.setBuildDate(std::string("2023-01-02T03:04:05Z"));
    std::string text;
    m.getBuildDate(text);
    EXPECT_EQ(text, "2023-01-02T03:04:05Z");
    // Text that is no date and a date that falls on second zero are both ignored, so the earlier
    // build date must still be there afterwards.
    const int64_t kept = m.getBuildDate();
    m.setBuildDate(std::string("yesterday"));
    m.setBuildDate(std::string("1970-01-01T00:00:00Z"));
    EXPECT_EQ(m.getBuildDate(), kept);
    // A date without a time is taken as midnight UTC.
    m.setBuildDate(std::string("2023-01-02"));
    m.getBuildDate(text);
    EXPECT_EQ(text, "2023-01-02T00:00:00Z");

    // Pieces are trimmed and an empty piece between commas is kept, but nothing is added for the
    // end after the last comma: the text gives "one", "two" and one empty entry, not two.
    m.assignContentStreams(" one , two,,");
    EXPECT_EQ(m.getContentStreams(), (std::vector<std::string>{"one", "two", ""}));
    m.assignContentStreams(std::vector<std::string>{" three "});
    EXPECT_EQ(m.getContentStreams().back(), "three");

    // Notes are looked up by the exact locale, so en_US does not fall back to en. Setting empty
    // notes for a locale removes its entry.
    m.setReleaseNotes("notes", "en");
    m.setReleaseNotes("x", "");
    std::string notes;
    EXPECT_TRUE(m.getReleaseNotesForLocale(notes, "en"));
    EXPECT_FALSE(m.getReleaseNotesForLocale(notes, "en_US"));
    m.setReleaseNotes("", "en");
    EXPECT_FALSE(m.getReleaseNotesForLocale(notes, "en"));

    // Dependencies are keyed by identifier: the second call replaces >=1 with >=2, and the count
    // stays at one.
    m.addDependency(PackageDependency("veltro.libraries.a", ZT::VersionCriteria(">=1")));
    m.addDependency(PackageDependency("veltro.libraries.a", ZT::VersionCriteria(">=2")));
    ZT::VersionCriteria dep;
    EXPECT_TRUE(m.hasDependency("veltro.libraries.a", &dep));
    EXPECT_EQ(dep.getQuery(), ">=2");
    std::vector<PackageDependency> deps;
    EXPECT_EQ(m.getDependencies(deps), 1u);

    m.setPayloadFilename("s.zip");
    m.setVersion(ZT::Version(2024, 1, 0, 0));
    // Has to be set again, because the refused "beos" above left the platform empty and the URL
    // contains it.
    m.setPlatform("linux");
    // The first name part is dropped and the remaining dots become slashes, so
    // veltro.products.sample gives products/sample. The version appears with three parts,
    // 2024.1.0.
    EXPECT_EQ(m.getDeployedUrl(PackageRegistryStream::QA),
              "https://packages-staging.veltro.com/qv-package-qa/linux/products/sample/releases/"
              "2024.1.0/s.zip");
    m.setName("single");
    EXPECT_EQ(m.getName(), "veltro.products.sample");  // not a package name
    EXPECT_EQ(m.getTargetProductIdentifier(), "veltro.products.sample");
    // The target product is the name without its hyphenated ending: a.b.c-installer-x gives a.b.c.
    m.setName("a.b.c-installer-x");
    EXPECT_EQ(m.getTargetProductIdentifier(), "a.b.c");
}

TEST(PackageManifestWrite, MemberOrderAndDerivedCriteria) {
    PackageManifest m;
    m.setName("veltro.products.sample");
    m.setVersion(ZT::Version(2023, 2, 0, 0));
    m.setPayloadFilename("sample.zip");
    m.setPayloadFilesize(1048576);
    const json::Object o = written(m);
    // The order is part of the expectation, and so is absence: fields that were never set, such as
    // the description, do not appear, while derived and default ones do.
    EXPECT_EQ(names(o), (std::vector<std::string>{
                            "name", "uuid", "manifestSpec", "releaseType", "version", "author",
                            "platform", "contentVariations", "payload", "buildDate",
                            "paidUpgradeVersionCriteria", "tesselReqs", "hardwareRequirements",
                            "platformRequirements", "lockToContentStreams"}));
    EXPECT_EQ(str(o, "version"), "2023.2.0");
    // The minor part is rounded down to 0 or 5: version 2023.2 gives <2023.0, and 26.7 further
    // down gives <26.5.
    EXPECT_EQ(str(o, "paidUpgradeVersionCriteria"), "<2023.0");
    EXPECT_EQ(str(o, "tesselReqs"), "*");
    const json::Object& payload = o["payload"];
    EXPECT_EQ(names(payload), (std::vector<std::string>{"filename", "md5hash", "filesize"}));
    // The size is written as text, not as a JSON number, which matches what reading expects.
    EXPECT_EQ(str(payload, "filesize"), "1048576");
    m.setVersion(ZT::Version(26, 7, 0, 0));
    EXPECT_EQ(str(written(m), "paidUpgradeVersionCriteria"), "<26.5");
}

TEST(PackageManifestRead, RequiredKeysAndConversions) {
    PackageManifest m;
    EXPECT_FALSE(readManifest(R"({"version": "1.0"})", m));
    EXPECT_FALSE(readManifest(R"({"name": "a.b"})", m));
    // The version must be a JSON string; a number is refused, not converted.
    EXPECT_FALSE(readManifest(R"({"name": "a.b", "version": 1})", m));
    EXPECT_FALSE(readManifest(R"({"name": "bad name", "version": "1"})", m));
    EXPECT_FALSE(readManifest(R"({"name": "a.b", "version": "1", "manifestSpect": "2.0"})", m));
    EXPECT_TRUE(readManifest(R"({"name": "a.b", "version": "1", "manifestSpect": "1.9"})", m));
    EXPECT_TRUE(readManifest(R"({"name": "a.b", "version": "1", "manifestSpec": "2.0"})", m));

    // Only a string made up entirely of digits yields a size. Trailing letters or a plain JSON
    // number give 0, and the manifest is still accepted.
    struct Case {
        const char* filesize;
        int64_t expected;
    } sizes[] = {{"\"2048\"", 2048}, {"\"12x\"", 0}, {"12", 0}};
    for (const auto& c : sizes) {
        PackageManifest p;
        ASSERT_TRUE(
            readManifest(std::string(R"({"name":"a.b","version":"1","payload":{"filesize":)") +
                             c.filesize + "}}",
                         p));
        EXPECT_EQ(p.getPayloadFilesize(), c.expected) << c.filesize;
    }
    // Neither text has a uuid or platform, so each manifest keeps its own generated UUID and the
    // default platform.
    PackageManifest p1, p2;
    const std::string text = R"({"name": "a.b", "version": "2.5"})";
    ASSERT_TRUE(readManifest(text, p1));
    ASSERT_TRUE(readManifest(text, p2));
    EXPECT_NE(p1.getUUID(), p2.getUUID());
    EXPECT_EQ(p1.getPlatform(), "linux");
    // Wrong kinds under objects that must be objects or arrays refuse the manifest.
    EXPECT_FALSE(readManifest(R"({"name":"a.b","version":"1","payload":3})", p1));
    EXPECT_FALSE(readManifest(R"({"name":"a.b","version":"1","contentVariations":[]})", p1));
    EXPECT_FALSE(readManifest(R"({"name":"a.b","version":"1","replacesContent":{}})", p1));
}

TEST(PackageManifestRead, CollectionsAreLenientPerElement) {
    PackageManifest m;
    ASSERT_TRUE(readManifest(R"({
        "name": "a.b", "version": "1",
        "replacesContent": [["a", "1.0"], ["b"], "c", ["d", "2.0", "x"]],
        "keywords": ["b", "a", 3, "a"],
        "supportedHosts": {"h1": {"tag": "sample"}, "h2": 5, "h3": {"tag": "x"}},
        "platformRequirements": {"linux": ">=12", "macos": 5},
        "hardwareRequirements": {"memory_gb": "8", "metal": true},
        "dependencies": {"x.y": ">=1", "z.w": 2},
        "contentStreams": ["s", 4],
        "lockToContentStreams": "yes"
    })",
                             m));
    std::vector<std::pair<std::string, ZT::Version>> replaced;
    // Only an array of exactly two items counts as a replacement. The one-item array, the bare
    // string and the three-item array are dropped without failing the read.
    ASSERT_EQ(m.getReplacedContentIdentifierList(replaced), 1u);
    EXPECT_EQ(replaced[0].first, "a");
    EXPECT_EQ(replaced[0].second, ZT::Version(1, 0, 0, 0));
    std::vector<std::string> keywords;
    m.getKeywords(keywords);
    // Keywords come back sorted and without duplicates. The number 3 turns into an empty keyword,
    // which sorts first.
    EXPECT_EQ(keywords, (std::vector<std::string>{"", "a", "b"}));
    // The number under h2 costs more than that one host: h3, listed after it, is missing as well.
    ASSERT_EQ(m.getSupportedHosts().size(), 1u);
    const HostApplication& host = m.getSupportedHosts().at("h1");
    EXPECT_EQ(host.tag, "sample");
    EXPECT_EQ(host.hostKey, "h1");
    EXPECT_EQ(host.versionCriteria.getQuery(), "*");
    // Three outcomes to keep apart: a string is used as given, a value of the wrong kind becomes
    // an empty query, and a platform that is not listed answers "*".
    EXPECT_EQ(m.getPlatformRequirement("linux").getQuery(), ">=12");
    EXPECT_EQ(m.getPlatformRequirement("macos").getQuery(), "");
    EXPECT_EQ(m.getPlatformRequirement("windows").getQuery(), "*");
    EXPECT_EQ(m.getHardwareRequirements().at("metal"), "");
    ZT::VersionCriteria c;
    EXPECT_TRUE(m.hasDependency("z.w", &c));
    EXPECT_EQ(c.getQuery(), "");
    EXPECT_EQ(m.getContentStreams(), (std::vector<std::string>{"s", ""}));
    // The text "yes" is not a JSON boolean and does not switch the limit on.
    EXPECT_FALSE(m.shouldLimitAvailabilityToContentStreams());
}

TEST(PackageManifestRead, ReadingStartsFromEmptyCollections) {
    PackageManifest m;
    ASSERT_TRUE(readManifest(R"({"name":"a.b","version":"1","supportedHosts":{"old":{}},
        "contentStreams":["old"],"platformRequirements":{"linux":"1"},
        "contentVariations":{"v":{"name":"a.c","version":"1"}},"replacesContent":[["o","1"]]})",
                             m));
    // The second text names none of the collections, so anything found in them below could only be
    // left over from the first read.
    ASSERT_TRUE(readManifest(R"({"name":"a.b","version":"2"})", m));
    EXPECT_TRUE(m.getSupportedHosts().empty());
    EXPECT_TRUE(m.getContentStreams().empty());
    EXPECT_TRUE(m.getPlatformRequirements().empty());
    EXPECT_TRUE(m.getContentVariations().empty());
    std::vector<std::pair<std::string, ZT::Version>> replaced;
    EXPECT_EQ(m.getReplacedContentIdentifierList(replaced), 0u);
}

// Every kind of field is filled so that a member lost in either direction shows up. Two losses are
// expected: the fourth version part, 7, and the org.
TEST(PackageManifestRoundTrip, WrittenThenReadKeepsFields) {
    PackageManifest m;
    m.setName("veltro.products.sample-beta");
    m.setVersion(ZT::Version(2024, 1, 2, 7));
    m.setDescription("desc \"quoted\"");
    m.setPayloadFilename("sample.zip");
    m.setPayloadMD5Hash("abc");
    m.setPayloadFilesize(99);
    m.setBuildDate(int64_t(1672628645));
    m.setPriorInstallationCriteria(ZT::VersionCriteria(">=2023"));
    m.setTesselRequirements(ZT::VersionCriteria(">=2024"));
    m.setReleaseNotes("n", "en");
    m.setHardwareRequirement("memory_gb", "8");
    m.setPlatformRequirement("linux", ZT::VersionCriteria(">=12"));
    HostApplication host;
    host.tag = "t";
    host.versionCriteria = ZT::VersionCriteria("1.0 - 2.0");
    m.addSupportedHost("hk", host);
    m.addDependency(PackageDependency("veltro.libraries.x", ZT::VersionCriteria(">=1")));
    m.addKeywords({"k1", "k2"});
    m.assignContentStreams(std::vector<std::string>{"s1"});
    m.setShouldLimitAvailabilityToContentStreams(true);
    m.setReplacedContentIdentifierList({{"old.id", ZT::Version(3, 1, 0, 0)}});
    m.setOrg("org");

    PackageManifest back;
    ASSERT_TRUE(back.initWithJsonObject(written(m)));
    EXPECT_EQ(back.getName(), m.getName());
    EXPECT_EQ(back.getUUID(), m.getUUID());
    EXPECT_EQ(back.getVersion(), ZT::Version(2024, 1, 2, 0));  // the build part is not written
    EXPECT_EQ(back.getDescription(), m.getDescription());
    EXPECT_EQ(back.getPayloadFilesize(), 99);
    EXPECT_EQ(back.getPayloadMD5Hash(), "abc");
    EXPECT_EQ(back.getBuildDate(), 1672628645);
    ZT::VersionCriteria c;
    ASSERT_TRUE(back.getPriorInstallationCriteria(c));
    EXPECT_EQ(c.getQuery(), ">=2023");
    // Not set on the original: writing derived it from version 2024.1, and reading then took it
    // over like a given value.
    ASSERT_TRUE(back.getPaidUpgradeVersionCriteria(c));
    EXPECT_EQ(c.getQuery(), "<2024.0");
    EXPECT_EQ(back.getSupportedHosts().at("hk").versionCriteria.getQuery(), "1.0 - 2.0");
    EXPECT_TRUE(back.hasDependency("veltro.libraries.x"));
    EXPECT_TRUE(back.shouldLimitAvailabilityToContentStreams());
    EXPECT_EQ(back.getContentStreams(), m.getContentStreams());
    EXPECT_EQ(back.getHardwareRequirements(), m.getHardwareRequirements());
    EXPECT_EQ(back.getOrg(), "");  // not carried
    // The -beta ending leaves the product path and becomes a folder of its own in front of the
    // platform.
    EXPECT_EQ(back.getDeployedUrl(PackageRegistryStream::Production),
              "https://packages.veltro.com/qv-package-production/beta/linux/products/sample/"
              "releases/2024.1.2/sample.zip");
    std::string all;
    EXPECT_TRUE(back.getReleaseNotesForAllLocalesAsJson(all));
    EXPECT_NE(all.find("\"en\""), std::string::npos);
}

TEST(PackageManifestVariations, AddPromoteAndRead) {
    PackageManifest m;
    m.setName("veltro.products.sample");
    PackageManifest other;
    other.setName("veltro.products.other");
    m.addContentVariation("v", other, 1.0);
    // The same key again replaces the variation along with its rank, so one entry with 2.5
    // remains.
    m.addContentVariation("v", other, 2.5);
    ASSERT_EQ(m.getContentVariations().size(), 1u);
    EXPECT_EQ(m.getContentVariations().at("v")->getContentRank(), 2.5);
    // The manifest is added to its own variations as a copy with no variations of its own;
    // otherwise nesting would repeat itself when written.
    m.promoteSelfAsContentVariation("default", 0.5);
    const auto& self = m.getContentVariations().at("default");
    EXPECT_EQ(self->getName(), "veltro.products.sample");
    EXPECT_TRUE(self->getContentVariations().empty());

    const json::Object o = written(m);
    const json::Object& variations = o["contentVariations"];
    // Variations are ordered by key, so "default" comes before "v" although it was added later.
    EXPECT_EQ(names(variations), (std::vector<std::string>{"default", "v"}));
    const json::Object& v = variations["v"];
    EXPECT_EQ(static_cast<const json::Number&>(v["contentRank"]).Value(), 2.5);

    PackageManifest back;
    ASSERT_TRUE(back.initWithJsonObject(o));
    EXPECT_EQ(back.getContentVariations().at("v")->getContentRank(), 2.5);
    PackageManifest copy(back);
    // Copying a manifest copies the pointers, not the variations behind them. A change to a
    // variation made through one copy is visible in the other.
    EXPECT_EQ(copy.getContentVariations().at("v").get(), back.getContentVariations().at("v").get());

    PackageManifest ranks;
    ASSERT_TRUE(readManifest(R"({"name":"a.b","version":"1","contentVariations":{
        "text":{"name":"a.c","version":"1","contentRank":"2.5"},
        "noname":{"version":"1"}, "number": 5}})",
                             ranks));
    // A variation without a name or one that is not an object is dropped, and the outer manifest
    // is still accepted. A rank given as text keeps the variation but leaves the rank at 0.
    ASSERT_EQ(ranks.getContentVariations().size(), 1u);
    EXPECT_EQ(ranks.getContentVariations().at("text")->getContentRank(), 0.0);
}

TEST(PackageManifestVariations, DeepNestingIsRefused) {
    std::string text = R"({"name":"a.b","version":"1"})";
    // Each round wraps the text in one more valid manifest, 40 around the innermost one, so depth
    // is the only reason to refuse it. The refusal reaches the outermost manifest instead of just
    // dropping the deepest variation.
    for (int i = 0; i < 40; ++i) {
        text = R"({"name":"a.b","version":"1","contentVariations":{"v":)" + text + "}}";
    }
    PackageManifest m;
    EXPECT_FALSE(readManifest(text, m));
}

// Members missing from the input are still written, as empty text or "*" for the version criteria.
// Reading into a used object keeps what the input lacks, here the tag, and a numeric version
// criteria does not disturb the "*".
TEST(HostApplicationJson, ReadAndWrite) {
    HostApplication h;
    json::Object in;
    in["tag"] = json::String("sample");
    ASSERT_TRUE(h.initWithJsonObject(in));
    json::Object out;
    h.populateJsonObject(out);
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"tag", "displayName", "helpUrl", "versionCriteria"}));
    EXPECT_EQ(str(out, "versionCriteria"), "*");
    EXPECT_EQ(str(out, "displayName"), "");
    json::Object numeric;
    numeric["versionCriteria"] = json::Number(26);
    h.initWithJsonObject(numeric);
    EXPECT_EQ(h.versionCriteria.getQuery(), "*");
    EXPECT_EQ(h.tag, "sample");
}
