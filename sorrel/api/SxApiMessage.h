#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxTextForm.h"

namespace SX_2_3 {

// One bridge API message between the page and native code: the addressee's path, a method, a
// payload of any JSON kind and the way back for an answer. A large payload lies in the
// transport's fast lane and the message carries only its entry. Messages come from the page, so
// reading never trusts a key's kind: a key of the wrong kind, or a number that does not fit, is
// skipped.
class SxApiMessage : public Serializable, public Deserializable {
  public:
    static constexpr const char* kDefaultConsumer = "sx_api";
    static constexpr int32_t kNoWriter = -1;

    SxApiMessage();
    explicit SxApiMessage(const std::string& method);
    ~SxApiMessage() override;

    // Keys in the order "path", "method", "data", "errorCode", "responsePath", "consumer",
    // "tag", "mimeType", "mwId", then "fastLane" only when the payload lies in the lane.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new SxApiMessage(*this); }
    // The text of toJson(), written straight from the fields (an answer is sent often, and its
    // object model cost more than the text). Throws std::runtime_error as toJson() does.
    std::string writeJson() const;
    // What a reader of writeJson()'s text finds: a whole message without a payload, unless
    // the payload lies in the lane or the data nests deeper than the readers take.
    SxTextForm textForm() const;
    // Resets everything but the writer id and the mime type (the consumer becomes empty); a
    // "fastLane" that the entry rejects fails the whole message.
    bool initWithJsonObject(const json::Object& object) override;

    // Data becomes the object's JSON and the mime type "application/json"; nothing changes when
    // the object does not write itself.
    virtual void setData(const Serializable& object);
    virtual void setFastLaneData(const SxFastLane::Entry& entry);
    virtual bool hasFastLaneData() const { return _fastLaneEntry.has_value(); }
    // A default entry when the payload is not in the lane.
    virtual const SxFastLane::Entry& getFastLaneData() const;
    // The payload out of the lane as text; false (and out empty) when there is none.
    virtual bool getStringFromFastLane(const RefPtr<SxFastLane>& lane, std::string& out,
                                       bool remove) const;
    virtual void setMessageWriterId(int32_t id) { _writerId = id; }
    virtual int32_t getMessageWriterId() const { return _writerId; }
    virtual void setTag(const std::string& tag) { _tag = tag; }
    virtual std::string getTag() const { return _tag; }

    const std::string& getPath() const { return _path; }
    void setPath(const std::string& path) { _path = path; }
    const std::string& getMethod() const { return _method; }
    void setMethod(const std::string& method) { _method = method; }
    const json::UnknownElement& getData() const { return _data; }
    void setDataElement(const json::UnknownElement& data) { _data = data; }
    void setDataElement(json::UnknownElement&& data) { _data = std::move(data); }
    int32_t getErrorCode() const { return _errorCode; }
    void setErrorCode(int32_t code) { _errorCode = code; }
    const std::string& getResponsePath() const { return _responsePath; }
    void setResponsePath(const std::string& path) { _responsePath = path; }
    const std::string& getMimeType() const { return _mimeType; }
    void setMimeType(const std::string& mimeType) { _mimeType = mimeType; }
    const std::string& getConsumer() const { return _consumer; }
    void setConsumer(const std::string& consumer) { _consumer = consumer; }

  private:
    // writeJson() through the stream writer, for data that nests or a lane entry.
    void writeJsonNested(std::string& text) const;

    std::string _path;
    std::string _method;
    json::UnknownElement _data;
    int32_t _errorCode;
    std::string _responsePath;
    std::string _mimeType;
    int32_t _writerId;
    // Only for a payload in the lane: most messages have none, and an entry's default type is
    // a text too long to be kept without allocating.
    std::optional<SxFastLane::Entry> _fastLaneEntry;
    std::string _consumer;
    std::string _tag;
};

}  // namespace SX_2_3
