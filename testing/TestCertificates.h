#pragma once

#include <string>

namespace ZT {
namespace test {

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made afresh at
// test time (P-256 keys, valid for a day) and written as PEM files into a folder. No private key
// ever lives in the repository.
struct TestCertificates {
    std::string caFile;                // the authority's certificate: what a client trusts
    std::string certificateChainFile;  // the server's certificate followed by the authority's
    std::string privateKeyFile;        // the server's key, readable by the owner only

    // Throws std::runtime_error when a step fails.
    static TestCertificates Create(const std::string& folder);
};

}  // namespace test
}  // namespace ZT
