/*
 * Serves the locale name of the current string table on GET, and the table itself through a child
 * handler named "strings". setStrings merges the given tables, swaps the shared handle and then
 * registers a child bound to that same merged table. The mutex guards only the handle, which
 * handleGetRequest reads from.
 */
#include "messaging/LocaleResource.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"

namespace ZT {
namespace Locale {

LocaleResource::LocaleResource(const RefPtr<Strings>& strings) {
    setStrings({strings});
}

void LocaleResource::setStrings(const std::list<RefPtr<Strings>>& tables) {
    // Merged before the lock is taken, so a concurrent GET waits only for the handle swap.
    const RefPtr<Strings> combined = combineTable(tables);
    {
        ScopedLock lock(_stringsMutex);
        _strings = combined;
    }
    // The part keeps its own handle of the table it serves.
    addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        "strings", [combined](const RefPtr<ServerRequest>& request) -> int16_t {
            if (!combined) {
                return kNotFound;
            }
            request->respond(Serializer(combined, true).toJson());
            return 0;
        })));
}

int16_t LocaleResource::handleGetRequest(const RefPtr<ServerRequest>& request) {
    // The default stands while no table is set. The name is copied under the lock, and the reply
    // is built after its release.
    std::string locale = OSLocale::kDefaultLocale;
    {
        ScopedLock lock(_stringsMutex);
        if (_strings) {
            locale = _strings->getLocale();
        }
    }
    rapidjson::Document document;
    document.SetObject();
    document.AddMember(
        "locale",
        rapidjson::Value(locale.c_str(), static_cast<rapidjson::SizeType>(locale.size()),
                         document.GetAllocator()),
        document.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    request->respond(std::string(buffer.GetString(), buffer.GetSize()));
    return 0;
}

}  // namespace Locale
}  // namespace ZT
