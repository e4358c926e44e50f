/*
 * Checks how a product record turns column text into typed fields and back, which values it
 * accepts, and how it copies itself and trades values with ProductData. The tests set fields
 * directly or through SetValue, then read them back as text with GetValue, so defaults and derived
 * columns show up next to stored ones. How a version is displayed depends on the identifier too,
 * which is why a small helper builds records from that pair. Each test makes its own records, so
 * the order in which they run does not matter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/ProductData.h"
#include "service/database/Product.h"

using ZTL::Product;
using ZTL::ProductData;

namespace {

// Sets just these two fields, so every other one keeps the default of a new Product and a test can
// tell exactly what it changed.
Product withIdentifier(const std::string& identifier, const std::string& version = "") {
    Product product;
    product.identifier = identifier;
    product.version = version;
    return product;
}

}  // namespace

// The shown version depends on the identifier as well as on the text. For both identifiers in the
// loop 26.107.2 loses its third part and shows 26.107, while 2023.1.0 is kept whole. A two-part
// version has its second part padded to three digits, so 26.5 shows 26.005. R26.107 does not begin
// with a number and shows 0.000, but an empty version stays empty.
TEST(ProductVersion, DisplayVersionOfTheShortFormLines) {
    struct Case {
        const char* version;
        const char* shown;
        const char* major;
        const char* minor;
    } cases[] = {
        {"26.107.2", "26.107", "26", "107"},   {"26.5", "26.005", "26", "5"},
        {"2023.1.0", "2023.1.0", "2023", "1"}, {"2022.1", "2022.001", "2022", "1"},
        {"R26.107", "0.000", "0", "0"},        {"", "", "0", "0"},
    };
    for (const char* identifier : {"com.tarnby.halcyon", "flock.desktop"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(identifier) + " " + c.version);
            const Product product = withIdentifier(identifier, c.version);
            EXPECT_EQ(product.GetVersion(), c.shown);
            // What the writers store is the shown version.
            EXPECT_EQ(product.GetValue("version"), c.shown);
            // The parts come from the stored text and not from the padded form, so 26.5 gives the
            // minor part 5 and not 005.
            EXPECT_EQ(product.GetValue("version_maj"), c.major);
            EXPECT_EQ(product.GetValue("version_min"), c.minor);
            // Reading the shown version must leave the field as it was, or a mere read would alter
            // the record.
            EXPECT_EQ(product.version, c.version);
        }
    }

    // Other lines keep their text; the parts still come from it.
    struct Other {
        const char* version;
        const char* major;
        const char* minor;
    } others[] = {{"1.2.3", "1", "2"}, {"abc", "0", "0"}, {"26.107.2", "26", "107"}};
    // The text 26.107.2, shortened above, comes back whole here because this identifier is outside
    // the short form lines. Its parts are the same in both cases.
    for (const auto& c : others) {
        const Product product = withIdentifier("com.tarnby.loom", c.version);
        EXPECT_EQ(product.GetVersion(), c.version);
        EXPECT_EQ(product.GetValue("version"), c.version);
        EXPECT_EQ(product.GetValue("version_maj"), c.major);
        EXPECT_EQ(product.GetValue("version_min"), c.minor);
    }
    int32_t major = 9, minor = 9, patch = 9;
    withIdentifier("x", "7.8.9.10").GetVersionParts(major, minor, patch);
    EXPECT_EQ((std::vector<int32_t>{major, minor, patch}), (std::vector<int32_t>{7, 8, 9}));
}

// A false return means that the key or value was refused, while a true return can still leave the
// default in place. So product_type refuses 5 and x, but product_visibility takes 9 and x, returns
// true and reads -1. For the flags, 7 and TRUE read 1, while -3 and no read 0. Setting version_maj
// or version_min succeeds without effect, because both are worked out from the version text.
TEST(ProductValues, SetValueRulesPerColumn) {
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
        const char* reads;  // GetValue afterwards, starting from a fresh record
    } cases[] = {
        {"product_type", "5", false, "-1"},
        {"product_type", "x", false, "-1"},
        {"product_type", "4", true, "4"},
        {"product_type", "-1", true, "-1"},
        {"product_type", " 2", true, "2"},
        {"install_state", "4", false, "-1"},
        {"install_state", "3", true, "3"},
        {"install_state", "-2", false, "-1"},
        {"product_visibility", "9", true, "-1"},
        {"product_visibility", "2", true, "2"},
        {"product_visibility", "x", true, "-1"},
        {"product_id", "5000000001", true, "5000000001"},
        {"product_id", "x", true, "-1"},
        {"legacy_product_id", "77", true, "77"},
        {"legacy_product_id", "x", true, "0"},
        {"update_available_flag", "TRUE", true, "1"},
        {"update_available_flag", "t", true, "1"},
        {"update_available_flag", "1", true, "1"},
        {"update_available_flag", "7", true, "1"},
        {"update_available_flag", "", true, "0"},
        {"update_available_flag", "no", true, "0"},
        {"update_available_flag", "0", true, "0"},
        {"update_available_flag", "-3", true, "0"},
        {"upgrade_available_flag", "true", true, "1"},
        {"version_maj", "12", true, "0"},
        {"version_min", "12", true, "0"},
        {"suite_id", "12", true, ""},
        {"identifier", "com.tarnby.x", true, "com.tarnby.x"},
        {"update_mf_uuid", "u-1", true, "u-1"},
        {"is_mobile_app", "true", false, ""},
        {"installed_file_paths", "[]", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // A new record for each case keeps a value accepted earlier from showing up when a later
        // case reads the same key.
        Product product;
        EXPECT_EQ(product.SetValue(c.key, c.value), c.accepted);
        EXPECT_EQ(product.GetValue(c.key), c.reads);
    }

    // A rejected value keeps the field's previous value.
    Product product;
    // Both starting values differ from the default -1, so a refusal that reset the field would be
    // noticed as well as one that stored the refused number.
    ASSERT_TRUE(product.SetValue("product_type", "2"));
    ASSERT_TRUE(product.SetValue("install_state", "1"));
    EXPECT_FALSE(product.SetValue("product_type", "5"));
    EXPECT_FALSE(product.SetValue("install_state", "7"));
    EXPECT_EQ(product.productType, 2);
    EXPECT_EQ(product.installState, 1);
    // "suite_id" changes nothing.
    const std::string before = product.GetJson();
    // The key is accepted although GetKeys does not list it, so a caller that still passes this
    // column sees no failure.
    EXPECT_TRUE(product.SetValue("suite_id", "99"));
    EXPECT_EQ(product.GetJson(), before);
}

// In a new record HasValue is false for every column, even where GetValue returns -1 or 0. The
// text alone therefore does not tell whether a column was set.
TEST(ProductValues, FreshRecord) {
    const Product product;
    EXPECT_EQ(product.GetTableName(), "ZTL_Product");
    const std::vector<std::string> keys = product.GetKeys();
    // Vectors are compared in order, so the position of a column counts as well as its name.
    // Adding or moving a column means changing this list too.
    EXPECT_EQ(keys, (std::vector<std::string>{"product_id",
                                              "product_type",
                                              "identifier",
                                              "version",
                                              "version_maj",
                                              "version_min",
                                              "product_url",
                                              "buy_url",
                                              "display_name",
                                              "product_visibility",
                                              "category_name",
                                              "install_state",
                                              "installed_datetime",
                                              "installed_hosts",
                                              "supported_hosts",
                                              "legacy_product_id",
                                              "buildstamp",
                                              "suite_identifier",
                                              "suite_version",
                                              "suite_display_name",
                                              "minimum_suite_version",
                                              "upgrade_available_flag",
                                              "upgrade_mf_uuid",
                                              "upgrade_mf_version",
                                              "update_available_flag",
                                              "update_mf_uuid",
                                              "update_mf_version"}));
    // The defaults fall into three groups: -1 for these keys, 0 for the next set, and empty text
    // for a key that is in neither.
    const std::set<std::string> minusOne = {"product_id", "product_type", "product_visibility",
                                            "install_state"};
    const std::set<std::string> zero = {"legacy_product_id", "version_maj", "version_min",
                                        "upgrade_available_flag", "update_available_flag"};
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(product.HasValue(key));
        const char* expected = minusOne.count(key) ? "-1" : zero.count(key) ? "0" : "";
        EXPECT_EQ(product.GetValue(key), expected);
    }
    // An unknown key is no error; it simply reads as unset and empty.
    EXPECT_FALSE(product.HasValue("unknown"));
    EXPECT_EQ(product.GetValue("unknown"), "");
    EXPECT_FALSE(product.HasDatabaseID());
}

// A column has a value once its field differs from the default, so installState 0 counts because
// the default is -1. Both version parts follow the version text, and product_id follows
// SetDatabaseID.
TEST(ProductValues, HasValueFollowsTheColumnsDefaults) {
    Product product;
    product.version = "1.2";
    product.legacyProductId = 5;
    product.installState = 0;
    product.updateAvailable = true;
    product.upgradeManifestVersion = "3.0";
    product.SetDatabaseID(7);
    for (const char* key :
         {"product_id", "version", "version_maj", "version_min", "legacy_product_id",
          "install_state", "update_available_flag", "upgrade_mf_version"}) {
        EXPECT_TRUE(product.HasValue(key)) << key;
    }
    for (const char* key : {"product_type", "upgrade_available_flag", "update_mf_version"}) {
        EXPECT_FALSE(product.HasValue(key)) << key;
    }
}

TEST(ProductCopies, CloneAssignAndCopyCarryTheId) {
    Product source = withIdentifier("com.tarnby.x", "1.0");
    // This id is above 4294967295, the largest unsigned 32-bit number, so a copy that narrowed it
    // would fail the checks below.
    source.SetDatabaseID(5000000001ULL);
    source.productType = 1;
    source.installState = 2;
    source.updateAvailable = true;
    source.updateManifestUuid = "uuid";

    // The caller owns what Clone returns, so the pointer goes straight into a unique_ptr.
    const std::unique_ptr<Product> clone(source.Clone());
    Product assigned;
    assigned = source;
    const Product copied(source);
    // All three ways of copying are held to the same result: first the id as a number, then each
    // column as text.
    for (const Product* copy : std::vector<const Product*>{clone.get(), &assigned, &copied}) {
        EXPECT_EQ(copy->GetDatabaseID(), 5000000001ULL);
        for (const auto& key : source.GetKeys()) {
            EXPECT_EQ(copy->GetValue(key), source.GetValue(key)) << key;
        }
    }
    // The generic assignment of a persistable takes the id through its column.
    Product generic;
    // The casts make the call go through the Persistable interface instead of Product's own
    // assignment, which the loop above has already covered.
    static_cast<ZTL::Persistable&>(generic).Assign(static_cast<const ZTL::Persistable&>(source));
    EXPECT_EQ(generic.GetValue("product_id"), "5000000001");
    EXPECT_EQ(generic.GetJson(), source.GetJson());
}

TEST(ProductPredicates, IdentifierAndInstallState) {
    const Product empty;
    // Empty text is contained in every identifier, even in an empty one, just as a search in
    // std::string would find it.
    EXPECT_TRUE(empty.IdentifierContains(""));
    EXPECT_FALSE(empty.IdentifierContains("a"));
    const Product mixed = withIdentifier("com.Tarnby.brimo");
    EXPECT_FALSE(mixed.IdentifierContains("tarnby"));  // case-sensitive
    // The two predicates are independent. The capital T is enough to make IsTarnbyProduct false,
    // yet the same identifier still counts as a mobile app.
    EXPECT_TRUE(mixed.IsMobileApp());
    EXPECT_FALSE(mixed.IsTarnbyProduct());
    EXPECT_TRUE(withIdentifier("x.strida").IsMobileApp());
    EXPECT_TRUE(withIdentifier("com.tarnby.loom").IsTarnbyProduct());

    // State 3 is where the two predicates part: it is installed, but not one or two. The default
    // -1 and 0 both mean not installed.
    struct Case {
        int32_t state;
        bool installed;
        bool oneOrTwo;
    } cases[] = {
        {-1, false, false}, {0, false, false}, {1, true, true}, {2, true, true}, {3, true, false}};
    for (const auto& c : cases) {
        Product product;
        product.installState = c.state;
        EXPECT_EQ(product.IsInstalled(), c.installed) << c.state;
        EXPECT_EQ(product.IsInstallStateOneOrTwo(), c.oneOrTwo) << c.state;
    }
}

TEST(ProductDataExchange, FillGivesOnlyTheValuesAndFlags) {
    // Every key either side knows: the filled data differs from fresh data in exactly these.
    std::set<std::string> keys(ZTL::kAllKeys.begin(), ZTL::kAllKeys.end());
    for (const auto& key : Product().GetKeys()) {
        keys.insert(key);
    }
    // Compares the text that both objects return, so a key written with its own default is not
    // counted as changed. The key set joins both lists, because a name known to one side alone
    // would otherwise escape the check.
    auto changedKeys = [&keys](const ProductData& data) {
        const ProductData fresh;
        std::set<std::string> changed;
        for (const auto& key : keys) {
            if (data.GetValue(key) != fresh.GetValue(key)) {
                changed.insert(key);
            }
        }
        return changed;
    };

    ProductData data;
    // With nothing but an identifier set, two keys change: the identifier and the flag derived
    // from it. Unset columns must not leave a trace in the data.
    withIdentifier("com.tarnby.loom").FillProductData(data);
    EXPECT_EQ(changedKeys(data), (std::set<std::string>{"identifier", "is_tarnby_product"}));
    EXPECT_EQ(data.GetValue("identifier"), "com.tarnby.loom");
    EXPECT_EQ(data.GetValue("is_tarnby_product"), "true");

    // Version 26.1 accounts for three of the keys below, the text and its two parts. The
    // identifier makes is_mobile_app true, while is_tarnby_product is false and so leaves the data
    // as it was.
    Product product = withIdentifier("x.brimo", "26.1");
    product.SetDatabaseID(42);
    product.productType = 1;
    product.upgradeAvailable = true;
    ProductData full;
    product.FillProductData(full);
    EXPECT_EQ(
        changedKeys(full),
        (std::set<std::string>{"product_id", "product_type", "identifier", "version", "version_maj",
                               "version_min", "upgrade_available_flag", "is_mobile_app"}));
    EXPECT_EQ(full.GetValue("product_id"), "42");
    EXPECT_EQ(full.GetValue("version_min"), "1");
    EXPECT_EQ(full.GetValue("upgrade_available_flag"), "1");
    EXPECT_EQ(full.GetValue("is_mobile_app"), "true");
}

TEST(ProductDataExchange, SetFromProductDataReadsOnlyColumns) {
    ProductData data;
    data.SetValue("identifier", "com.tarnby.loom");
    data.SetValue("version", "3.1");
    data.SetValue("product_type", "9");  // out of range: the field keeps its value
    data.SetValue("install_state", "2");
    data.SetValue("update_mf_uuid", "u");
    // GetKeys does not list this name and Product derives the answer from its identifier, so the
    // value has no field to go to.
    data.SetValue("is_mobile_app", "true");
    data.SetValue("product_id", "12");

    Product product;
    product.productType = 1;
    // The refused product_type leaves the earlier 1 in place and does not stop the other columns
    // from being read.
    product.SetFromProductData(data);
    EXPECT_EQ(product.identifier, "com.tarnby.loom");
    EXPECT_EQ(product.version, "3.1");
    EXPECT_EQ(product.productType, 1);
    EXPECT_EQ(product.installState, 2);
    EXPECT_EQ(product.updateManifestUuid, "u");
    EXPECT_EQ(product.GetDatabaseID(), 12u);
    // A column that is absent from the data stays unset in the product.
    EXPECT_FALSE(product.HasValue("display_name"));
}
