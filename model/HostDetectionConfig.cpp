/*
 * Turns a JSON description of host applications into a list of objects that can be matched against
 * running processes. HostDetectionConfig checks the document's type, then builds one
 * HostApplicationProperties per array entry, which reads up to three platform parts through
 * readPlatformPart. An entry without an identifier or a usable part is dropped, while a platform
 * value of the wrong kind raises an exception that ends the whole read. Reading comes first:
 * isProcessRunning searches the process snapshot with the fields that initWithJsonObject stored.
 * DefaultHostDetectionConfiguration feeds the built-in table through the same path.
 */
#include "model/HostDetectionConfig.h"

#include <stdexcept>

#include "foundation/Processes.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

// Compared exactly when a configuration is read. The built-in table spells the same text out
// again, so both must change together or the default configuration's constructor throws.
const char* const kHostDetectionConfigurationType = "tarnby.config.tessel.host-detection";

namespace {

// The built-in table, as shipped (CR LF line ends). Its version sits under "configurationVersion",
// which the reader does not take, so the built-in configVersion stays empty.
const char* const kDefaultHostDetectionJson =
    "{\r\n"
    "  \"configurationType\": \"tarnby.config.tessel.host-detection\",\r\n"
    "  \"configurationVersion\": \"1.1\",\r\n"
    "  \"applications\": [\r\n"
    "    {\"applicationIdentifier\": \"adobe.products.cc.aftereffects\", \"displayName\": \"Adobe "
    "After Effects\",\r\n"
    "     \"macos\": {\"processName\": \"After Effects\"}, \"windows\": {\"processName\": "
    "\"AfterFX.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"adobe.products.cc.premierepro\", \"displayName\": \"Adobe "
    "Premiere Pro\",\r\n"
    "     \"macos\": {\"processPart\": \"Contents/MacOS/Adobe Premiere Pro\"}, \"windows\": "
    "{\"processName\": \"Adobe Premiere Pro.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"magix.products.video.vegas\", \"displayName\": \"Magix "
    "Vegas\",\r\n"
    "     \"windows\": {\"processName\": \"Sarnow.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"apple.products.video.motion\", \"displayName\": \"Apple "
    "Motion\",\r\n"
    "     \"macos\": {\"processName\": \"Motion\"}},\r\n"
    "    {\"applicationIdentifier\": \"apple.products.video.fcpx\", \"displayName\": \"Apple Final "
    "Cut Pro X\",\r\n"
    "     \"macos\": {\"processName\": \"Final Cut Pro\"}},\r\n"
    "    {\"applicationIdentifier\": \"avid.products.video.mediacomposer\", \"displayName\": "
    "\"Avid Media Composer\",\r\n"
    "     \"macos\": {\"processName\": \"AvidMediaComposer\"}, \"windows\": {\"processName\": "
    "\"AvidMediaComposer.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"fxhome.products.video.hitfilmpro\", \"displayName\": "
    "\"HitFilmPro\",\r\n"
    "     \"macos\": {\"processName\": \"HitFilmPro\"}, \"windows\": {\"processName\": "
    "\"HitFilmPro.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"blackmagic.products.davinci.resolve\", \"displayName\": "
    "\"BlackMagic DaVinci Resolve\",\r\n"
    "     \"macos\": {\"processName\": \"Resolve\"}, \"windows\": {\"processName\": "
    "\"Resolve.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"grassvalley.products.video.edius\", \"displayName\": "
    "\"Grass Valley Edius\",\r\n"
    "     \"windows\": {\"processName\": \"Edius.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"tarnby.products.tessel.service\", \"displayName\": \"Tarnby "
    "Service\",\r\n"
    "     \"macos\": {\"processName\": \"Tarnby Service\"}, \"windows\": {\"processName\": "
    "\"Tarnby Service.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"tarnby.products.tessel.app-manager\", \"displayName\": "
    "\"Tarnby Application Manager\",\r\n"
    "     \"macos\": {\"processName\": \"Tarnby Application Manager\"}, \"windows\": "
    "{\"processName\": \"Tarnby Application Manager.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"tarnby.products.vantor.sarnow\", \"displayName\": \"Tarnby "
    "Sarnow\",\r\n"
    "     \"macos\": {\"processName\": \"Sarnow\"}, \"windows\": {\"processName\": "
    "\"Sarnow.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"tarnby.products.vantor.dyadix\", \"displayName\": \"Tarnby "
    "Dyadix\",\r\n"
    "     \"macos\": {\"processName\": \"Dyadix\"}, \"windows\": {\"processName\": "
    "\"Dyadix.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"tarnby.products.vantor.dyadix\", \"displayName\": \"Tarnby "
    "Dyadix\",\r\n"
    "     \"macos\": {\"processName\": \"Dyadix\"}, \"windows\": {\"processName\": "
    "\"Dyadix.exe\"}},\r\n"
    "    {\"applicationIdentifier\": \"tarnby.products.vexa.sculpt\", \"displayName\": "
    "\"Vexa\",\r\n"
    "     \"macos\": {\"processName\": \"Vexa\"}, \"windows\": {\"processName\": \"Vexa.exe\"}}\r\n"
    "  ]\r\n"
    "}\r\n";

// Reads the platform object under the key, when there is one, into a new part of that kind.
// A value that is not an object throws json::Exception "Bad cast".
template <typename Part>
void readPlatformPart(const json::Object& object, const char* key, RefPtr<Part>& handle) {
    const json::Object::const_iterator it = object.Find(key);
    if (it == object.End()) {
        return;
    }
    const json::Object& value = it->element;
    // Filled apart from the handle, which is replaced only when the part proves usable:
    // {"processName": ""} leaves the handle as it was.
    RefPtr<Part> part(new Part);
    if (part->initWithJsonObject(value)) {
        handle = part;
    }
}

}  // namespace

