/*
 * Sends GET requests through a small handler tree to one LocaleResource and checks the status and
 * JSON body of each answer. The resource lives for the whole test, so what a request returns
 * depends on the setStrings calls made before it: none, then an empty list, then two tables. Each
 * request gets a new writer, so a body cannot carry over from an earlier answer.
 */
#include "messaging/LocaleResource.h"

#include <gtest/gtest.h>

#include "foundation/json/Reader.h"
#include "messaging/ServerRequest.h"
#include "testing/RecordingWriter.h"

using namespace ZT::Locale;

namespace {

class Root : public ZT::ServerResourceHandlerBase {
  public:
    const char* getResourceName() const override { return "app"; }
};

// Routes a GET from the tree's root, the way a listener does.
int16_t get(ZT::ServerResourceHandlerBase& root, const std::string& path, std::string& body) {
    RefPtr<ZT::ServerRequest> request(
        new ZT::ServerRequest(ZT::Url("ds://localhost" + path), ZT::eServerRequestGet, ""));
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    request->setMessageWriter(writer);
    std::string name;
    EXPECT_TRUE(request->atPathComponent(name));
    const int16_t status = root.handleRequest(request);
    body = writer->body();
    return status;
}

TEST(LocaleResourceTest, AnswersThroughTheResourceTree) {
    Root root;
    RefPtr<LocaleResource> locale(new LocaleResource());
    root.addHandler(locale);
    std::string body;

    EXPECT_EQ(get(root, "/app/locale", body), 0);
    EXPECT_EQ(body, R"({"locale":"en-US"})");
    EXPECT_EQ(get(root, "/app/locale/strings", body),
              ZT::ServerResourceHandlerBase::kNotImplemented);

    // An empty list differs from never having set one: the same path now answers kNotFound instead
    // of kNotImplemented.
    locale->setStrings({});
    EXPECT_EQ(get(root, "/app/locale/strings", body), LocaleResource::kNotFound);

    json::Object first;
    json::Reader::Read(first, std::string(R"({"application":{"errors":{"x":"X"}},"title":"T"})"));
    json::Object second;
    json::Reader::Read(second, std::string(R"({"title":"ignored","more":"M"})"));
    // List order matters. The first table supplies the reported locale, de-DE, and its title "T"
    // wins over "ignored", while "more" is still served from the second.
    locale->setStrings(
        {new Strings(JSONLoader(first, "de-DE")), new Strings(JSONLoader(second, "en-US"))});
    EXPECT_EQ(get(root, "/app/locale", body), 0);
    EXPECT_EQ(body, R"({"locale":"de-DE"})");
    EXPECT_EQ(get(root, "/app/locale/strings", body), 0);
    json::Object served;
    json::Reader::Read(served, body);
    EXPECT_EQ(static_cast<const json::String&>(served["application"]["errors"]["x"]).Value(), "X");
    EXPECT_EQ(static_cast<const json::String&>(served["title"]).Value(), "T");
    EXPECT_EQ(static_cast<const json::String&>(served["more"]).Value(), "M");
}

}  // namespace
