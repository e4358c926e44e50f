/*
 * Declares the "product" command group and its three actions, which the group's constructor
 * registers. An action is reached through the group and parses its own words.
 */
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace ZTL {
class ProductData;
}

namespace qv1 {

// "product": the products the service knows, filtered locally.
class ProductsCommandGroup : public CommandGroup {
  public:
    ProductsCommandGroup();
    // Registry key of this module. The main program lowers the typed module word before its
    // lookup, so this text has to stay lower case.
    const char* getCommandIdentifier() const override { return "product"; }
    const char* getCommandOverview() const override {
        return "list, query, install, and uninstall products";
    }
};

class ProductInfoCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "info"; }
    const char* getCommandOverview() const override { return "get information about a product"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

class ProductListCommand : public Command {
  public:
    // Column widths of the table, 30 + 10 + 10 + 30 = 80 characters in all.
    static constexpr size_t kNameWidth = 30;
    static constexpr size_t kVersionWidth = 10;
    static constexpr size_t kInstalledWidth = 10;
    static constexpr size_t kIdentifierWidth = 30;

    const char* getCommandIdentifier() const override { return "list"; }
    const char* getCommandOverview() const override { return "list products"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;

    // Needs neither a command object nor the service: it prints the records it is handed, and the
    // heading even when there are none.
    static void printProductTable(const std::vector<ZTL::ProductData>& products,
                                  std::ostream& out);
};

// Prints to standard output even when an output file is set.
class ProductUninstallDetailsCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "uninstallsteps"; }
    const char* getCommandOverview() const override {
        return "get information about product uninstallation";
    }
    bool isHidden() const override { return true; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

}  // namespace qv1
