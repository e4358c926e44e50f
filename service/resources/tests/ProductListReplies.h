/*
 * Four expected replies that the listing tests compare byte for byte with what the service sends,
 * one for each pairing of detailed or short form with all or only installed products. They are raw
 * string literals, so the tabs, the spaces around the colons and the JSON escapes stand exactly as
 * they must arrive, and no newline follows the last brace. The contents follow from
 * storeListingFixture in ProductResourceTest.cpp and from the three entries of testMasterSet, so a
 * change to either means changing the texts as well. withSupportFolder fills in the folder token,
 * which only the two detailed texts hold.
 */
#pragma once

// The replies of "list" for the fixture of ProductResourceTest.TheListRepliesAreTheStoredBytes,
// as the service wrote them before the listing was read and written in one pass; ${SUPPORT}
// stands for the system application support folder under the test root.

namespace ZT {
namespace test {

constexpr const char* kListDetail = R"golden({
	"request-handled" : "list",
	"products" : [
		{
			"identifier" : "com.tarnby.suites.alpha.release",
			"version" : "2023.1.0",
			"product_type" : "0",
			"buy_url" : "https://shop.example/alpha",
			"display_name" : "Alpha Suite",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"install_state" : "-1",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.other.suite",
			"version" : "7.0",
			"product_type" : "0",
			"display_name" : "Other Suite",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.quelt",
			"version" : "2024.1.0",
			"product_type" : "0",
			"product_url" : "https://www.example.com/quelt",
			"display_name" : "Quelt Suite",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"acknowledgement_path" : "${SUPPORT}/Tarnby/Documentation/Acknowledgements/QueltAcknowledgements.txt",
			"install_state" : "1",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.halcyon",
			"version" : "2021.005",
			"product_type" : "0",
			"display_name" : "com.tarnby.halcyon",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"install_state" : "0",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.hidden",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "-1",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.products.alpha.tool",
			"version" : "2023.1.0",
			"product_type" : "1",
			"display_name" : "Alpha Tool",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"install_state" : "-1",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.products.beta.kit",
			"version" : "2023.1.0",
			"product_type" : "3",
			"display_name" : "Beta Kit",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"install_state" : "-1",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.halcyon.fx",
			"version" : "2021.007",
			"product_type" : "1",
			"display_name" : "Halcyon FX",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"suite_identifier" : "com.tarnby.halcyon",
			"suite_version" : "2021.005",
			"suite_display_name" : "com.tarnby.halcyon",
			"minimum_suite_version" : "8",
			"install_state" : "2",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.brimo.odd",
			"version" : "1.0",
			"product_type" : "1",
			"buy_url" : "https://shop.example/odd?a=1&b=/2",
			"display_name" : "Odd \"name\"\\\n\u0001 café a/b\t",
			"is_mobile_app" : "true",
			"is_tarnby_product" : "false",
			"buildstamp" : "b-12",
			"install_state" : "1",
			"installed_datetime" : "2024-02-03 04:05:06",
			"installed_hosts" : "[\"host/1\"]",
			"supported_hosts" : "linux",
			"uninstall" : "false",
			"legacy_product_id" : "77",
			"upgrade_available_flag" : "1",
			"update_available_flag" : "1",
			"upgrade_mf_uuid" : "u-1",
			"update_mf_uuid" : "u-2",
			"update_mf_version" : "1.0.1"
		},
		{
			"identifier" : "com.tarnby.quelt.edit",
			"version" : "2024.1.0",
			"product_type" : "1",
			"display_name" : "Quelt Edit",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"suite_identifier" : "com.tarnby.quelt",
			"suite_version" : "2024.1.0",
			"suite_display_name" : "Quelt Suite",
			"category_name" : "Video",
			"product_visibility" : "0",
			"install_state" : "1",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.quelt.extra",
			"version" : "2024.1.0",
			"product_type" : "1",
			"display_name" : "Quelt Extra",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"suite_identifier" : "com.tarnby.quelt",
			"suite_version" : "2024.1.0",
			"suite_display_name" : "Quelt Suite",
			"install_state" : "2",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.quelt.paint",
			"version" : "2024.0.3",
			"product_type" : "1",
			"display_name" : "Quelt Paint",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"suite_identifier" : "com.tarnby.quelt",
			"suite_version" : "2024.1.0",
			"suite_display_name" : "Quelt Suite",
			"product_visibility" : "4",
			"install_state" : "0",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.shared.tool",
			"version" : "3.1",
			"product_type" : "1",
			"display_name" : "Shared Tool",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"suite_identifier" : "net.other.suite",
			"suite_version" : "7.0",
			"suite_display_name" : "Other Suite",
			"install_state" : "2",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.atwin",
			"version" : "1.0",
			"product_type" : "4",
			"display_name" : "Twin",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "0",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9",
			"product_type" : "2",
			"display_name" : "Twin",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9.0",
			"product_type" : "2",
			"display_name" : "Twin",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.10",
			"product_type" : "2",
			"display_name" : "Twin",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		}
	]
})golden";

