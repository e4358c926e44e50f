/*
 * Turns the outcome of a request into a POST message for whoever asked. Each public sender checks
 * that an answer is wanted, lets newAnswer fill in the path and tag, adds its body, error or lane
 * entry, and hands the message to send. That last step borrows the API root from its holder just
 * for the call.
 */
#include "sorrel/api/SxResponseHandler.h"

#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"

namespace SX_2_3 {

SxResponseHandler::SxResponseHandler(const RefPtr<RootHolder>& rootHolder,
                                     const std::string& requesterId,
                                     const std::string& responsePath, const std::string& tag)
    : _rootHolder(rootHolder), _requesterId(requesterId), _responsePath(responsePath), _tag(tag) {}

SxResponseHandler::~SxResponseHandler() = default;

RefPtr<SxApiMessage> SxResponseHandler::newAnswer() const {
    RefPtr<SxApiMessage> message(new SxApiMessage("POST"));
    message->setPath(_responsePath);
    message->setTag(_tag);
    return message;
}

void SxResponseHandler::sendMessage(const std::string& body) {
    if (!answers()) {
        return;
    }
    RefPtr<SxApiMessage> message = newAnswer();
    message->setDataElement(json::String(body));
    message->setMimeType(_mimeType);
    send(message);
}

void SxResponseHandler::sendError(ZT::EServerError error) {
    sendError(error, std::string());
}

void SxResponseHandler::sendError(ZT::EServerError error, const std::string& text) {
    if (!answers()) {
        return;
    }
    RefPtr<SxApiMessage> message = newAnswer();
    message->setErrorCode(error);
    // An error without text carries its code alone, with neither data nor a MIME type.
    if (!text.empty()) {
        message->setDataElement(json::String(text));
        message->setMimeType("text/plain");
    }
    send(message);
}

void SxResponseHandler::sendFastlaneMessage(const SxFastLane::Entry& entry) {
    if (!answers()) {
        return;
    }
    RefPtr<SxApiMessage> message = newAnswer();
    message->setMimeType(_mimeType);
    // The entry takes the place of the body, so no data element is set.
    message->setFastLaneData(entry);
    send(message);
}

void SxResponseHandler::send(const RefPtr<SxApiMessage>& message) {
    if (_rootHolder.isNull()) {
        return;
    }
    RefPtr<RootHolder::ResourceWrapper> root = _rootHolder->getResource();
    // Check and call use the same wrapper; asking the holder twice could find the root the first
    // time and not the second.
    if (root->get() != nullptr) {
        root->get()->sendMessage(message);
    }
}

}  // namespace SX_2_3
