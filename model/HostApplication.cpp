/*
 * Converts a host application entry to and from its JSON object; hostKey takes no part in either
 * direction, so it does not survive a round trip.
 */
#include "model/HostApplication.h"

#include "foundation/json/GetJsonType.h"

bool HostApplication::populateJsonObject(json::Object& object) const {
    object["tag"] = json::String(tag);
    object["displayName"] = json::String(displayName);
    object["helpUrl"] = json::String(helpUrl);
    object["versionCriteria"] = json::String(versionCriteria.getQuery());
    return true;
}

bool HostApplication::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String, std::string>("tag", tag, object);
    GetJsonType<json::String, std::string>("displayName", displayName, object);
    GetJsonType<json::String, std::string>("helpUrl", helpUrl, object);
    std::string criteria;
    // Without a readable "versionCriteria" the entry falls back to the query "*"; the criteria
    // object is replaced either way, so no earlier one lingers.
    versionCriteria = ZT::VersionCriteria(
        GetJsonType<json::String, std::string>("versionCriteria", criteria, object) ? criteria
                                                                                    : "*");
    return true;
}
