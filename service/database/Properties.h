#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

namespace ZTL {

class Database;

// Text values by text key in "ZTL_Properties", one row per key. The direct forms use the
// connection on the caller's thread (the database strand); the promise forms post a database
// job and settle on it. A database error is a std::runtime_error "db err: [<code>]: <text>" in
// the direct forms and a rejection with that text in the promise forms.
//
// Each key remembers the uid that created it ("ZTL_PropertyOwners"; a key without an owner row,
// as every key stored before owners were kept, is root's).
// The forms that take a PropertyWriter change or remove a key only for its owner or for a
// writer that may change any key; the check and the change run in one database job.
class Properties {
  public:
    static constexpr const char* kKeyNotFound = "key not found";
    static constexpr const char* kNotOwner = "the property belongs to another user";
    static constexpr const char* kTooManyKeys = "too many properties stored by this user";
    // The owner of keys stored without one.
    static constexpr int64_t kDefaultOwner = 0;

    // Who asks for a change: the uid a key it creates is stored under, whether it may change
    // keys that other uids own, and how many keys it may own (0: no bound).
    struct PropertyWriter {
        int64_t uid = kDefaultOwner;
        bool mayChangeAny = false;
        size_t maxOwnedKeys = 0;
    };

    // The shared product database.
    Properties();
    explicit Properties(Database& database) : _database(&database) {}
    virtual ~Properties() = default;

    // False, with the text emptied, when the key is not stored.
    bool getValue(const std::string& key, std::string& value);
    // Inserts the key or replaces its value.
    void setValue(const std::string& key, const std::string& value);
    // Removing a key that is not stored succeeds.
    void removeValue(const std::string& key);
    // False when the key is not stored.
    bool getOwner(const std::string& key, int64_t& owner);
    // The forms for a writer: a new key becomes the writer's (std::runtime_error kTooManyKeys
    // when it owns its bound of keys already); a stored key keeps its owner and changes only when
    // the writer owns it or may change any (else std::runtime_error kNotOwner).
    void setValue(const std::string& key, const std::string& value, const PropertyWriter& writer);
    void removeValue(const std::string& key, const PropertyWriter& writer);

    // Resolves with the value; rejects with "key not found".
    RefPtr<ZT::Promise<std::string>> queryValue(const std::string& key);
    // Resolve with the key.
    RefPtr<ZT::Promise<std::string>> setValueForKey(const std::string& key,
                                                    const std::string& value);
    RefPtr<ZT::Promise<std::string>> removeValueForKey(const std::string& key);
    // The same for a writer; a refusal rejects with kNotOwner or kTooManyKeys.
    RefPtr<ZT::Promise<std::string>> setValueForKey(const std::string& key,
                                                    const std::string& value,
                                                    const PropertyWriter& writer);
    RefPtr<ZT::Promise<std::string>> removeValueForKey(const std::string& key,
                                                       const PropertyWriter& writer);

    // Throws the "db err" error for a code other than 0 and 101.
    static void checkResult(int code);

  private:
    size_t countOwnedKeys(int64_t uid);

    Database* _database;
};

}  // namespace ZTL
