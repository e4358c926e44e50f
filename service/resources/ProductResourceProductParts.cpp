// The parts that read and register stored products: "list", "files" and "add_or_update".
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/Writer.h"
#include "messaging/ServerRequest.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/TesselProductData.h"
#include "service/host/RequestPeer.h"
#include "service/resources/ProductRequestJob.h"
#include "service/resources/ProductRequestReaders.h"
#include "service/resources/ProductResource.h"

namespace ZT {
namespace {

constexpr const char* kSuiteMissing = "err.prod.suite-missing";

// {"request-handled": "list", "products": [...]}, each product with every key that has a value
// (detail) or its identity, name and type. Written straight to text: building a thousand
// products as objects first cost more than the rest of the request.
class ProductListReply : public Serializable {
  public:
    ProductListReply(const std::vector<TesselProductData>& products, bool detail)
        : _products(products), _detail(detail) {}

    bool serializeToJson(std::ostream& out) const override {
        std::string text;
        text.reserve(_products.size() * kTextPerProduct);
        json::StreamWriter writer(text);
        writer.BeginObject();
        writer.Name("request-handled");
        writer.String("list");
        writer.Name("products");
        writer.BeginArray();
        for (const TesselProductData& product : _products) {
            writer.BeginObject();
            if (_detail) {
                product.data.ForEachValue([&writer](const std::string& key, const std::string& value) {
                    writer.Name(key);
                    writer.String(value);
                });
            } else {
                writeSummary(product.data, writer);
            }
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
        out << text;
        out.flush();
        return true;
    }

  private:
    static constexpr size_t kTextPerProduct = 768;

    static void writeSummary(const ZTL::ProductData& data, json::StreamWriter& writer) {
        writer.Name("identifier");
        writer.String(data.GetValue(ZTL::kProductIdentifierKey));
        writer.Name("version");
        writer.String(data.GetValue(ZTL::kProductVersionKey));
        writer.Name("display_name");
        writer.String(data.GetValue(ZTL::kProductDisplayNameKey));
        writer.Name("product_type");
        writer.Number(data.GetProductType());
    }

    const std::vector<TesselProductData>& _products;
    const bool _detail;
};

}  // namespace

ProductResource::Part ProductResource::_configureGetAllProducts() {
    return makePart("list", [this](const RefPtr<ServerRequest>& request) -> int16_t {
        ProductListOptions options;
        try {
            options = ReadProductListOptions(*request);
        } catch (...) {
            return kBadRequest;
        }
        SubmitProductRequestJob(request, [request, options]() {
            std::vector<TesselProductData> products;
            ProductController::getInstance().loadAllProducts(products, options.installedOnly);
            const RefPtr<MessageWriter> writer = request->getMessageWriter();
            if (!writer) {
                return;
            }
            writer->addToMessage(ProductListReply(products, options.detail));
        }, _log);
        return 0;
    });
}

ProductResource::Part ProductResource::_configureFilesQuery() {
    return makePart("files", [this](const RefPtr<ServerRequest>& request) -> int16_t {
        TesselProductData product;
        if (!ReadOptionalProduct(*request, product)) {
            return kBadRequest;
        }
        SubmitProductRequestJob(request, [this, request, product]() {
            std::vector<std::string> paths;
            TesselProductData found;
            try {
                found = ProductController::getInstance().getProductFiles(product, paths);
            } catch (const ProductException& error) {
                logError(request, std::string("get product files failed:\n") + error.toJson());
                AnswerProductException(request, kBadRequest, error);
                return;
            }
            const RefPtr<MessageWriter> writer = request->getMessageWriter();
            if (!writer) {
                return;
            }
            json::Array files;
            for (const std::string& path : paths) {
                files.Insert(json::String(path));
            }
            SerializableJsonObject reply;
            reply.string("identifier", found.data.GetValue(ZTL::kProductIdentifierKey))
                .string("version", found.data.GetValue(ZTL::kProductVersionKey))
                .array("files", files);
            writer->addToMessage(reply);
        }, _log);
        return 0;
    });
}

ProductResource::Part ProductResource::_configureAddOrUpdateProduct() {
    return makePart("add_or_update", [this](const RefPtr<ServerRequest>& request) -> int16_t {
        if (!RequestPeer(*request).isPrivileged()) {
            AnswerStatus(request, kForbidden, kRegistrationNotPermitted);
            return kForbidden;
        }
        TesselProductData product;
        std::vector<std::string> paths;
        try {
            json::Object body;
            // No body: the controller refuses the product without a type (400).
            if (request->getJsonContent(body)) {
                ReadProductFromBody(body, product);
                paths = ReadInstalledFilePaths(body);
            }
        } catch (...) {
            return kBadRequest;
        }
        for (const std::string& path : paths) {
            if (!IsAcceptableInstalledFilePath(path)) {
                logError(request, "Refusing installed file path '" + path + "'");
                return kBadRequest;
            }
        }
        SubmitProductRequestJob(request, [this, request, product, paths]() {
            try {
                ProductController::getInstance().addOrUpdateProduct(product, paths);
            } catch (const ProductException& error) {
                logError(request, std::string("add/update product failed:\n") + error.toJson());
                const bool missing =
                    error.key() == ProductException::kProductMissing || error.key() == kSuiteMissing;
                AnswerProductException(request, missing ? kNotFound : kBadRequest, error);
            } catch (...) {
                // Registration keeps its 400 without a body for every other failure.
                logError(request, "unknown exception");
                if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
                    writer->setError(kBadRequest);
                }
            }
        }, _log);
        return 0;
    });
}

}  // namespace ZT
