/*
 * Turns one UpdateProgress call into posts to the service. The report is stored in the inherited
 * progress fields first, because the object passes itself as the status to post. A percent of 100
 * or more also posts the completion, which counts as failed when error is not 0.
 */
#include "deploy/TesselHelperToolProgressAdapter.h"

#include <string>

namespace ZT {

TesselHelperToolProgressAdapter::TesselHelperToolProgressAdapter(
    ZTL::TesselClient& client, const ZTL::TesselClient::HelperToolSource& source,
    const ZTL::TesselClient::HelperToolTargetContent& target)
    : _client(client), _source(source), _target(target) {
    total = kTotal;
}

TesselHelperToolProgressAdapter::~TesselHelperToolProgressAdapter() = default;

void TesselHelperToolProgressAdapter::UpdateProgress(int percent, const char* text, int error) {
    progress = percent;
    progressText = text != nullptr ? text : "";
    _client.PostHelperToolStatus(_source, _target, *this);
    if (percent >= 100) {
        ZTL::TesselClient::HelperToolCompletion completion;
        completion.hasAborted = false;
        completion.hasFailed = error != 0;
        completion.errorCode = std::to_string(error);
        _client.PostHelperToolCompletion(_source, _target, completion);
    }
}

}  // namespace ZT
