#pragma once

#include <memory>
#include <string>

namespace ZT {

// What the page's error report needs of the support package builder, which lives with the
// application services above the resources. The application registers a factory at start;
// tests register a fake.
class SupportPackageBuilder {
  public:
    using Factory = std::unique_ptr<SupportPackageBuilder> (*)();

    virtual ~SupportPackageBuilder();

    virtual void setMessage(const std::string& message) = 0;
    virtual void setEmail(const std::string& email) = 0;
    // Builds the zip and answers its full path; throws a standard exception on failure.
    virtual std::string buildSupportPackage() = 0;

    // A builder from the registered factory; null when none is registered.
    static std::unique_ptr<SupportPackageBuilder> create();
    // Null unregisters.
    static void setFactory(Factory factory);
};

}  // namespace ZT
