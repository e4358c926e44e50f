/*
 * Answers GET for the product catalogue, either as a full list or for one identifier. The full
 * list comes from the product controller through a promise. A lookup by identifier runs as a
 * database job that filters the stored records by the query's version criteria and settles a
 * promise with the matches or a not-found error; handleResourceGetRequest writes such matches, and
 * handleResolutionTimeout answers when the lookup takes too long. Both kinds of list use the same
 * reply shape. Looking up a hidden network-render product also has a side effect: its stored
 * record is made visible and the change is broadcast.
 */
#include "service/resources/qvo/ProductResource.h"

#include <log4cpp/Category.hh>

#include <exception>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "model/QVErrorResponse.h"
#include "model/Version.h"
#include "model/VersionCriteria.h"
#include "service/catalogue/DatabaseJob.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductVisibility.h"
#include "service/catalogue/TesselProductData.h"
#include "service/database/Product.h"
#include "service/host/TesselEventStream.h"
#include "service/resources/ProductRequestReaders.h"

namespace Plenora {
namespace {

log4cpp::Category& productsLog() {
    return log4cpp::Category::getInstance("products");
}

SerializableJsonObject listReply(const std::vector<Product>& products) {
    // The count is taken from the serialized array, so it agrees with what the client receives:
    // two entries give a "count" of 2.
    const json::Array array = SerializeToJsonArray(products);
    SerializableJsonObject reply;
    reply.array("products", array).int64("count", static_cast<int64_t>(array.Size()));
    return reply;
}

// A hidden record of the network-render product is made visible; the change is announced once
// it is stored.
void revealNetworkRenderProduct(const ZTL::ProductData& data) {
    // The constant may stand anywhere in the identifier. Visibility 0 is the visible state, so
    // once the change is stored, later lookups return here and neither write nor broadcast again.
    if (data.GetValue(ZTL::kProductIdentifierKey).find(ProductResource::kNetworkRenderIdentifier) ==
            std::string::npos ||
        getProductVisibility(data) == 0) {
        return;
    }
    // The change goes into a separate record. The caller's data stays as it was read, so the
    // lookup that triggers the change still replies with the old visibility.
    ZTL::Product record;
    record.SetFromProductData(data);
    record.productVisibility = 0;
    ZT::ProductController::getInstance().updateProduct(record)->then(
        [](const ZTL::Product& written) {
            ZTL::Product copy(written);
            json::Object content;
            try {
                // The record's JSON text is parsed back into an object because the event stream is
                // given a JSON object, not text.
                json::Reader::Read(content, copy.GetJson());
            } catch (const std::exception& error) {
                productsLog().error(std::string("Error encoding json: ") + error.what());
            }
            ZT::TesselEventStream::getInstance().broadcast(
                ProductResource::kVisibilityChangedEvent, SerializableJsonObject(content));
        });
}

}  // namespace

ProductResource::ProductResource() = default;

ProductResource::~ProductResource() = default;

QVErrorResponse ProductResource::notFoundError(const std::string& identifier) {
    QVErrorResponse error(kErrorDomain, kNotFoundIdentifier, kNotFoundOverview);
    error.details = identifier;
    return error;
}

int16_t ProductResource::handleGetRequest(const RefPtr<ZT::ServerRequest>& request) {
    // Without a writer nobody can receive the list, so the catalogue is not read at all.
    if (!request->getMessageWriter()) {
        return 0;
    }
    ZT::ProductController::getInstance()
        .getAllProducts(false)
        ->then([request](const std::vector<ZT::TesselProductData>& records) {
            std::vector<Product> products;
            products.reserve(records.size());
            for (const ZT::TesselProductData& record : records) {
                products.emplace_back(record.data);
            }
            // The writer is fetched again when the records arrive, since it may have gone in the
            // meantime; the captured reference keeps the request itself alive.
            if (const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter()) {
                writer->addToMessage(listReply(products));
            }
        })
        ->failure([request](ZT::PromiseError error) {
            if (const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter()) {
                writer->addToMessage(error.message);
                writer->setError(kBadRequest);
            }
        });
    return 0;
}

// UPDATE, POST and DELETE on the resource itself are refused alike, without looking at the
// request.
int16_t ProductResource::handleUpdateRequest(const RefPtr<ZT::ServerRequest>&) {
    return kNotImplemented;
}

int16_t ProductResource::handlePostRequest(const RefPtr<ZT::ServerRequest>&) {
    return kNotImplemented;
}

int16_t ProductResource::handleDeleteRequest(const RefPtr<ZT::ServerRequest>&) {
    return kNotImplemented;
}

RefPtr<ProductResource::ResourcePromise> ProductResource::resolveResourceByIdentifier(
    const std::string& identifier, const RefPtr<ZT::ServerRequest>& request) {
    RefPtr<ResourcePromise> promise(new ResourcePromise());
    // The query is read before the job is submitted, so an exception from a malformed one reaches
    // the caller instead of being thrown inside the database job.
    ZT::IdentifierQuery query = ZT::ReadIdentifierQuery(request->getUrl());
    ZT::SubmitDatabaseJob(promise, [promise, identifier, query]() mutable {
        Products matched;
        std::vector<ZT::TesselProductData> records;
        // A lookup that returns false is treated like one without records: it can still end in a
        // synthesized product, otherwise in the not-found error.
        if (ZT::ProductController::getInstance().getProductsForIdentifier(identifier, records)) {
            for (const ZT::TesselProductData& record : records) {
                if (!query.criteria.matches(
                        ZT::Version(record.data.GetValue(ZTL::kProductVersionKey)))) {
                    continue;
                }
                // This happens for each record that meets the criteria, even if the exact version
                // below then picks another one for the reply.
                revealNetworkRenderProduct(record.data);
                matched.emplace_back(record.data);
            }
        }
        // An exact version is a preference, not a filter. If the criteria admit 2023.0.0 and
        // 2023.1.0 and the exact version matches only the second, that one is returned alone; if
        // it matches neither, both are returned. The early return keeps the promise from being
        // settled twice.
        if (!matched.empty() && !query.exactVersion.empty()) {
            ZT::VersionCriteria exact(query.exactVersion);
            for (const Product& product : matched) {
                if (exact.matches(ZT::Version(product.getVersion()))) {
                    promise->resolve(Products{product});
                    return;
                }
            }
        }
        if (matched.empty() && query.synthesize && !query.exactVersion.empty()) {
            ZTL::ProductData synthesized;
            synthesized.SetValue(ZTL::kProductIdentifierKey, identifier);
            synthesized.SetValue(ZTL::kProductVersionKey, query.exactVersion);
            synthesized.SetValue(ZTL::kProductTypeKey, kSynthesizedProductType);
            matched.emplace_back(synthesized);
        }
        if (matched.empty()) {
            promise->reject(notFoundError(identifier).toJson());
        } else {
            promise->resolve(matched);
        }
    });
    return promise;
}

int16_t ProductResource::handleResourceGetRequest(const RefPtr<Products>& products,
                                                  const RefPtr<ZT::ServerRequest>& request) {
    if (const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter()) {
        writer->addToMessage(listReply(*products));
    }
    return 0;
}

void ProductResource::handleResolutionTimeout(const std::string& identifier,
                                              const RefPtr<ZT::ServerRequest>& request) {
    productsLog().error("Looking up product '" + identifier + "' timed out");
    if (const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter()) {
        QVErrorResponse error(kErrorDomain, kTimeoutIdentifier, kTimeoutOverview);
        error.details = identifier;
        // A timeout is reported as an internal error with its own identifier, so a client can tell
        // it from a product that does not exist.
        writer->setError(kInternalError);
        writer->addToMessage(error);
    }
}

}  // namespace Plenora
