#include "app/resources/ProductsResource.h"

#include <stdexcept>

#include "app/resources/TesselStrand.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"
#include "model/Version.h"

namespace ZT {

namespace {

constexpr int32_t kSuiteProductType = 0;

// The legacy version string of a stored version text (an empty text reads as 0.0.0.0).
std::string legacyVersion(const std::string& text) {
    return Version(text).GetLegacyVersionString();
}

void rewriteVersion(ZTL::ProductData& record, const char* key) {
    record.SetValue(key, legacyVersion(record.GetValue(key)));
}

}  // namespace

ProductsResource::ProductsResource()
    : _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {}

// The logging component is shared by name with any other instance and with pending jobs, so it
// stays with the logger.
ProductsResource::~ProductsResource() = default;

int16_t ProductsResource::handleGetRequest(const RefPtr<ServerRequest>& request) {
    RefPtr<ServerRequest> held = request;
    RefPtr<Job> job = makeLambdaJob([this, held]() {
        const RefPtr<MessageWriter> writer = held->getMessageWriter();
        std::string reply;
        try {
            reply = buildReply();
        } catch (const std::exception& failure) {
            _log->log(kLogError, std::string("Products request failed: ") + failure.what());
            if (writer) {
                writer->setError(kInternalError);
            }
            return eJobFailed;
        }
        if (writer) {
            writer->setMimeType("application/json");
            writer->addToMessage(reply);
        }
        return eJobSuccess;
    });
    if (!JobManager::getInstance().submitJob(job, kTesselJobPool, kTesselJobStrand, 0)) {
        return kInternalError;
    }
    return 0;
}

void ProductsResource::queryProductData(SuiteMap& suites, MemberMap& members) {
    _log->log(kLogInfo, "queryProductsBySuite");
    std::vector<ZTL::ProductData> products;
    {
        ZTL::TesselClient client;
        if (client.GetProducts(products, true, false) != 0) {
            throw std::runtime_error("error querying products");
        }
    }
    suites.clear();
    members.clear();
    for (const ZTL::ProductData& product : products) {
        if (product.GetProductType() != kSuiteProductType) {
            continue;
        }
        ZTL::ProductData suite;
        suite.Assign(product);
        rewriteVersion(suite, "version");
        const std::string key = suite.GetValue("identifier") + "-" + suite.GetValue("version");
        suites[key].Assign(suite);
        members[key];
    }
    for (const ZTL::ProductData& product : products) {
        if (product.GetProductType() == kSuiteProductType) {
            continue;
        }
        ZTL::ProductData member;
        member.Assign(product);
        rewriteVersion(member, "version");
        rewriteVersion(member, "suite_version");
        const std::string key =
            product.HasValue("suite_identifier") && product.HasValue("suite_version")
                ? member.GetValue("suite_identifier") + "-" + member.GetValue("suite_version")
                : std::string(kNoSuiteGroup);
        members[key].push_back(member);
    }
}

void ProductsResource::queryGuiData(json::Object& object) {
    std::string text;
    try {
        ZTL::TesselClient client;
        if (client.QueryGuiData(text) != 0) {
            _log->log(kLogError, "Error querying for Gui data");
            return;
        }
    } catch (const std::exception&) {
        _log->log(kLogError, "Error querying for Gui data");
        return;
    }
    try {
        json::Reader::Read(object, text);
    } catch (const std::exception&) {
        object.Clear();
        _log->log(kLogError, "Error reading Gui data");
    }
}

std::string ProductsResource::buildReply() {
    SuiteMap suites;
    MemberMap members;
    queryProductData(suites, members);

    json::Array list;
    for (const auto& group : members) {
        // A group whose suite was not listed is headed by an empty object (a default record
        // would show its typed defaults).
        json::Object suite;
        const auto listed = suites.find(group.first);
        if (listed != suites.end()) {
            json::Reader::Read(suite, listed->second.GetJson());
        }
        list.Insert(suite);
        for (const ZTL::ProductData& member : group.second) {
            json::Object product;
            json::Reader::Read(product, member.GetJson());
            list.Insert(product);
        }
    }
    SerializableJsonObject reply;
    reply.array("products", list);

    json::Object gui;
    queryGuiData(gui);
    const auto found = gui.Find("products");
    if (found != gui.End()) {
        json::Object& replyObject = reply;
        replyObject["newGuiProducts"] = found->element;
    }
    return reply.toJson();
}

}  // namespace ZT
