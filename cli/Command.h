#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ZTL {
struct RequestFailure;
}  // namespace ZTL

namespace qv1 {

// Writes why a request failed on a line of its own to the standard error, after the action's own
// message; nothing when the client could not tell.
void PrintFailureCause(const ZTL::RequestFailure& failure);

// The global options every action sees.
struct CommonRuntimeOptions {
    std::string outputFile;               // empty when none
    std::ostream* outputStream = nullptr;  // standard output, or the output file
    bool json = false;
    bool pause = false;

    std::ostream& out() const;
};

// A module or an action of the tool. `args` holds the words after the command's own keyword,
// global options and their values already taken out; argc and argv are the untouched process
// arguments. The result becomes the exit status.
class Command {
  public:
    virtual ~Command() = default;
    virtual const char* getCommandIdentifier() const = 0;
    virtual const char* getCommandOverview() const = 0;
    virtual int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                                const CommonRuntimeOptions& options) = 0;
    // A hidden action is left out of its group's help but still runs.
    virtual bool isHidden() const { return false; }
};

// A module: dispatches its first word to the action registered under it.
class CommandGroup : public Command {
  public:
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
    virtual void printGroupHelp() const;

    // Replaces an action registered under the same identifier.
    void registerCommand(const std::shared_ptr<Command>& aCommand);
    // The action registered under the keyword, or null.
    std::shared_ptr<Command> findCommand(const std::string& keyword) const;

  private:
    std::map<std::string, std::shared_ptr<Command>> _commands;
};

}  // namespace qv1
