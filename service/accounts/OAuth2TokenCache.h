#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/MaskedString.h"
#include "foundation/Mutex.h"
#include "model/OAuth2Credentials.h"

namespace ZTL {

class UserAccount;

// The token sets of the signed-in machine users, in memory only, the tokens masked. An entry
// remembers the account it belongs to: the account's row id, or, before the account has a row
// (during its sign-in), the access token it was signed in with. The owner-aware calls use an
// entry only for its own account, so that tokens never pass from one account of a machine user
// to the next one. An empty machine user is never stored, found or removed.
class OAuth2TokenCache {
  public:
    static OAuth2TokenCache& getInstance();

    // Any entry of the machine user; false when there is none.
    bool find(const std::string& machineUser, ZT::OAuth2Credentials& out);
    // The entry of the machine user when it belongs to the account.
    bool findFor(const UserAccount& account, ZT::OAuth2Credentials& out);
    // Inserts or replaces the machine user's entry; without an owner it is found only by find.
    void store(const std::string& machineUser, const ZT::OAuth2Credentials& credentials);
    // The same, owned by the account (keyed by its machine user).
    void storeFor(const UserAccount& account, const ZT::OAuth2Credentials& credentials);
    void remove(const std::string& machineUser);
    // Removes the account's machine-user entry only when it belongs to the account.
    bool removeFor(const UserAccount& account);

    // The account is about to be stored (it has no row yet, or it has just got one): when the
    // cache holds tokens of its sign-in that are newer than its own, they are copied into it.
    // True when something was copied.
    bool takeNewerTokens(UserAccount& account);
    // The stored account's entry from its sign-in now belongs to its row; false when the
    // machine user's entry is not from that sign-in.
    bool adoptRow(const UserAccount& signedIn, uint64_t rowId);

  private:
    struct Entry {
        ZT::MaskedString accessToken;
        ZT::MaskedString refreshToken;
        std::string idToken;
        std::string tokenType;
        int64_t expiresIn = 0;
        int64_t expiry = 0;
        uint64_t ownerRowId;
        ZT::MaskedString ownerSeed;  // the sign-in's access token, while there is no row
    };

    using Entries = std::map<std::string, Entry>;

    OAuth2TokenCache() = default;
    static Entry makeEntry(const ZT::OAuth2Credentials& credentials);
    static ZT::OAuth2Credentials reveal(Entry& entry);
    static bool owns(Entry& entry, const UserAccount& account);
    // The machine user's entry when it belongs to the account, else end(); under _mutex. An
    // empty machine user has none.
    Entries::iterator ownedEntry(const UserAccount& account);
    // The machine user's entry when it holds the tokens of the account's sign-in; under _mutex.
    Entry* signInEntry(const UserAccount& account);

    ZT::Mutex _mutex{true};
    Entries _entries;
};

}  // namespace ZTL
