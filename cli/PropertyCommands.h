/*
 * Declares the "property" command group and its set, get and remove actions. The group registers
 * the three when it is built, and each action creates its own client for one request.
 */
#pragma once

#include "cli/Command.h"

namespace qv1 {

// "property": entries of the service's key/value store, global or the current user's.
class PropertyCommandGroup : public CommandGroup {
  public:
    PropertyCommandGroup();
    // Key of this module in the command registry, which is searched in lower case.
    const char* getCommandIdentifier() const override { return "property"; }
    const char* getCommandOverview() const override {
        return "query, set, and remove properties.";
    }
};

// Prints a success object whatever the json option says; a missing value is sent as empty text.
class PropertySetCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "set"; }
    const char* getCommandOverview() const override { return "set a property"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

// The one property action whose output changes with the json option.
class PropertyGetCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "get"; }
    const char* getCommandOverview() const override { return "get a property"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

class PropertyRemoveCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "remove"; }
    const char* getCommandOverview() const override { return "remove a property"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

}  // namespace qv1
