/*
 * Supplies the support package factory with builders that pass the message and email on to an
 * uploader and let it build the package. RegisterErrorReportBuilder must run before a builder is
 * requested through that factory.
 */
#include "app/services/ErrorReportBuilder.h"

#include <memory>
#include <string>

#include "app/resources/SupportPackageBuilder.h"
#include "app/services/SupportPackageUploader.h"

namespace ZT {

namespace {

class UploaderBuilder : public SupportPackageBuilder {
  public:
    void setMessage(const std::string& message) override { _uploader.setMessage(message); }
    void setEmail(const std::string& email) override { _uploader.setEmail(email); }
    std::string buildSupportPackage() override { return _uploader.buildSupportPackage(); }

  private:
    // Held by value, so each builder has its own message and email.
    SupportPackageUploader _uploader;
};

std::unique_ptr<SupportPackageBuilder> makeUploaderBuilder() {
    return std::make_unique<UploaderBuilder>();
}

}  // namespace

void RegisterErrorReportBuilder() {
    SupportPackageBuilder::setFactory(&makeUploaderBuilder);
}

}  // namespace ZT
