#pragma once

// The application's localisation: the string table of the language the user chose.

#include <list>
#include <string>

#include "foundation/AppStrings.h"
#include "foundation/LocaleStrings.h"
#include "foundation/RefPtr.h"

namespace ZT {

class QVALocalization {
  public:
    static constexpr const char* kTableName = "qva";

    // An empty language means the operating system's.
    QVALocalization(const RefPtr<AppStrings>& strings, const std::string& language);
    virtual ~QVALocalization() = default;

    // True when a table was found for the language (or a fallback of it).
    bool loadStringTable(const std::string& language);
    std::list<RefPtr<Locale::Strings>> getStringTableAsAList() const;
    RefPtr<Locale::Strings> getStrings() const { return _strings; }

  private:
    RefPtr<Locale::Strings> _strings;
    std::string _appName;
};

}  // namespace ZT
