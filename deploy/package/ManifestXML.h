/*
 * Gives the manifest parser one shared spelling for the words it looks up in the XML.
 * PackageManifest compares the root element with these strings and passes them to the XmlUtils
 * lookups for attributes, children and grandchildren. The strings form the file format: editing
 * one changes which manifests are understood, while renaming a constant changes only the code.
 * They are plain C strings, so compare them through std::string; == between two pointers compares
 * addresses, not text.
 */
#pragma once

namespace ZT {

// The words of the XML package manifest: element and attribute names, keyword values and the
// tokens that legacy uninstall arguments carry.
struct ManifestXML {
    // The root element must carry exactly this name, in this case, or PackageManifest refuses the
    // whole document before it reads an attribute.
    static constexpr const char* k_ztmanifest = "ztmanifest";
    static constexpr const char* k_version = "version";
    static constexpr const char* k_product = "product";
    // Optional, unlike version, product and productversion: without it the short name is derived
    // from the product identifier.
    static constexpr const char* k_productshortname = "productshortname";
    static constexpr const char* k_productversion = "productversion";
    static constexpr const char* k_legacyproductid = "legacyproductid";
    // Optional child of the root. Its attributes set the install flags, and just the first such
    // element is read.
    static constexpr const char* k_installer_policy = "installer-policy";
    static constexpr const char* k_show = "show";
    static constexpr const char* k_register = "register";
    static constexpr const char* k_uninstall = "uninstall";
    static constexpr const char* k_uninstallOnUpgrade = "uninstall-on-upgrade";
    static constexpr const char* k_upgrade = "upgrade";
    // The constant and its text differ here: the attribute in the XML is "time-warning".
    static constexpr const char* k_showTimeWarning = "time-warning";
    // Sits inside the installer policy and wraps the arg elements, so the parser reaches those as
    // grandchildren of the policy.
    static constexpr const char* k_macLegacyUninstallToolArgs = "mac-legacy-uninstallToolArgs";
    static constexpr const char* k_arg = "arg";
    // The parser stores the text of each arg as read, so this token and the two below stay in its
    // argument list with the dollar sign and braces. Code that looks for them has to match the
    // full text.
    static constexpr const char* kHostAppVKey_token = "${HostAppVKey}";
    static constexpr const char* kHostAppVName_token = "${HostAppVName}";
    static constexpr const char* kFilesToUninstall_token = "${Files-to-uninstall}";
    // Holds value elements that fill a map: a value whose key attribute is "colour" and whose text
    // is "red" becomes the entry colour = red.
    static constexpr const char* k_product_data = "product-data";
    static constexpr const char* k_value = "value";
    static constexpr const char* k_key = "key";
    // Wraps the payload elements. One payload that fails to parse makes the whole manifest fail.
    static constexpr const char* k_contents = "contents";
    static constexpr const char* k_payload = "payload";
    static constexpr const char* k_type = "type";
    static constexpr const char* k_id = "id";
    static constexpr const char* k_os = "os";
    static constexpr const char* k_os_min_version = "os-min-version";
    static constexpr const char* k_os_max_version = "os-max-version";
    static constexpr const char* k_helpurl = "helpurl";
    static constexpr const char* k_description = "description";
    static constexpr const char* k_deployment = "deployment";
    static constexpr const char* k_source = "source";
    static constexpr const char* k_subpath = "subpath";
    static constexpr const char* k_hosts = "hosts";
    static constexpr const char* k_hostref = "host-ref";
    static constexpr const char* k_dependencies = "dependencies";
    static constexpr const char* k_dependency = "dependency";
    static constexpr const char* k_parents = "parents";
    static constexpr const char* k_parent = "parent";
    static constexpr const char* k_idref = "idref";
    static constexpr const char* k_registryentries = "registry-entries";
    static constexpr const char* k_registry = "registry";
    static constexpr const char* k_root = "root";
    static constexpr const char* k_name = "name";
    static constexpr const char* k_postflights = "postflights";
    static constexpr const char* k_postflight = "postflight";
    static constexpr const char* k_preflights = "preflights";
    static constexpr const char* k_preflight = "preflight";
    static constexpr const char* k_failonerror = "failonerror";
    static constexpr const char* k_command = "command";
    // The text is longer than the constant's name suggests; the XML word is
    // "isWebViewBootstrapInstaller".
    static constexpr const char* k_isWebViewInstaller = "isWebViewBootstrapInstaller";
    static constexpr const char* k_shortcuts = "shortcuts";
    static constexpr const char* k_shortcut = "shortcut";
    static constexpr const char* k_original = "original";
    static constexpr const char* k_subdir = "subdir";
    static constexpr const char* k_preconditions = "preconditions";
    static constexpr const char* k_condition = "condition";
    static constexpr const char* k_conditiontype_regkey = "regkey";
    static constexpr const char* k_conditiontype_file = "file";
    static constexpr const char* k_matchpolicy = "matchpolicy";
    static constexpr const char* k_matchpolicy_skip = "skip";
    static constexpr const char* k_matchpolicy_force = "force";
    static constexpr const char* k_mac = "mac";
    static constexpr const char* k_win = "win";
    static constexpr const char* k_wildcard = "*";
    static constexpr const char* k_app = "app";
    static constexpr const char* k_plugin = "plugin";
    static constexpr const char* k_presets = "presets";
    static constexpr const char* k_library = "library";
    static constexpr const char* k_framework = "framework";
    static constexpr const char* k_resource = "resource";
    static constexpr const char* k_help = "help";
    static constexpr const char* k_script = "script";
    static constexpr const char* k_patch = "patch";
    // Plural in the XML although the constant is singular.
    static constexpr const char* k_font = "fonts";
    static constexpr const char* k_adobe_extension = "adobe_extension";
    // Written with an underscore, while "locale-sources", "locale-source" and "os-locale" below
    // take a hyphen; the spellings are not interchangeable.
    static constexpr const char* k_locale_resource = "locale_resource";
    static constexpr const char* k_sysdir = "sysdir";
    static constexpr const char* k_hostapp = "hostapp";
    static constexpr const char* k_hostplugins = "hostplugins";
    static constexpr const char* k_hostpresets = "hostpresets";
    static constexpr const char* k_hostscripts = "hostscripts";
    static constexpr const char* k_run = "run";
    static constexpr const char* k_adobe_cep = "adobe_cep";
    static constexpr const char* k_locale_sources = "locale-sources";
    static constexpr const char* k_locale_source = "locale-source";
    static constexpr const char* k_os_locale = "os-locale";
};

}  // namespace ZT
