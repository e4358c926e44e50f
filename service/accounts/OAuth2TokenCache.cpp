/*
 * Holds one token entry per machine user in a map guarded by one mutex. Tokens are masked on the
 * way in by makeEntry and unmasked on the way out by reveal. An entry stored during a sign-in is
 * owned through that sign-in's access token, its seed; once the account has a database row,
 * adoptRow moves the ownership to the row id. ownedEntry and signInEntry take no lock themselves,
 * so their callers must hold it for as long as they use the result.
 */
#include "service/accounts/OAuth2TokenCache.h"

#include "model/DateTime.h"
#include "model/UserAccount.h"

namespace ZTL {

namespace {

std::string plain(ZT::MaskedString& masked) {
    const char* text = masked.c_str();
    std::string copy = text != nullptr ? std::string(text, masked.size()) : std::string();
    // Wiping comes after the copy, because the pointer refers to the text being wiped. It also
    // changes the masked string, which is why reveal needs a non-const entry.
    masked.wipePlain();
    return copy;
}

ZT::MaskedString mask(const std::string& text) {
    return ZT::MaskedString(text.c_str(), text.size(), true);
}

}  // namespace

OAuth2TokenCache& OAuth2TokenCache::getInstance() {
    static OAuth2TokenCache* cache = new OAuth2TokenCache();  // lives with the process
    return *cache;
}

OAuth2TokenCache::Entry OAuth2TokenCache::makeEntry(const ZT::OAuth2Credentials& credentials) {
    Entry entry;
    entry.accessToken = mask(credentials.access_token);
    entry.refreshToken = mask(credentials.refresh_token);
    entry.idToken = credentials.id_token;
    entry.tokenType = credentials.token_type;
    entry.expiresIn = credentials.expires_in;
    entry.expiry = credentials.expiry;
    // No owner yet: storeFor fills in a row id or a seed afterwards. An entry left like this has
    // neither, so owns refuses it to every account.
    entry.ownerRowId = Persistable::kNoDatabaseID;
    return entry;
}

ZT::OAuth2Credentials OAuth2TokenCache::reveal(Entry& entry) {
    ZT::OAuth2Credentials credentials;
    credentials.access_token = plain(entry.accessToken);
    credentials.refresh_token = plain(entry.refreshToken);
    credentials.id_token = entry.idToken;
    credentials.token_type = entry.tokenType;
    credentials.expires_in = entry.expiresIn;
    credentials.expiry = entry.expiry;
    return credentials;
}

bool OAuth2TokenCache::owns(Entry& entry, const UserAccount& account) {
    // With a row, only the row id counts. Without one, the entry must be rowless too and its seed
    // must equal the account's current access token; the checks for empty values keep two accounts
    // without a token from matching.
    if (account.HasDatabaseID()) {
        return entry.ownerRowId == account.GetDatabaseID();
    }
    return entry.ownerRowId == Persistable::kNoDatabaseID && !account.serverToken.empty() &&
           !entry.ownerSeed.empty() && entry.ownerSeed.equals(account.serverToken.c_str());
}

bool OAuth2TokenCache::find(const std::string& machineUser, ZT::OAuth2Credentials& out) {
    if (machineUser.empty()) {
        return false;
    }
    ZT::ScopedLock lock(_mutex);
    auto found = _entries.find(machineUser);
    if (found == _entries.end()) {
        return false;
    }
    out = reveal(found->second);
    return true;
}

OAuth2TokenCache::Entries::iterator OAuth2TokenCache::ownedEntry(const UserAccount& account) {
    auto found = _entries.find(account.machineUser);
    return found != _entries.end() && owns(found->second, account) ? found : _entries.end();
}

bool OAuth2TokenCache::findFor(const UserAccount& account, ZT::OAuth2Credentials& out) {
    ZT::ScopedLock lock(_mutex);
    auto found = ownedEntry(account);
    if (found == _entries.end()) {
        return false;
    }
    out = reveal(found->second);
    return true;
}

void OAuth2TokenCache::store(const std::string& machineUser,
                             const ZT::OAuth2Credentials& credentials) {
    if (machineUser.empty()) {
        return;
    }
    Entry entry = makeEntry(credentials);
    ZT::ScopedLock lock(_mutex);
    _entries[machineUser] = entry;
}

void OAuth2TokenCache::storeFor(const UserAccount& account,
                                const ZT::OAuth2Credentials& credentials) {
    if (account.machineUser.empty()) {
        return;
    }
    Entry entry = makeEntry(credentials);
    if (account.HasDatabaseID()) {
        entry.ownerRowId = account.GetDatabaseID();
    } else {
        // The seed is the account's own token, not the one in the credentials. When the two
        // differ, the entry holds the new tokens but is still found by an account that carries the
        // old one, which takeNewerTokens relies on.
        entry.ownerSeed = mask(account.serverToken);
    }
    ZT::ScopedLock lock(_mutex);
    _entries[account.machineUser] = entry;
}

void OAuth2TokenCache::remove(const std::string& machineUser) {
    if (machineUser.empty()) {
        return;
    }
    ZT::ScopedLock lock(_mutex);
    _entries.erase(machineUser);
}

bool OAuth2TokenCache::removeFor(const UserAccount& account) {
    ZT::ScopedLock lock(_mutex);
    auto found = ownedEntry(account);
    if (found == _entries.end()) {
        return false;
    }
    _entries.erase(found);
    return true;
}

OAuth2TokenCache::Entry* OAuth2TokenCache::signInEntry(const UserAccount& account) {
    UserAccount signIn(account);
    // Clearing the row id on a copy makes owns compare by seed, even for an account that has just
    // got its row.
    signIn.SetDatabaseID(Persistable::kNoDatabaseID);
    auto found = ownedEntry(signIn);
    return found != _entries.end() ? &found->second : nullptr;
}

bool OAuth2TokenCache::takeNewerTokens(UserAccount& account) {
    ZT::ScopedLock lock(_mutex);
    Entry* entry = signInEntry(account);
    int64_t ownExpiry = 0;
    // An own expiry of 100 against 200 in the entry leads to a copy; 200 against 200 does not.
    // When the account's expiry cannot be read, the cached tokens are taken whatever theirs is.
    if (entry == nullptr ||
        (DateTime::TryISO8601StringToEpochTime(account.serverTokenExpiration, ownExpiry) &&
         entry->expiry <= ownExpiry)) {
        return false;
    }
    const ZT::OAuth2Credentials newer = reveal(*entry);
    // After this the account carries the new token and may no longer match the entry's seed, so
    // adoptRow has to be given an account that still has the sign-in's token.
    account.serverToken = newer.access_token;
    account.refreshToken = newer.refresh_token;
    account.serverTokenExpiration = DateTime(newer.expiry).GetISO8601String();
    return true;
}

bool OAuth2TokenCache::adoptRow(const UserAccount& signedIn, uint64_t rowId) {
    ZT::ScopedLock lock(_mutex);
    Entry* entry = signInEntry(signedIn);
    if (entry == nullptr) {
        return false;
    }
    // From here on the entry answers to the row id alone; a rowless copy of the account no longer
    // finds it, even with the right token.
    entry->ownerRowId = rowId;
    entry->ownerSeed = ZT::MaskedString();
    return true;
}

}  // namespace ZTL
