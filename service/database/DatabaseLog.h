#pragma once

#include <string>

#include <log4cpp/Category.hh>

namespace ZTL {

// The log category of the database layer.
inline log4cpp::Category& databaseLog() {
    return log4cpp::Category::getInstance("ztl");
}

// A DEBUG line, built only when DEBUG is on.
inline void logDatabaseDebug(const std::string& line) {
    log4cpp::Category& log = databaseLog();
    if (log.isDebugEnabled()) {
        log.debug(line);
    }
}

}  // namespace ZTL
