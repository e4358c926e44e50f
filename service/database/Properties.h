#pragma once

#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

namespace ZTL {

class Database;

// Text values by text key in "ZTL_Properties", one row per key. The direct forms use the
// connection on the caller's thread (the database strand); the promise forms post a database
// job and settle on it. A database error is a std::runtime_error "db err: [<code>]: <text>" in
// the direct forms and a rejection with that text in the promise forms.
class Properties {
  public:
    static constexpr const char* kKeyNotFound = "key not found";

    // The shared product database.
    Properties();
    explicit Properties(Database& database) : database_(&database) {}
    virtual ~Properties() = default;

    // False, with the text emptied, when the key is not stored.
    bool getValue(const std::string& key, std::string& value);
    // Inserts the key or replaces its value.
    void setValue(const std::string& key, const std::string& value);
    // Removing a key that is not stored succeeds.
    void removeValue(const std::string& key);

    // Resolves with the value; rejects with "key not found".
    RefPtr<ZT::Promise<std::string>> queryValue(const std::string& key);
    // Resolve with the key.
    RefPtr<ZT::Promise<std::string>> setValueForKey(const std::string& key,
                                                    const std::string& value);
    RefPtr<ZT::Promise<std::string>> removeValueForKey(const std::string& key);

    // Throws the "db err" error for a code other than 0 and 101.
    static void checkResult(int code);

  private:
    Database* database_;
};

}  // namespace ZTL
