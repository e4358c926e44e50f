/*
 * Keeps the state of one analytics session and turns calls into work for the client that talks to
 * the service. A session id that is not empty means a session is open: starting stores it,
 * submitting copies it into each staged event, and ending clears it. Failures pass through one
 * helper that informs the handler and returns the code. Frame counts go out as ordinary events
 * that submit themselves when their temporaries are destroyed. The free functions at the end run
 * all this on the process-wide instance.
 */
#include "app/analytics/QvAnalyticsImpl_VeltroApp.h"

#include <memory>

#include "app/analytics/QvAnalyticsEvent.h"

namespace QvAnalytics {

int QvAnalyticsImpl_VeltroApp::fail(int code, const std::string& message) {
    // The atomic is read once into a local, so a handler cleared by another thread between the
    // test and the call cannot lead to a null call.
    if (const QvAnalyticsErrorHandler handler = _errorHandler.load()) {
        handler(QvAnalyticsError{code, message});
    }
    return code;
}

// Returns a copy taken under the lock, which callers can use while another thread sets or clears
// the id.
std::string QvAnalyticsImpl_VeltroApp::sessionId() const {
    std::lock_guard<std::mutex> lock(_sessionMutex);
    return _sessionId;
}

int QvAnalyticsImpl_VeltroApp::initQvAnalyticsSession(const ProductDescriptor& product,
                                                      const std::string& hostSignature) {
    // An open session is refused before the service is contacted, so its id and worker stay as
    // they are.
    if (!sessionId().empty()) {
        return fail(kQvAnalyticsSessionOpen, kSessionOpen);
    }
    // The client reports failure only by leaving this string untouched, so it must start empty for
    // the test below to work.
    std::string opened;
    _client.sendInitSession(product, hostSignature, opened);
    if (opened.empty()) {
        return fail(kQvAnalyticsNoSessionAcquired, kNoSessionAcquired);
    }
    // Locked only for the store, not during the request, so submitters never wait on the service
    // for the id.
    std::lock_guard<std::mutex> lock(_sessionMutex);
    _sessionId = opened;
    return kQvAnalyticsOK;
}

int QvAnalyticsImpl_VeltroApp::submitQvAnalyticsEvent(QvAnalyticsEvent& event) {
    std::string session = sessionId();
    if (session.empty()) {
        return fail(kQvAnalyticsNoSession, kNoSessionForEvent);
    }
    if (event.submitted()) {
        return fail(kQvAnalyticsAlreadySubmitted,
                    "The event " + event.name() + " has already been submitted");
    }
    // The staged event owns copies of the name and details and the id read above, so the caller
    // may destroy its event while the worker is still sending.
    _client.stageEvent(std::unique_ptr<StagedEvent>(
        new StagedEvent{std::move(session), event.name(), event.details()}));
    // Marked only once queuing has returned; if that throws, the event still counts as
    // unsubmitted.
    event.markSubmitted();
    return kQvAnalyticsOK;
}

int QvAnalyticsImpl_VeltroApp::endSession(const Plenora::EndSessionParams& params) {
    const std::string session = sessionId();
    if (session.empty()) {
        return fail(kQvAnalyticsNoSession, kNoSessionToEnd);
    }
    _client.sendEndSession(session, params);
    // The id goes whatever the service answered, since the client reports no outcome; a new
    // session can then be opened.
    std::lock_guard<std::mutex> lock(_sessionMutex);
    _sessionId.clear();
    return kQvAnalyticsOK;
}

int QvAnalyticsImpl_VeltroApp::endQvAnalyticsSession(bool leaveSessionOpen) {
    Plenora::EndSessionParams params;
    params.leaveSessionOpen = leaveSessionOpen;
    return endSession(params);
}

int QvAnalyticsImpl_VeltroApp::endQvAnalyticsSessionPellix(uint64_t pellixFeaturesUsed) {
    Plenora::EndSessionParams params;
    params.isPellix = true;
    params.pellixFeaturesUsed = static_cast<int64_t>(pellixFeaturesUsed);
    return endSession(params);
}

int QvAnalyticsImpl_VeltroApp::setErrorHandler(QvAnalyticsErrorHandler handler) {
    _errorHandler = handler;
    return kQvAnalyticsOK;
}

int QvAnalyticsImpl_VeltroApp::incrementFrameRender(int threshold, const std::string& eventName) {
    // fetch_add returns the old value, hence the + 1. With a threshold of 3, the first two calls
    // stop at 1 and 2; the third counts 3, takes 3 off again and sends "3".
    const int32_t counted = _frameCount.fetch_add(1) + 1;
    if (counted < threshold) {
        return kQvAnalyticsOK;
    }
    _frameCount.fetch_sub(threshold);
    // The temporary event dies at the end of this statement, and its destructor submits it.
    QvAnalyticsEvent(eventName).detail(kFrameCountKey, std::to_string(counted));
    return kQvAnalyticsOK;
}

int QvAnalyticsImpl_VeltroApp::submitFrameRender(const std::string& eventName) {
    // One exchange: frames counted between a read and a reset would be lost.
    const int32_t counted = _frameCount.exchange(0);
    QvAnalyticsEvent(eventName).detail(kFrameCountKey, std::to_string(counted));
    return kQvAnalyticsOK;
}

QvAnalyticsImpl_VeltroApp* QvAnalyticsFactory::getQvAnalyticsImpl() {
    // Never destroyed: events may still submit while the process exits.
    static QvAnalyticsImpl_VeltroApp* const instance = new QvAnalyticsImpl_VeltroApp();
    return instance;
}

int INIT_QVANALYTICS(const std::string& productId, uint16_t buildType,
                     const ProductVersion& version, const std::string& buildDescription,
                     QvAnalyticsErrorHandler handler, const std::string& hostSignature,
                     const std::string& productLocale) {
    QvAnalyticsImpl_VeltroApp* analytics = QvAnalyticsFactory::getQvAnalyticsImpl();
    const ProductDescriptor product{productId, buildType, version, buildDescription,
                                    productLocale};
    const int result = analytics->initQvAnalyticsSession(product, hostSignature);
    if (handler != nullptr) {
        analytics->setErrorHandler(handler);
    }
    return result;
}

// The instance is never destroyed, so no destructor drains the queue at exit; this call is what
// does it.
int END_QVANALYTICS() {
    return QvAnalyticsFactory::getQvAnalyticsImpl()->endQvAnalyticsSession(false);
}

}  // namespace QvAnalytics
