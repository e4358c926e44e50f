#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PackageManifest;
enum class PackageRegistryStream : int32_t;

// Product class of a package.
enum _zt_pkg_class : int32_t {
    kPkgClassNone = 0,
    kPkgClassProducts = 1,
    kPkgClassSuites = 2,
    kPkgClassLibraries = 3,
    kPkgClassPresets = 4,
    kPkgClassDocs = 5,
    kPkgClassTutorials = 6,
    kPkgClassOther = 7,
};

// Parameters of a manifest query.
struct PackageQueryParams {
    std::string type;
    std::string version;
    std::string family;
    std::string platform;
    std::string product;
};

// The roots of the package service: the production server and the test server, whose beta
// services the QA stream uses. Process-wide; the service sets them from its configuration at
// start-up and tests point them at a loopback server. Read and replaced whole, from any thread.
struct PackageServiceRoots {
    static constexpr const char* kDefaultProductionRoot = "https://packages.veltro.com";
    static constexpr const char* kDefaultTestRoot = "https://packages-test.veltro.com";

    std::string productionRoot = kDefaultProductionRoot;
    std::string testRoot = kDefaultTestRoot;

    static PackageServiceRoots get();
    // A root's trailing "/" is dropped, so paths join with exactly one.
    static void set(const PackageServiceRoots& roots);
};

// Throws std::runtime_error naming the field when the value is not a valid name field.
void VerifyFieldName(const std::string& value, const std::string& fieldName);

// Package names and their locations on the package servers. Every value placed in a URL is
// percent-encoded.
class PackageURI {
  public:
    static std::string GetProductClassString(_zt_pkg_class cls);
    static _zt_pkg_class GetProductClassType(const std::string& text);
    static std::string MakePkgName(const std::string& family, const std::string& target,
                                   _zt_pkg_class cls, const std::string& org);
    static std::string MakePkgNameExtended(const std::string& family, const std::string& target,
                                           _zt_pkg_class cls,
                                           const std::vector<std::string>& further,
                                           const std::string& org);
    static std::string MakePkgNameExtended(const std::string& family, const std::string& target,
                                           _zt_pkg_class cls, const std::string& org, int count,
                                           ...);
    static bool IsValidPkgName(const std::string& name);
    static bool GetURLToDownload(const PackageManifest& manifest, std::string& out,
                                 PackageRegistryStream stream);
    static bool GetQueryUrlForManifests(const PackageQueryParams& params, std::string& out,
                                        PackageRegistryStream stream);
    static bool GetPathToUpload(const PackageManifest& manifest, std::string& out,
                                PackageRegistryStream stream);
    static bool IsLumbra(const PackageManifest& manifest);
    static bool GetLumbraHackPathToUpload(const PackageManifest& manifest, std::string& out);
    static bool GetPathForHibernatedUpload(const PackageManifest& manifest, std::string& out,
                                           PackageRegistryStream stream, int64_t expiry);
    static void GetProductAndContentType(const std::string& identifier, std::string& product,
                                         std::string& contentType);
};
