/*
 * Defines the response's special members where HttpRequest's own header is included, since
 * HttpResponse.h only forward-declares it.
 */
#include "messaging/HttpResponse.h"

#include "messaging/HttpRequest.h"

namespace ZT {

HttpResponse::HttpResponse() : statusCode(0), offline(false) {}
HttpResponse::HttpResponse(const HttpResponse& other) = default;
HttpResponse& HttpResponse::operator=(const HttpResponse& other) = default;
HttpResponse::~HttpResponse() = default;

}  // namespace ZT
