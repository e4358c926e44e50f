#include "app/resources/ProductsResource.h"

#include <stdexcept>
#include <utility>

#include "app/resources/TesselStrand.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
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
        if (client.GetProducts(products, ZTL::TesselClient::ProductQuery().detailed()) != 0) {
            throw std::runtime_error("error querying products");
        }
    }
    suites.clear();
    members.clear();
    // The list is this call's own, so its records are moved, not copied; which are suites is
    // settled first, as a moved record no longer says.
    std::vector<bool> isSuite(products.size());
    for (size_t index = 0; index < products.size(); ++index) {
        isSuite[index] = products[index].GetProductType() == kSuiteProductType;
    }
    for (size_t index = 0; index < products.size(); ++index) {
        if (!isSuite[index]) {
            continue;
        }
        ZTL::ProductData& suite = products[index];
        rewriteVersion(suite, "version");
        const std::string key = suite.GetValue("identifier") + "-" + suite.GetValue("version");
        suites[key] = std::move(suite);
        members[key];
    }
    for (size_t index = 0; index < products.size(); ++index) {
        if (isSuite[index]) {
            continue;
        }
        ZTL::ProductData& member = products[index];
        const bool namesSuite =
            member.HasValue("suite_identifier") && member.HasValue("suite_version");
        rewriteVersion(member, "version");
        rewriteVersion(member, "suite_version");
        const std::string key = namesSuite ? member.GetValue("suite_identifier") + "-" +
                                                 member.GetValue("suite_version")
                                           : std::string(kNoSuiteGroup);
        members[key].push_back(std::move(member));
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

// The reply is written as text: every record's compact JSON is already the object the page gets
// (all values as strings), so the records are never parsed back into a document.
std::string ProductsResource::buildReply() {
    SuiteMap suites;
    MemberMap members;
    queryProductData(suites, members);

    std::string reply = "{\"products\":[";
    bool first = true;
    const auto append = [&](const std::string& object) {
        if (!first) {
            reply += ',';
        }
        first = false;
        reply += object;
    };
    for (const auto& group : members) {
        // A group whose suite was not listed is headed by an empty object (a default record
        // would show its typed defaults).
        const auto listed = suites.find(group.first);
        append(listed != suites.end() ? listed->second.GetJson() : std::string("{}"));
        for (const ZTL::ProductData& member : group.second) {
            append(member.GetJson());
        }
    }
    reply += ']';

    json::Object gui;
    queryGuiData(gui);
    const auto found = gui.Find("products");
    if (found != gui.End()) {
        reply += ",\"newGuiProducts\":" + json::Writer::ToString(found->element);
    }
    reply += '}';
    return reply;
}

}  // namespace ZT
