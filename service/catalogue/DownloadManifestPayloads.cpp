/*
 * Downloads the payloads of a list of manifests, one after another, into one folder and reports
 * each step to an activity listener. For each manifest, executeJob calls downloadOne, which
 * fetches a link, checks file name and origin, runs the transfer as a DownloadManifestPayload and
 * compares the MD5 digest gathered meanwhile. A payload that fails raises the shared abort flag
 * and ends the job; the same flag is handed to each transfer as its cancel flag. The mock methods
 * send the listener similar events without any transfer.
 */
#include "service/catalogue/DownloadManifestPayloads.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <thread>

#include <log4cpp/Category.hh>

#include "foundation/FileActionHelper.h"
#include "foundation/Hex.h"
#include "foundation/HoldPoint.h"
#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/StringStreamBuf.h"
#include "messaging/HttpRequestRules.h"
#include "service/catalogue/PackageRegistry.h"
#include "service/host/BackgroundChecksum.h"
#include "service/host/Checksum.h"
#include "service/host/EndpointConfigSource.h"
#include "service/taskmodel/DeployContentActivityProgress.h"
#include "service/taskmodel/TesselManifestDownloadError.h"

namespace ZT {

namespace {

// An MD5 digest has 16 bytes, each written as two hex digits.
constexpr size_t kDigestHexDigits = 32;

log4cpp::Category& packagesLog() {
    return log4cpp::Category::getInstance(DownloadManifestPayloads::kLogCategory);
}

void logError(const std::string& text) {
    log4cpp::Category& log = packagesLog();
    if (log.isErrorEnabled()) {
        log.error(text);
    }
}

int hexValue(char c) {
    return ZT::HexDigitValue(c);
}

}  // namespace

// ---- EphemeralLink ----

bool EphemeralLink::initWithJsonObject(const json::Object& object) {
    // The result is ignored on purpose of the return value below: a link without package_path is
    // accepted, one without download_url is not.
    GetJsonType<json::String, std::string>("package_path", package_path, object);
    return GetJsonType<json::String, std::string>("download_url", download_url, object);
}

// ---- DownloadManifestPayload ----

DownloadManifestPayload::DownloadManifestPayload(const std::string& url,
                                                 const std::string& destination, bool overwrite)
    : HTTPFileDownloadJob(url, destination, overwrite) {}

DownloadManifestPayload::~DownloadManifestPayload() = default;

eJobResult DownloadManifestPayload::executeJob() {
    log4cpp::Category& log = log4cpp::Category::getInstance(DownloadManifestPayloads::kTransferLogCategory);
    if (log.isInfoEnabled()) {
        log.info("Downloading payload to: " + _destinationPath);
    }
    // Registered before the base class runs the transfer, so that the first report is not missed.
    // The callback holds a plain this, so it must not be called once the payload is gone.
    addProgressCallback(
        [this](long long received, long long total) { onTransferProgress(received, total); });
    const eJobResult result = HTTPFileDownloadJob::executeJob();
    // One completion, once the file arrived whole: the transfer reports all bytes more than
    // once (and 0 of 0 before the size is known), and a client counts completions.
    const int64_t status = getStatusCode();
    if (result == eJobSuccess && status >= 200 && status < 300) {
        // Completion speaks of the transfer alone. The digest is compared afterwards in
        // downloadOne, which can still emit a failure for the same payload.
        emitCompleted();
    }
    return result;
}

// The total is stored on each report, as it may become known late, but an event goes out only when
// the received count changes. Starting from 0, reports of 100, 100 and 200 bytes emit two events.
void DownloadManifestPayload::onTransferProgress(long long received, long long total) {
    totalBytes = total;
    if (received != bytesReceived) {
        bytesReceived = received;
        emitProgress();
    }
}

float DownloadManifestPayload::getProgressPosition() const {
    // Before the size is known the total is 0, and dividing by it would give no usable position.
    // Otherwise the result is a fraction: 250 of 1000 bytes gives 0.25.
    if (totalBytes == 0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(bytesReceived) / static_cast<double>(totalBytes));
}

bool DownloadManifestPayload::populateProgressContext(json::Object& context) const {
    // Despite its key, percentCompleted carries a fraction, not a value up to 100: 250 of 1000
    // bytes is sent as 0.25. A total below 1, negative ones included, gives 0.
    const double percent = totalBytes < 1 ? 0.0
                                          : static_cast<double>(bytesReceived) /
                                                static_cast<double>(totalBytes);
    context["bytesReceived"] = json::Number(static_cast<double>(bytesReceived));
    context["percentCompleted"] = json::Number(percent);
    context["totalBytes"] = json::Number(static_cast<double>(totalBytes));
    context["filename"] = json::String(filename);
    context["contentIdentifier"] = json::String(contentIdentifier);
    context["contentVersion"] = json::String(contentVersion.GetVersionStringWithBuild());
    return true;
}

// Blocks the calling thread for kMockSuccessSteps pauses of _mockStep. The byte count is added to
// and not reset, so each simulated run needs a fresh payload, as makeMockPayload provides.
void DownloadManifestPayload::mockSuccess() {
    totalBytes = kMockTotalBytes;
    for (int step = 0; step < kMockSuccessSteps; ++step) {
        bytesReceived += kMockStepBytes;
        emitProgress();
        std::this_thread::sleep_for(_mockStep);
    }
    emitCompleted();
}

void DownloadManifestPayload::mockFailure(const std::string& errorType) {
    totalBytes = kMockTotalBytes;
    for (int step = 0; step < kMockFailureSteps; ++step) {
        bytesReceived += kMockStepBytes;
        emitProgress();
        std::this_thread::sleep_for(_mockStep);
    }
    // Ends the run in place of a completion, so the listener hears progress and then one failure.
    emitFailure(TesselManifestDownloadError::mockError(errorType));
}

// ---- DownloadManifestPayloads ----

DownloadManifestPayloads::DownloadManifestPayloads(
    const std::vector<PackageManifest>& manifests, const PayloadDownloadSettings& settings,
    const RefPtr<DeployContentActivityProgress>& deployProgress)
    : _manifests(manifests), _settings(settings), _deployProgress(deployProgress) {}

DownloadManifestPayloads::~DownloadManifestPayloads() = default;

// Without a flag the job cannot be aborted from outside, and raiseAbort has no effect.
bool DownloadManifestPayloads::abortRaised() const {
    return abortFlag && abortFlag->get();
}

void DownloadManifestPayloads::raiseAbort() {
    if (abortFlag) {
        abortFlag->set(true);
    }
}

// Accepts "a.pkg" but not "../a.pkg" or "a/b", since a slash could lead out of the folder. An
// embedded NUL is refused because C file functions would end the path there and use another name
// than the one checked.
bool DownloadManifestPayloads::isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool DownloadManifestPayloads::digestsMatch(const std::string& expected,
                                            const std::string& calculated) {
    // Checked first so that the loop below can index both strings without running past an end.
    if (expected.size() != kDigestHexDigits || calculated.size() != kDigestHexDigits) {
        return false;
    }
    for (size_t i = 0; i < kDigestHexDigits; ++i) {
        const int want = hexValue(expected[i]);
        // The test for a negative value matters: without it, two equal strings of 32 characters
        // that are not hex digits could pass as matching digests.
        if (want < 0 || want != hexValue(calculated[i])) {
            return false;
        }
    }
    return true;
}

// Adds to links without clearing it, and links added before a false return stay there. An empty
// array is a success with no links, which downloadOne treats as a payload to skip.
bool DownloadManifestPayloads::parseEphemeralLinks(const std::string& body,
                                                   std::vector<EphemeralLink>& links) {
    bool appended = false;
    try {
        json::Array answer;
        StringStreamBuf buffer(body);
        std::istream in(&buffer);
        // The whole answer is read before the loop starts, so malformed JSON ends in the catch
        // with nothing appended and returns false.
        json::Reader::Read(answer, in);
        for (const json::UnknownElement& element : answer) {
            EphemeralLink link;
            if (!link.initWithJsonObject(static_cast<const json::Object&>(element))) {
                // A missing download_url fails the whole answer, even when earlier elements gave
                // usable links.
                return false;
            }
            links.push_back(link);
            appended = true;
        }
        return true;
    } catch (const std::exception&) {
        // An exception from a later element keeps the links read so far and counts as success; one
        // before the first link is a failure.
        return appended;
    }
}

namespace {

// The link request, with the service's own token as basic credentials. False when the request
// or its answer failed; true with no links when the answer names none.
bool fetchPayloadLinks(const PackageManifest& manifest, std::vector<EphemeralLink>& links) {
    const std::string linkUrl = PackageRegistry::getDownloadUrlForManifest(manifest).getUrlString();
    const Plenora::EndpointConfig endpoint = GetEndpointConfigSource().getEndpointConfig();
    RefPtr<HTTPDownloadJob> linkJob(new HTTPDownloadJob(linkUrl));
    linkJob->setAuthPassword(endpoint.authToken);
    // The order of these tests matters: an empty URL stops before a request is made, and the
    // status is read only after the job has run.
    if (linkUrl.empty() || linkJob->executeJob() != eJobSuccess ||
        linkJob->getStatusCode() != DownloadManifestPayloads::kOkStatus) {
        logError("DownloadManifestPayloads: error downloading payload" + linkUrl);
        return false;
    }
    if (!DownloadManifestPayloads::parseEphemeralLinks(linkJob->getResponseBody(), links)) {
        logError("Failure getting ephemeral link");
        return false;
    }
    return true;
}

// The digest comes from the same unsigned answer as the link: it checks the transfer, not
// the archive's authenticity, which rests on the origin the link was held to. A missing or
// differing digest is reported to the client as the payload's failure.
bool verifyPayloadDigest(const PackageManifest& manifest, DownloadManifestPayload& payload,
                         BackgroundChecksum& digest, const std::string& destination) {
    const std::string& expected = manifest.getPayloadMD5Hash();
    if (expected.empty()) {
        // No digest was expected, so none is collected from the background checksum: both values
        // in the error are the placeholder.
        payload.emitFailure(TesselManifestDownloadError::md5Error(
            DownloadManifestPayloads::kNoDigest, DownloadManifestPayloads::kNoDigest, destination));
        return false;
    }
    // Must come after the transfer has ended, when the observer has passed on all the bytes;
    // downloadOne calls this function only then.
    const std::string calculated = digest.finish()->toString();
    if (!DownloadManifestPayloads::digestsMatch(expected, calculated)) {
        logError("MD5 does not match for '" + destination + "'");
        payload.emitFailure(
            TesselManifestDownloadError::md5Error(expected, calculated, destination));
        return false;
    }
    return true;
}

void removeFailedPayload(const std::string& destination) {
    logError("Download has failed for '" + destination + "'. Attempting to remove file");
    // An exception while deleting is logged and goes no further, so the caller can still return
    // its failure outcome instead of being unwound.
    try {
        if (FileActionHelper::DoesPathExist(destination)) {
            FileActionHelper::DeleteFile(destination);
        }
    } catch (const std::exception& e) {
        logError(std::string("Error removing file: ") + e.what());
    }
}

}  // namespace

// Takes one manifest from link request to verified file. The finished argument counts the payloads
// verified so far and serves as the index shown to the client. kAborted means that the flag was
// already up before the transfer, kCancelled that it was seen afterwards; executeJob ends the same
// way for both.
DownloadManifestPayloads::Outcome DownloadManifestPayloads::downloadOne(
    const PackageManifest& manifest, int64_t finished) {
    std::vector<EphemeralLink> links;
    if (!fetchPayloadLinks(manifest, links)) {
        return Outcome::kFailed;
    }
    // An answer without links is no error. The listener hears nothing about this manifest, as no
    // payload object exists yet.
    if (links.empty()) {
        return Outcome::kSkipped;
    }

    // The name comes from outside: it may only name a file inside the download folder.
    const std::string& payloadName = manifest.getPayloadFilename();
    // Must precede the joining below: a name such as "../a.pkg" would otherwise yield a
    // destination outside the folder.
    if (!isPlainFileName(payloadName)) {
        logError("DownloadManifestPayloads: invalid payload file name");
        return Outcome::kFailed;
    }
    std::string destination = _settings.downloadFolder;
    FileActionHelper::AppendPathComponent(destination, payloadName);
    // Only the first link is used, and the check for an empty list above makes front() valid.
    const std::string& payloadUrl = links.front().download_url;
    // The link is an unsigned answer: it may only lead to an origin the service's own
    // configuration names (PackageRegistry::getPayloadOrigins), redirects included.
    const std::vector<std::string> origins = PackageRegistry::getPayloadOrigins();
    // An empty text means that the link is allowed. The verdict is acted on further down, because
    // the payload object that reports a refusal to the client has to exist first.
    const std::string refusal = HttpRequestRules::checkOrigin(payloadUrl, origins);

    // Built before the abort and origin checks, since their cancellation or failure is emitted
    // through it.
    RefPtr<DownloadManifestPayload> payload(
        new DownloadManifestPayload(payloadUrl, destination, _settings.overwrite));
    payload->contentIdentifier = manifest.getName();
    payload->contentVersion = manifest.getVersion();
    payload->setMockStep(_mockStep);
    if (_deployProgress) {
        payload->setActivityListener(RefPtr<TesselActivityListener>(_deployProgress));
        _deployProgress->setWorkItemIdx(finished, static_cast<int64_t>(_manifests.size()));
    }
    // Tested before the refusal, so a job that is already aborted reports a cancellation even when
    // its link would be refused.
    if (abortRaised()) {
        SerializableJsonObject reason;
        reason.string("reason", kCancellationReason);
        payload->emitCancellation(reason);
        return Outcome::kAborted;
    }

    if (!refusal.empty()) {
        logError("Refusing the payload link of '" + manifest.getName() + "': " + refusal);
        payload->emitFailure(TesselManifestDownloadError::httpFailure(
            payloadUrl, HTTPDownloadJob::kNoResponseStatus, refusal));
        return Outcome::kFailed;
    }
    // Origins, cancel flag and observer all have to be in place before executeJob starts the
    // transfer.
    payload->allowedOrigins = origins;
    payload->cancelFlag = abortFlag;
    // Taken from the bytes as they are written, beside the transfer rather than after it.
    const auto digest = std::make_shared<BackgroundChecksum>(kChecksumMD5);
    // The closure shares ownership of the digest, so it stays valid for as long as the payload
    // keeps the observer.
    payload->bodyObserver = [digest](const char* data, size_t length) {
        digest->add(data, length);
    };
    const eJobResult transfer = payload->executeJob();
    const int64_t status = payload->getStatusCode();
    // Narrower than the check in the payload's own executeJob, which takes any 2xx status: here
    // only kOkStatus goes on to the digest.
    if (transfer != eJobSuccess || status != kOkStatus) {
        // A cancelled transfer also ends without success, so the flag is what tells a cancellation
        // from a real failure.
        if (abortRaised()) {
            payload->emitCancellation(SerializableJsonObject());
            return Outcome::kCancelled;
        }
        // The download job logged its reason; the client hears it with the failure.
        logError("Error downloading content: rc: " + std::to_string(status));
        payload->emitFailure(TesselManifestDownloadError::httpFailure(
            payloadUrl, status, payload->getFailureReason()));
        return Outcome::kFailed;
    }
    // The flag may go up while the last bytes arrive. The job then ends as cancelled, without the
    // digest being compared.
    if (abortRaised()) {
        payload->emitCancellation(SerializableJsonObject());
        return Outcome::kCancelled;
    }

    HoldPoint::pass("verify");
    if (verifyPayloadDigest(manifest, *payload, *digest, destination)) {
        return Outcome::kVerified;
    }
    // The failure was already emitted by verifyPayloadDigest; this keeps an archive that did not
    // pass from staying under its final name.
    removeFailedPayload(destination);
    return Outcome::kFailed;
}

eJobResult DownloadManifestPayloads::executeJob() {
    HoldPoint::pass("download");
    const std::string& folder = _settings.downloadFolder;
    FileActionHelper::CreateFolderIfNotExists(folder);
    // Success is judged by whether the folder exists afterwards, not by what the creating call
    // reports.
    if (folder.empty() || !FileActionHelper::DoesPathExist(folder)) {
        logError("DownloadManifestPayloads: can not create download folder." + folder);
        return eJobFailed;
    }

    uint64_t totalBytes = 0;
    for (const PackageManifest& manifest : _manifests) {
        // Negative sizes count as 0, so 100, -1 and 50 add up to 150. The clamp has to come before
        // the cast, which would turn -1 into a huge unsigned value.
        totalBytes += static_cast<uint64_t>(std::max<int64_t>(manifest.getPayloadFilesize(), 0));
    }
    // Announced before the check for an empty list, so the client sees the stage and a total of 0
    // even when there is nothing to download.
    if (_deployProgress) {
        _deployProgress->setCurrentStage(DeployContentActivityProgress::kStagePayloadsDownload);
        _deployProgress->setProgressValue(totalBytes);
        _deployProgress->setWorkItemIdx(0, static_cast<int64_t>(_manifests.size()));
    }
    if (_manifests.empty()) {
        return eJobSuccess;
    }

    int64_t finished = 0;
    for (const PackageManifest& manifest : _manifests) {
        // Looked at before each manifest, so an abort raised between two payloads does not cost
        // another link request.
        if (abortRaised()) {
            return eJobAborted;
        }
        switch (downloadOne(manifest, finished)) {
            case Outcome::kVerified:
                ++finished;
                break;
            // The count stays as it is, so the next payload takes over the index: of three
            // manifests with the second skipped, the third is announced as index 1 of 3.
            case Outcome::kSkipped:
                break;
            case Outcome::kFailed:
                // The flag is shared, so whoever else holds it learns that this job has given up.
                raiseAbort();
                return eJobFailed;
            // A cancellation noticed after a transfer ends the job as the cancellation it is.
            case Outcome::kCancelled:
            case Outcome::kAborted:
                return eJobAborted;
        }
    }
    return eJobSuccess;
}

// ---- Simulated runs ----

RefPtr<DownloadManifestPayload> DownloadManifestPayloads::makeMockPayload() const {
    // The empty URL and the "/" destination are placeholders: the mock methods emit events without
    // calling executeJob, so neither is opened.
    RefPtr<DownloadManifestPayload> payload(new DownloadManifestPayload("", "/", true));
    payload->setMockStep(_mockStep);
    if (_deployProgress) {
        payload->setActivityListener(RefPtr<TesselActivityListener>(_deployProgress));
    }
    return payload;
}

// Makes the same three announcements as executeJob does before its first payload, so a simulated
// run should call it ahead of mockSuccess or mockFailure.
void DownloadManifestPayloads::mockPrepare() {
    if (!_deployProgress) {
        return;
    }
    _deployProgress->setCurrentStage(DeployContentActivityProgress::kStagePayloadsDownload);
    _deployProgress->setProgressValue(kMockTotalBytes);
    _deployProgress->setWorkItemIdx(0, kMockPayloads);
}

void DownloadManifestPayloads::mockSuccess() {
    if (!_deployProgress) {
        return;
    }
    // Each round uses a new payload, so its byte count starts afresh, and the calls run in
    // sequence on the calling thread.
    for (int index = 0; index < kMockPayloads; ++index) {
        _deployProgress->setWorkItemIdx(index, kMockPayloads);
        makeMockPayload()->mockSuccess();
    }
}

void DownloadManifestPayloads::mockFailure(const std::string& errorType) {
    if (!_deployProgress) {
        return;
    }
    for (int index = 0; index < kMockFailingPayloads; ++index) {
        _deployProgress->setWorkItemIdx(index, kMockPayloads);
        // All rounds but the last succeed, and the last one fails. Were kMockFailingPayloads 2,
        // index 0 would complete and index 1 would fail, both announced out of kMockPayloads.
        if (index + 1 < kMockFailingPayloads) {
            makeMockPayload()->mockSuccess();
        } else {
            makeMockPayload()->mockFailure(errorType);
        }
    }
}

}  // namespace ZT
