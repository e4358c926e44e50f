// The parts that read and register stored products: "list", "files" and "add_or_update".
#include <atomic>
#include <exception>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/Writer.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "service/catalogue/ListedProduct.h"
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
constexpr const char* kJsonMimeType = "application/json";
// Room beyond the last list's size, for a product or two more.
constexpr size_t kListReplySlack = 4096;

// {"request-handled": "list", "products": [...]}, each product with every key that has a value
// (detail) or its identity, name and type. Written straight from the stored rows as the listing
// visits them: building a thousand records, then objects, first cost many times the rest of the
// request. The controller keeps the text while nothing it was made from changed.
std::string productListReply(bool installedOnly, bool detail) {
    const auto write = [detail](const ProductController::ListingLister& list) {
        // Lists change little between requests: room for the last one's text spares the copies
        // (and the fresh pages) of growing a large text step by step.
        static std::atomic<size_t> lastSize{0};
        std::string text;
        text.reserve(lastSize.load(std::memory_order_relaxed) + kListReplySlack);
        json::StreamWriter writer(text);
        writer.BeginObject();
        writer.Name("request-handled");
        writer.String("list");
        writer.Name("products");
        writer.BeginArray();
        const auto member = [&writer](const std::string& key, const std::string& value) {
            writer.Name(key);
            writer.String(value);
        };
        list([&](const ListedProduct& product) {
            writer.BeginObject();
            if (detail) {
                product.forEachValue(member);
            } else {
                writer.Name(ZTL::kProductIdentifierKey);
                writer.String(product.identifier());
                writer.Name(ZTL::kProductVersionKey);
                writer.String(product.version());
                writer.Name(ZTL::kProductDisplayNameKey);
                writer.String(product.displayName());
                writer.Name(ZTL::kProductTypeKey);
                writer.Number(product.productType());
            }
            writer.EndObject();
        });
        writer.EndArray();
        writer.EndObject();
        lastSize.store(text.size(), std::memory_order_relaxed);
        return text;
    };
    return ProductController::getInstance().listingText(installedOnly, detail ? 1 : 0, write);
}

}  // namespace

ProductResource::Part ProductResource::_configureGetAllProducts() {
    using ServicePaths::Tessel::Products::kList;
    return makePart(kList, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        ProductListOptions options;
        try {
            options = ReadProductListOptions(*request);
        } catch (...) {
            return kBadRequest;
        }
        SubmitProductRequestJob(
            request,
            [request, options]() {
                std::string reply = productListReply(options.installedOnly, options.detail);
                const RefPtr<MessageWriter> writer = request->getMessageWriter();
                if (!writer) {
                    return;
                }
                writer->setMimeType(kJsonMimeType);
                writer->addToMessage(std::move(reply));  // sent as it is, never copied
            },
            _log);
        return 0;
    });
}

ProductResource::Part ProductResource::_configureFilesQuery() {
    using ServicePaths::Tessel::Products::kFiles;
    return makePart(kFiles, [this](const RefPtr<ServerRequest>& request) -> int16_t {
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
    using ServicePaths::Tessel::Products::kAddOrUpdate;
    return makePart(kAddOrUpdate, [this](const RefPtr<ServerRequest>& request) -> int16_t {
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
