/*
 * Implements the product actions: details of one product, a filtered list, and the uninstall steps
 * of a product. Info and list fetch the products through TesselClient and filter them locally,
 * while uninstallsteps sends the name and a version query to the service. Info and uninstallsteps
 * share one parser for their words; list declares its own options. Failures go to standard error,
 * and a non-zero service result is returned to the caller as it is.
 */
#include "cli/ProductCommands.h"

#include <iostream>

#include "cli/ActionOptions.h"
#include "cli/ConsoleTable.h"
#include "cli/ProductHelper.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"
#include "model/Version.h"
#include "model/VersionCriteria.h"

namespace qv1 {

namespace {

const char kRequestFailed[] = "Error: Request failed. Product not found or service unavailable";
const char kAnyVersion[] = "*";

// The name and criteria that info and uninstallsteps act on.
struct Subject {
    std::string name;
    std::string criteria = kAnyVersion;
};

// Parses the words of info or uninstallsteps; false after printing the help.
bool readSubject(const char* program, const std::vector<std::string>& args, Subject& subject) {
    ActionOptions own(program);
    own.add()("n,name", "product name to match", cxxopts::value<std::string>())(
        "v,product-version", "product version criteria to match", cxxopts::value<std::string>());
    // A bare word counts as the name: "info quelt" and "info -n quelt" read the same.
    own.positional({"name"});
    if (FirstWord(args) == "help") {
        std::cout << own.help() << std::endl;
        return false;
    }
    const cxxopts::ParseResult parsed = own.parse(args);
    if (parsed.count("name") > 0) {
        subject.name = parsed["name"].as<std::string>();
    }
    // Without a name there is nothing to match, so a missing or empty one prints the help and no
    // request goes out; a name given as "help" ends the same way.
    if (subject.name.empty() || subject.name == "help") {
        std::cout << own.help() << std::endl;
        return false;
    }
    if (parsed.count("product-version") > 0) {
        subject.criteria = parsed["product-version"].as<std::string>();
    }
    // A nickname becomes its full identifier: "Quelt" gives "com.tarnby.quelt". Any other text
    // stays, so a part of an identifier still works for info.
    const std::string identifier = ProductHelper::getIdentifierFromFriendlyName(subject.name);
    if (!identifier.empty()) {
        subject.name = identifier;
    }
    return true;
}

// Compares the record's own version text. List does not call this for a record without a version;
// info does.
bool versionMatches(ZT::VersionCriteria& criteria, const ZTL::ProductData& product) {
    return criteria.matches(ZT::Version(product.GetValue(ZTL::kProductVersionKey)));
}

// Every product with details; prints the failure and answers its result.
int32_t fetchProducts(std::vector<ZTL::ProductData>& products) {
    // The failure details are kept by this client, so they are printed here before it goes out of
    // scope.
    ZTL::TesselClient client;
    const int32_t result = client.GetProducts(products, true, false);
    if (result != 0) {
        std::cerr << kRequestFailed << std::endl;
        PrintFailureCause(client.LastFailure());
    }
    return result;
}

}  // namespace

ProductsCommandGroup::ProductsCommandGroup() {
    registerCommand(std::make_shared<ProductInfoCommand>());
    registerCommand(std::make_shared<ProductListCommand>());
    registerCommand(std::make_shared<ProductUninstallDetailsCommand>());
}

int ProductInfoCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                        const CommonRuntimeOptions& options) {
    Subject subject;
    if (!readSubject("qv1 product info", args, subject)) {
        return 1;
    }
    ZT::VersionCriteria criteria(subject.criteria);
    std::vector<ZTL::ProductData> products;
    // Zero is success and falls through; any other service result ends the action and becomes its
    // return value.
    if (const int32_t result = fetchProducts(products)) {
        return result;
    }
    for (const ZTL::ProductData& product : products) {
        // The name may be any part of the identifier, in exact letter case: "tarnby" fits
        // "com.tarnby.quelt". The first record that also fits the version wins, in the order the
        // service returned them.
        if (product.GetValue(ZTL::kProductIdentifierKey).find(subject.name) != std::string::npos &&
            versionMatches(criteria, product)) {
            // The detailed form makes a second request for the file list, so it is built for the
            // matching product alone.
            options.out() << picojson::value(ProductHelper::createDetailedJsonRep(product))
                                 .serialize(true)
                          << std::endl;
            return 0;
        }
    }
    std::cerr << "No products found that match '" << subject.name << "'." << std::endl;
    return 1;
}