bool HostApplicationPlatformPropsCommon::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String>("processName", _processName, object);
    GetJsonType<json::String>("processPart", _processPart, object);
    // Judged by the stored text and not by whether the keys were found, so a key holding an empty
    // string counts as nothing.
    return !_processName.empty() || !_processPart.empty();
}

bool HostApplicationPlatformPropsCommon::isProcessRunning(const Processes& processes,
                                                          std::vector<ProcessInfo>& found) const {
    found.clear();
    std::vector<ProcessInfo> matches;
    // An empty field means that no such criterion was given, so its search is skipped; every path
    // contains the empty text. With only processName set to "Resolve", the name search alone
    // decides.
    if (!_processName.empty() && processes.GetProcessesWithName(_processName, matches)) {
        found.insert(found.end(), matches.begin(), matches.end());
    }
    if (!_processPart.empty() && processes.GetProcessesWithPathSubstring(_processPart, matches)) {
        found.insert(found.end(), matches.begin(), matches.end());
    }
    return !found.empty();
}

bool HostApplicationPropertiesMacos::initWithJsonObject(const json::Object& object) {
    // The common fields decide first: an object holding nothing but "bundleIdentifier" is refused
    // before that key is read.
    if (!HostApplicationPlatformPropsCommon::initWithJsonObject(object)) {
        return false;
    }
    GetJsonType<json::String>("bundleIdentifier", _bundleIdentifier, object);
    return true;
}

bool HostApplicationProperties::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String>("displayName", _displayName, object);
    if (!GetJsonType<json::String>("applicationIdentifier", _applicationIdentifier, object) ||
        _applicationIdentifier.empty()) {
        return false;
    }
    // An exception from a wrongly typed value passes through here to the caller;
    // HostDetectionConfig catches it around its loop.
    readPlatformPart(object, "macos", _macos);
    readPlatformPart(object, "windows", _windows);
    readPlatformPart(object, "linux", _linux);
    // One usable part for any platform is enough, not necessarily the running one, so an entry
    // with only a "windows" part is kept here too.
    return _macos || _windows || _linux;
}

RefPtr<HostApplicationPlatformPropsCommon> HostApplicationProperties::getPlatformProps() const {
    // Empty for an application that was accepted on its "macos" or "windows" part alone, so
    // callers must test the handle before using it.
    return _linux;
}

bool HostDetectionConfig::initWithJsonObject(const json::Object& object) {
    if (!GetJsonType<json::String>("configurationType", _configurationType, object) ||
        _configurationType != kHostDetectionConfigurationType) {
        return false;
    }
    GetJsonType<json::String>("configVersion", _configVersion, object);
    const json::Object::const_iterator applications = object.Find("applications");
    if (applications == object.End()) {
        return false;
    }
    const json::Array* list = ZT::json_lookup::elementAs<json::Array>(applications->element);
    if (!list) {
        return false;
    }
    try {
        for (const json::UnknownElement& element : *list) {
            const json::Object* entry = ZT::json_lookup::elementAs<json::Object>(element);
            RefPtr<HostApplicationProperties> application(new HostApplicationProperties);
            // An array element that is not an object is read as an empty one, which has no
            // identifier and is therefore skipped like other unusable entries, without failing the
            // read.
            if (application->initWithJsonObject(entry ? *entry : json::Object())) {
                // Identifiers are not compared, so the two "tarnby.products.vantor.dyadix" entries
                // of the built-in table give two list items.
                _applications.push_back(application);
            }
        }
    } catch (const std::exception&) {
        // Entries appended before the exception stay in the list: if the third of five throws, the
        // first two remain if usable, and the last two are never reached.
        return false;
    }
    return true;
}

DefaultHostDetectionConfiguration::DefaultHostDetectionConfiguration() {
    // A virtual call made from here reaches HostDetectionConfig::initWithJsonObject, as this class
    // does not override it.
    if (!initWithJson(kDefaultHostDetectionJson)) {
        throw std::runtime_error("Invalid default host detection json");
    }
}

}  // namespace ZT
