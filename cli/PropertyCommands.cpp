/*
 * Carries out the set, get and remove actions on the service's property store. All three read
 * their words through one parser, make one client call and return its result; when the parser
 * answers false they end with 1 before a client exists. The answer goes to options.out(), the
 * cause of a failure to standard error.
 */
#include "cli/PropertyCommands.h"

#include <iostream>

#include "cli/ActionOptions.h"
#include "foundation/json/picojson.h"
#include "messaging/client/TesselClient.h"

namespace qv1 {

namespace {

const char kUserHelp[] = "apply property to the current user";
const char kEmptyKey[] = "Error: a property key must not be empty";

// The key, the value (for set) and the scope of one property action.
struct PropertyWords {
    std::string key;
    std::string value;
    // Global scope applies unless -u is given.
    bool global = true;
};

// False after the option help (the word "help"), or after the message when the key is empty:
// nothing is sent then. A key named "help" is given with -k.
bool readWords(const char* program, const char* positionalHelp, bool withValue,
               const std::vector<std::string>& args, PropertyWords& words) {
    ActionOptions own(program);
    own.add()("k,key", "key", cxxopts::value<std::string>());
    if (withValue) {
        own.add()("v,value", "value", cxxopts::value<std::string>());
    }
    own.add()("u,user", kUserHelp);
    own.positionalHelp(positionalHelp);
    // Bare words fill these in order: "set color red" gives the key "color" and the value "red".
    own.positional(withValue ? std::vector<std::string>{"key", "value"}
                             : std::vector<std::string>{"key"});
    // Looked at before parsing, since "help" would otherwise be taken as the key.
    if (FirstWord(args) == "help") {
        std::cout << own.help() << std::endl;
        return false;
    }
    const cxxopts::ParseResult parsed = own.parse(args);
    if (parsed.count("key") > 0) {
        words.key = parsed["key"].as<std::string>();
    }
    // A set without a value keeps the empty text and sends that.
    if (withValue && parsed.count("value") > 0) {
        words.value = parsed["value"].as<std::string>();
    }
    // The flag is inverted: -u asks for the user's scope, which the client takes as global =
    // false. With --user=false the scope stays global.
    words.global = parsed.count("user") == 0 || !parsed["user"].as<bool>();
    if (words.key.empty()) {
        std::cerr << kEmptyKey << std::endl;
        return false;
    }
    return true;
}

// The reply status of a key that is not set: the answer itself says so, it is no fault.
constexpr int kKeyNotSetStatus = 404;

// The answer is this one JSON line with or without --json; set and remove have no plain text form.
void printSuccess(const CommonRuntimeOptions& options, int32_t result) {
    options.out() << "{\"success\" : " << (result == 0 ? "true" : "false") << "}" << std::endl;
}

// Why a request failed, on standard error after the answer; the answers themselves stay where
// they always went.
void printCause(int32_t result, const ZTL::TesselClient& client) {
    // A failed get of an unset key, status 404, prints only its answer; any other failed status
    // also names its cause. The client has to be the one that made the request, as it keeps the
    // failure.
    if (result != 0 && client.LastFailure().status != kKeyNotSetStatus) {
        PrintFailureCause(client.LastFailure());
    }
}

}  // namespace

PropertyCommandGroup::PropertyCommandGroup() {
    registerCommand(std::make_shared<PropertySetCommand>());
    registerCommand(std::make_shared<PropertyGetCommand>());
    registerCommand(std::make_shared<PropertyRemoveCommand>());
}

int PropertySetCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                        const CommonRuntimeOptions& options) {
    PropertyWords words;
    // False means the help or an error has been printed already, so no further message follows.
    if (!readWords("qv1 property set", "property_to_set", true, args, words)) {
        return 1;
    }
    ZTL::TesselClient client;
    const int32_t result = client.SetProperty(words.key, words.value, words.global);
    printSuccess(options, result);
    printCause(result, client);
    return result;
}

int PropertyGetCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                        const CommonRuntimeOptions& options) {
    PropertyWords words;
    if (!readWords("qv1 property get", "property_to_get", false, args, words)) {
        return 1;
    }
    ZTL::TesselClient client;
    std::string value;
    const int32_t result = client.GetProperty(words.key, value, words.global);
    if (options.json) {
        picojson::object object;
        object["key"] = picojson::value(words.key);
        object["success"] = picojson::value(result == 0);
        // A failed request gives an empty value, so a reader tells an unset key from an empty
        // property by "success".
        object["value"] = picojson::value(result == 0 ? value : std::string());
        options.out() << picojson::value(object).serialize(true) << std::endl;
    } else if (result != 0) {
        // This text covers every failed request; printCause below adds the reason when the status
        // is not 404.
        options.out() << "value for key: '" << words.key << "' has not been set" << std::endl;
    } else {
        options.out() << value << std::endl;
    }
    printCause(result, client);
    return result;
}

int PropertyRemoveCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                           const CommonRuntimeOptions& options) {
    PropertyWords words;
    if (!readWords("qv1 property remove", "property_to_get", false, args, words)) {
        return 1;
    }
    ZTL::TesselClient client;
    const int32_t result = client.RemoveProperty(words.key, words.global);
    printSuccess(options, result);
    printCause(result, client);
    return result;
}

}  // namespace qv1