// The same 17 products in the same order, each with exactly four members. Unlike in the detailed
// form, the four are written even when they hold nothing: net.maker.hidden has empty texts for
// version and name, and -1 as its type. Here product_type is a JSON number and comes after
// display_name, while the detailed form writes it as a string before display_name, so a reader of
// both forms has to accept both kinds. Versions are shortened as in the detailed form: the stored
// 2021.7.2 of Halcyon FX shows as 2021.007.
constexpr const char* kListSummary = R"golden({
	"request-handled" : "list",
	"products" : [
		{
			"identifier" : "com.tarnby.suites.alpha.release",
			"version" : "2023.1.0",
			"display_name" : "Alpha Suite",
			"product_type" : 0
		},
		{
			"identifier" : "net.other.suite",
			"version" : "7.0",
			"display_name" : "Other Suite",
			"product_type" : 0
		},
		{
			"identifier" : "com.tarnby.quelt",
			"version" : "2024.1.0",
			"display_name" : "Quelt Suite",
			"product_type" : 0
		},
		{
			"identifier" : "com.tarnby.halcyon",
			"version" : "2021.005",
			"display_name" : "com.tarnby.halcyon",
			"product_type" : 0
		},
		{
			"identifier" : "net.maker.hidden",
			"version" : "",
			"display_name" : "",
			"product_type" : -1
		},
		{
			"identifier" : "com.tarnby.products.alpha.tool",
			"version" : "2023.1.0",
			"display_name" : "Alpha Tool",
			"product_type" : 1
		},
		{
			"identifier" : "com.tarnby.products.beta.kit",
			"version" : "2023.1.0",
			"display_name" : "Beta Kit",
			"product_type" : 3
		},
		{
			"identifier" : "com.tarnby.halcyon.fx",
			"version" : "2021.007",
			"display_name" : "Halcyon FX",
			"product_type" : 1
		},
		{
			"identifier" : "net.maker.brimo.odd",
			"version" : "1.0",
			"display_name" : "Odd \"name\"\\\n\u0001 café a/b\t",
			"product_type" : 1
		},
		{
			"identifier" : "com.tarnby.quelt.edit",
			"version" : "2024.1.0",
			"display_name" : "Quelt Edit",
			"product_type" : 1
		},
		{
			"identifier" : "com.tarnby.quelt.extra",
			"version" : "2024.1.0",
			"display_name" : "Quelt Extra",
			"product_type" : 1
		},
		{
			"identifier" : "com.tarnby.quelt.paint",
			"version" : "2024.0.3",
			"display_name" : "Quelt Paint",
			"product_type" : 1
		},
		{
			"identifier" : "net.maker.shared.tool",
			"version" : "3.1",
			"display_name" : "Shared Tool",
			"product_type" : 1
		},
		{
			"identifier" : "net.maker.atwin",
			"version" : "1.0",
			"display_name" : "Twin",
			"product_type" : 4
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9",
			"display_name" : "Twin",
			"product_type" : 2
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9.0",
			"display_name" : "Twin",
			"product_type" : 2
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.10",
			"display_name" : "Twin",
			"product_type" : 2
		}
	]
})golden";

