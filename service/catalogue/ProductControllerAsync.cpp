// The product controller's asynchronous operations: each returns its promise at once and settles
// it from one job on the database strand; a job that never runs rejects it (DatabaseJob.h).
#include <log4cpp/Category.hh>

#include <exception>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "service/catalogue/DatabaseJob.h"
#include "service/catalogue/ProductController.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Product.h"
#include "service/host/TesselEventStream.h"

namespace ZT {
namespace {

log4cpp::Category& asyncLog() {
    return log4cpp::Category::getInstance("products");
}

}  // namespace

RefPtr<Promise<std::vector<TesselProductData>>> ProductController::getAllProducts(
    bool installedOnly) {
    using Products = std::vector<TesselProductData>;
    RefPtr<Promise<Products>> promise(new Promise<Products>());
    // The job's copy of the promise pointer keeps the promise alive even if the caller drops its
    // own; the controller is captured as a bare pointer and must outlive the job, as the one from
    // getInstance does.
    SubmitDatabaseJob(promise, [this, promise, installedOnly]() {
        try {
            Products products;
            // This syncs the maker's applications before it lists, so even a query for the
            // installed products can write rows.
            loadAllProducts(products, installedOnly);
            promise->resolve(products);
        } catch (const std::exception& error) {
            asyncLog().error(std::string("Querying all products failed. ") + error.what());
            promise->reject(std::string(error.what()));
        }
    });
    return promise;
}

RefPtr<Promise<std::vector<ZTL::Product>>> ProductController::getProductByIdentifier(
    const std::string& identifier) {
    using Rows = std::vector<ZTL::Product>;
    RefPtr<Promise<Rows>> promise(new Promise<Rows>());
    // The identifier is captured by value because the caller's string may be gone when the job
    // runs. Unlike getAllProducts, no application sync comes first: the rows are returned as last
    // stored.
    SubmitDatabaseJob(promise, [this, promise, identifier]() {
        ZTL::Database& db = databaseOnStrand();
        Rows rows;
        if (ZTL::DbReader::GetProductsByIdentifier(identifier, rows, db,
                                                   ZTL::DbReader::ProductRead())) {
            promise->resolve(rows);
        } else {
            // Read within the same job, before another job of the strand can use the database and
            // change its last error.
            promise->reject(db.GetLastErrorMessage());
        }
    });
    return promise;
}

RefPtr<Promise<ZTL::Product>> ProductController::updateProduct(const ZTL::Product& record) {
    RefPtr<Promise<ZTL::Product>> promise(new Promise<ZTL::Product>());
    ZTL::Product copy(record);
    // The write, the event and the result all use the job's own copy, so they agree even if the
    // caller changes its record meanwhile.
    SubmitDatabaseJob(promise, [this, promise, copy]() mutable {
        asyncLog().info("Update product: " + copy.identifier);
        if (!ZTL::DbWriter::Update(copy, databaseOnStrand())) {
            promise->reject(kUpdateFailed);
            return;
        }
        json::Object definition;
        try {
            // The row is already written at this point, so a definition that cannot be parsed is
            // only logged; the event still goes out and the promise still resolves.
            json::Reader::Read(definition, copy.GetJson());
        } catch (const std::exception& error) {
            asyncLog().error(std::string("Error encoding json: ") + error.what());
        }
        // Sent before the promise resolves, and only after a successful write.
        TesselEventStream::getInstance().broadcast(kUpdatedDefinitionEvent,
                                                   SerializableJsonObject(definition));
        promise->resolve(copy);
    });
    return promise;
}

}  // namespace ZT
