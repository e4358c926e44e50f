/*
 * Holds the string table for one language, loaded under the application's name at construction and
 * replaceable later through loadStringTable.
 */
#include "foundation/QVALocalization.h"

#include <stdexcept>

#include "foundation/AppStrings.h"

namespace ZT {

QVALocalization::QVALocalization(const RefPtr<AppStrings>& strings, const std::string& language) {
    if (!strings) {
        throw std::invalid_argument("QVALocalization needs the application strings");
    }
    _appName = strings->getAppName();
    // Needs _appName, so it must come after the assignment above.
    loadStringTable(language.empty() ? Locale::OSLocale::Get() : language);
}

bool QVALocalization::loadStringTable(const std::string& language) {
    RefPtr<Locale::Strings> strings(
        new Locale::Strings(Locale::StandardLoader(_appName, kTableName, language, false, "")));
    // Replaces the previous table even when the result is false.
    _strings = strings;
    return !strings->getLocale().empty();
}

std::list<RefPtr<Locale::Strings>> QVALocalization::getStringTableAsAList() const {
    return {_strings};
}

}  // namespace ZT