constexpr const char* kListInstalledDetail = R"golden({
	"request-handled" : "list",
	"products" : [
		{
			"identifier" : "net.other.suite",
			"version" : "7.0",
			"product_type" : "0",
			"display_name" : "Other Suite",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.quelt",
			"version" : "2024.1.0",
			"product_type" : "0",
			"product_url" : "https://www.example.com/quelt",
			"display_name" : "Quelt Suite",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"acknowledgement_path" : "${SUPPORT}/Tarnby/Documentation/Acknowledgements/QueltAcknowledgements.txt",
			"install_state" : "1",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.halcyon.fx",
			"version" : "2021.007",
			"product_type" : "1",
			"display_name" : "Halcyon FX",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"suite_identifier" : "stored.suite",
			"suite_version" : "9",
			"suite_display_name" : "Stored Suite",
			"minimum_suite_version" : "8",
			"install_state" : "2",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.brimo.odd",
			"version" : "1.0",
			"product_type" : "1",
			"buy_url" : "https://shop.example/odd?a=1&b=/2",
			"display_name" : "Odd \"name\"\\\n\u0001 café a/b\t",
			"is_mobile_app" : "true",
			"is_tarnby_product" : "false",
			"buildstamp" : "b-12",
			"install_state" : "1",
			"installed_datetime" : "2024-02-03 04:05:06",
			"installed_hosts" : "[\"host/1\"]",
			"supported_hosts" : "linux",
			"uninstall" : "false",
			"legacy_product_id" : "77",
			"upgrade_available_flag" : "1",
			"update_available_flag" : "1",
			"upgrade_mf_uuid" : "u-1",
			"update_mf_uuid" : "u-2",
			"update_mf_version" : "1.0.1"
		},
		{
			"identifier" : "com.tarnby.quelt.edit",
			"version" : "2024.1.0",
			"product_type" : "1",
			"display_name" : "Quelt Edit",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"suite_identifier" : "com.tarnby.quelt",
			"suite_version" : "2024.1.0",
			"suite_display_name" : "Quelt Suite",
			"category_name" : "Video",
			"product_visibility" : "0",
			"install_state" : "1",
			"uninstall" : "false"
		},
		{
			"identifier" : "com.tarnby.quelt.extra",
			"version" : "2024.1.0",
			"product_type" : "1",
			"display_name" : "Quelt Extra",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "true",
			"suite_identifier" : "com.tarnby.quelt",
			"suite_version" : "2024.1.0",
			"suite_display_name" : "Quelt Suite",
			"install_state" : "2",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.shared.tool",
			"version" : "3.1",
			"product_type" : "1",
			"display_name" : "Shared Tool",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"suite_identifier" : "net.other.suite",
			"suite_version" : "7.0",
			"suite_display_name" : "Other Suite",
			"install_state" : "2",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9",
			"product_type" : "2",
			"display_name" : "Twin",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9.0",
			"product_type" : "2",
			"display_name" : "Twin",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.10",
			"product_type" : "2",
			"display_name" : "Twin",
			"is_mobile_app" : "false",
			"is_tarnby_product" : "false",
			"install_state" : "3",
			"uninstall" : "false"
		}
	]
})golden";

// The ten installed products in the short form. The suite fields that make Halcyon FX differ
// between the two detailed texts are not part of this form, so each entry here equals its entry in
// kListSummary; the text is that one with seven entries taken out: Alpha Suite,
// com.tarnby.halcyon, net.maker.hidden, Alpha Tool, Beta Kit, Quelt Paint and net.maker.atwin. A
// fixture row whose install state moves between 0 and 1 has to enter or leave this text and
// kListInstalledDetail together.
constexpr const char* kListInstalledSummary = R"golden({
	"request-handled" : "list",
	"products" : [
		{
			"identifier" : "net.other.suite",
			"version" : "7.0",
			"display_name" : "Other Suite",
			"product_type" : 0
		},
		{
			"identifier" : "com.tarnby.quelt",
			"version" : "2024.1.0",
			"display_name" : "Quelt Suite",
			"product_type" : 0
		},
		{
			"identifier" : "com.tarnby.halcyon.fx",
			"version" : "2021.007",
			"display_name" : "Halcyon FX",
			"product_type" : 1
		},
		{
			"identifier" : "net.maker.brimo.odd",
			"version" : "1.0",
			"display_name" : "Odd \"name\"\\\n\u0001 café a/b\t",
			"product_type" : 1
		},
		{
			"identifier" : "com.tarnby.quelt.edit",
			"version" : "2024.1.0",
			"display_name" : "Quelt Edit",
			"product_type" : 1
		},
		{
			"identifier" : "com.tarnby.quelt.extra",
			"version" : "2024.1.0",
			"display_name" : "Quelt Extra",
			"product_type" : 1
		},
		{
			"identifier" : "net.maker.shared.tool",
			"version" : "3.1",
			"display_name" : "Shared Tool",
			"product_type" : 1
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9",
			"display_name" : "Twin",
			"product_type" : 2
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.9.0",
			"display_name" : "Twin",
			"product_type" : 2
		},
		{
			"identifier" : "net.maker.twin",
			"version" : "1.10",
			"display_name" : "Twin",
			"product_type" : 2
		}
	]
})golden";

}  // namespace test
}  // namespace ZT