// Leaves the matching to the service: it passes the name and the query form of the version
// criteria, and fetches no product list.
int ProductUninstallDetailsCommand::dispatchCommand(const std::vector<std::string>& args, int,
                                                    char**, const CommonRuntimeOptions&) {
    Subject subject;
    if (!readSubject("qv1 product uninstallsteps", args, subject)) {
        return 1;
    }
    const ZT::VersionCriteria criteria(subject.criteria);
    ZTL::TesselClient client;
    ZTL::TesselClient::UninstallDetails details;
    const int32_t result = client.GetUninstallDetails(subject.name, criteria.getQuery(), details);
    if (result != 0) {
        std::cerr << kRequestFailed << std::endl;
        PrintFailureCause(client.LastFailure());
        return result;
    }
    // Support output for the terminal, never the output file.
    std::cout << "canUninstall: " << (details.canUninstall ? "true" : "false") << std::endl;
    // The headings are printed even when nothing follows them, so the layout stays the same for
    // each product.
    std::cout << "toExecute: " << std::endl;
    for (const auto& file : details.filesToExecute) {
        std::cout << "    " << file.first << " " << file.second << std::endl;
    }
    std::cout << "toManuallyRemove: " << std::endl;
    for (const std::string& file : details.filesToRemove) {
        std::cout << "    " << file << std::endl;
    }
    std::cout << "pathToPrimaryUninstaller: " << std::endl
              << "    " << details.primaryInstallerPath << " " << details.primaryInstallerArgs
              << std::endl;
    return 0;
}

// Keeps the products that pass every given filter, in service order, then prints them as JSON or
// as a table. Unlike info, it does not translate nicknames: "quelt" is matched as a part of the
// identifier.
int ProductListCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                        const CommonRuntimeOptions& options) {
    ActionOptions own("qv1 product list");
    own.add()("n,name", "product name to match", cxxopts::value<std::string>())(
        "i,installed", "products must be installed")(
        "x,not-installed", "products must not be installed")(
        "u,has-updates", "products that have updates")(
        "v,product-version", "match product version criteria", cxxopts::value<std::string>())(
        "positional",
        "Positional arguments: these are the arguments that are entered without an option",
        cxxopts::value<std::vector<std::string>>());
    own.positional({"name", "positional"});
    const cxxopts::ParseResult parsed = own.parse(args);
    const std::string name = parsed.count("name") > 0 ? parsed["name"].as<std::string>() : "";
    if (name == "help") {
        std::cout << own.help() << std::endl;
        return 1;
    }
    ZT::VersionCriteria criteria(parsed.count("product-version") > 0
                                     ? parsed["product-version"].as<std::string>()
                                     : std::string(kAnyVersion));
    const bool installed = parsed.count("installed") > 0;
    const bool notInstalled = parsed.count("not-installed") > 0;
    const bool hasUpdates = parsed.count("has-updates") > 0;

    std::vector<ZTL::ProductData> products;
    if (const int32_t result = fetchProducts(products)) {
        return result;
    }
    std::vector<ZTL::ProductData> kept;
    for (const ZTL::ProductData& product : products) {
        const int state = ProductHelper::installState(product);
        // One failed filter drops the product. An empty name filters nothing. With -i only state 1
        // passes, with -x every state but 1, so state 2 passes -x; both together leave nothing.
        // The update test reads the flag of the JSON form, so the filter and the printed field
        // agree.
        if ((!name.empty() &&
             product.GetValue(ZTL::kProductIdentifierKey).find(name) == std::string::npos) ||
            (installed && state != 1) || (notInstalled && state == 1) ||
            (hasUpdates &&
             !ProductHelper::createFriendlyJsonRep(product)["hasUpdates"].get<bool>())) {
            continue;
        }
        // A record without a version passes whatever criteria was given, so such products stay in
        // the list.
        const std::string version = product.GetValue(ZTL::kProductVersionKey);
        if (!version.empty() && !versionMatches(criteria, product)) {
            continue;
        }
        kept.push_back(product);
    }
    // An empty result counts as failure: status 1 and a message on standard error, also with
    // --json, where no empty array is printed.
    if (kept.empty()) {
        std::cerr << "No products found that match '" << name << "'." << std::endl;
        return 1;
    }
    if (options.json) {
        picojson::array array;
        for (const ZTL::ProductData& product : kept) {
            array.emplace_back(ProductHelper::createFriendlyJsonRep(product));
        }
        options.out() << picojson::value(array).serialize(true) << std::endl;
        return 0;
    }
    printProductTable(kept, options.out());
    return 0;
}

void ProductListCommand::printProductTable(const std::vector<ZTL::ProductData>& products,
                                           std::ostream& out) {
    const std::vector<size_t> widths = {kNameWidth, kVersionWidth, kInstalledWidth,
                                        kIdentifierWidth};
    out << TableRow({"Product", "Version", "Installed", "Identifier\t"}, widths) << std::endl
        << TableSeparator(widths) << std::endl;
    for (const ZTL::ProductData& product : products) {
        // States 1 and 2 both show as "yes" in the Installed column.
        out << TableRow({product.GetValue(ZTL::kProductDisplayNameKey),
                         product.GetValue(ZTL::kProductVersionKey),
                         ProductHelper::isInstalled(product) ? "yes" : "no",
                         product.GetValue(ZTL::kProductIdentifierKey)},
                        widths)
            << std::endl;
    }
}

}  // namespace qv1
