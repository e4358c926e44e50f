#pragma once

#include <string>

namespace ZT {

// The process-wide settings of the sign-in flows; tests point the legacy store at a stand-in.
// Read and replaced whole, so any thread may take a copy.
struct AccountsSettings {
    // The service name stored with a password-grant sign-in: a domain of the maker containing
    // "veltro", so the account counts as an identity-service account.
    static constexpr const char* kDefaultPasswordGrantServiceName = "www.veltro.tarnby.invalid";
    // The legacy account store's API ("/account/login" follows) and the former maker's domain.
    static constexpr const char* kDefaultLegacyStoreUrl =
        "https://store.tarnby.invalid/store/api/v2";
    static constexpr const char* kDefaultLegacyBetaStoreUrl =
        "https://beta.store.tarnby.invalid/store/api/v2";
    static constexpr const char* kDefaultLegacyDomain = "tarnby.invalid";

    std::string passwordGrantServiceName = kDefaultPasswordGrantServiceName;
    std::string legacyStoreUrl = kDefaultLegacyStoreUrl;
    std::string legacyBetaStoreUrl = kDefaultLegacyBetaStoreUrl;
    std::string legacyDomain = kDefaultLegacyDomain;

    static AccountsSettings get();
    static void set(const AccountsSettings& settings);
};

}  // namespace ZT
