#pragma once

// The resource "locale": the locale name of the served strings, and under "strings" the
// combined table as nested JSON objects.

#include <list>
#include <memory>

#include "foundation/LocaleStrings.h"
#include "foundation/Mutex.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {
namespace Locale {

class LocaleResource : public ServerResourceHandlerBase {
  public:
    static constexpr int16_t kNotFound = 404;

    LocaleResource() = default;
    explicit LocaleResource(const RefPtr<Strings>& strings);

    void setStrings(const std::list<RefPtr<Strings>>& tables);
    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return "locale"; }

  private:
    Mutex _stringsMutex;  // a GET never reads the handle while setStrings replaces it
    RefPtr<Strings> _strings;
};

}  // namespace Locale
}  // namespace ZT
