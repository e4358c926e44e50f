/*
 * Turns a bridge message into JSON text and back. Writing takes one of two routes that must give
 * the same members in the same order: flat messages are put together from literals, while array or
 * object data, or a fast lane entry, goes through the stream writer. textForm() tells separately
 * what a reader will find, by measuring how deep the data nests. The member list is spelled out in
 * populateJsonObject, writeJson and writeJsonNested, so a new or moved key has to be changed in
 * all three, and in initWithJsonObject if it is to be read back.
 */
#include "sorrel/api/SxApiMessage.h"

#include <charconv>
#include <stdexcept>

#include "foundation/json/GetJsonType.h"
#include "foundation/json/JsonParse.h"
#include "foundation/json/Writer.h"

namespace SX_2_3 {

namespace {

// Whether an element nests no more than `levels` containers deep, itself included.
class NestingCheck : public json::ConstVisitor {
  public:
    // With 2 levels, [[1]] fits, as numbers cost nothing, but [[[]]] does not: the third array
    // finds `_left` at 0.
    explicit NestingCheck(unsigned levels) : _left(levels) {}

    void Visit(const json::Array& array) override {
        if (!enter()) {
            return;
        }
        for (const json::UnknownElement& element : array) {
            if (!_fits) {
                break;
            }
            element.Accept(*this);
        }
        // Gives the level back, so siblings are measured from the same depth: [[],[]] needs two
        // levels, not three.
        ++_left;
    }
    void Visit(const json::Object& object) override {
        if (!enter()) {
            return;
        }
        for (const json::Object::Member& member : object) {
            if (!_fits) {
                break;
            }
            member.element.Accept(*this);
        }
        ++_left;
    }
    void Visit(const json::Number&) override {}
    void Visit(const json::String&) override {}
    void Visit(const json::Boolean&) override {}
    void Visit(const json::Null&) override {}

    bool fits() const { return _fits; }

  private:
    // Once `_fits` is false it stays false and the loops above stop at it, so the walk goes at
    // most one container past the levels given, however deep the data is.
    bool enter() {
        if (_left == 0) {
            _fits = false;
            return false;
        }
        --_left;
        return true;
    }

    unsigned _left;
    bool _fits = true;
};

// Names, quotes, separators and numbers of a message's text around its values, and more
// when the payload lies in the lane.
constexpr size_t kLayoutBytes = 256;

// What writing the message needs to know of its data: its kind, and room for it if it is text.
class DataShape : public json::ConstVisitor {
  public:
    // Only the outermost element is looked at: a container is not walked, since its kind alone
    // decides the route.
    void Visit(const json::Array&) override { container = true; }
    void Visit(const json::Object&) override { container = true; }
    void Visit(const json::Number&) override {}
    void Visit(const json::String& string) override {
        // With a few escapes.
        textBytes = string.Value().size() + string.Value().size() / 8;
    }
    void Visit(const json::Boolean&) override {}
    void Visit(const json::Null&) override {}

    bool container = false;
    // Just a reserve hint: 800 bytes of text ask for 900, and a low guess costs no more than
    // reallocation.
    size_t textBytes = 0;
};

// A 32-bit integer as the stream writer writes it as a number: its twenty significant digits
// hold every such integer, so it comes out in plain decimal.
void appendInteger(std::string& text, int32_t value) {
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room and
    // its error code needs no check. It writes no terminating zero, hence the append by range.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    text.append(digits, end);
}

template <size_t N>
void appendLiteral(std::string& text, const char (&literal)[N]) {
    // N counts the literal's terminating zero, which must stay out of the text: "\n}" has N = 3
    // and adds 2 characters.
    text.append(literal, N - 1);
}

}  // namespace

SxApiMessage::SxApiMessage() : SxApiMessage("POST") {}

SxApiMessage::SxApiMessage(const std::string& method)
    : _method(method), _errorCode(0), _writerId(kNoWriter), _consumer(kDefaultConsumer) {}

SxApiMessage::~SxApiMessage() = default;

bool SxApiMessage::populateJsonObject(json::Object& object) const {
    // The entry is written to a local first, so a refusal returns before `object` has received a
    // key.
    json::Object fastLane;
    if (_fastLaneEntry && !_fastLaneEntry->populateJsonObject(fastLane)) {
        return false;
    }
    object.Insert(json::Object::Member("path", json::String(_path)));
    object.Insert(json::Object::Member("method", json::String(_method)));
    object.Insert(json::Object::Member("data", _data));
    object.Insert(json::Object::Member("errorCode", json::Number(_errorCode)));
    object.Insert(json::Object::Member("responsePath", json::String(_responsePath)));
    object.Insert(json::Object::Member("consumer", json::String(_consumer)));
    object.Insert(json::Object::Member("tag", json::String(_tag)));
    object.Insert(json::Object::Member("mimeType", json::String(_mimeType)));
    object.Insert(json::Object::Member("mwId", json::Number(_writerId)));
    if (_fastLaneEntry) {
        object.Insert(json::Object::Member("fastLane", fastLane));
    }
    return true;
}

std::string SxApiMessage::writeJson() const {
    // The members and their order are those of populateJsonObject.
    DataShape data;
    _data.Accept(data);
    std::string text;
    text.reserve(kLayoutBytes + _path.size() + _method.size() + _responsePath.size() +
                 _consumer.size() + _tag.size() + _mimeType.size() + data.textBytes);
    try {
        // Inside the try, so that JSON exceptions from either route leave as the same
        // std::runtime_error.
        if (data.container || _fastLaneEntry) {
            writeJsonNested(text);
            return text;
        }
        // Nothing nests: the one-level layout is written directly, each value as the stream
        // writer writes it.
        json::StreamWriter value(text);
        // `value` appends to the same string, so these calls must stay in output order. The line
        // breaks, tabs and spaces in the literals are layout that has to match the stream
        // writer's.
        appendLiteral(text, "{\n\t\"path\" : ");
        json::AppendQuoted(text, _path);
        appendLiteral(text, ",\n\t\"method\" : ");
        json::AppendQuoted(text, _method);
        appendLiteral(text, ",\n\t\"data\" : ");
        // Only a scalar gets here, so no nested level has to be indented.
        value.Element(_data);
        appendLiteral(text, ",\n\t\"errorCode\" : ");
        appendInteger(text, _errorCode);
        appendLiteral(text, ",\n\t\"responsePath\" : ");
        json::AppendQuoted(text, _responsePath);
        appendLiteral(text, ",\n\t\"consumer\" : ");
        json::AppendQuoted(text, _consumer);
        appendLiteral(text, ",\n\t\"tag\" : ");
        json::AppendQuoted(text, _tag);
        appendLiteral(text, ",\n\t\"mimeType\" : ");
        json::AppendQuoted(text, _mimeType);
        appendLiteral(text, ",\n\t\"mwId\" : ");
        appendInteger(text, _writerId);
        appendLiteral(text, "\n}");
    } catch (const json::Exception&) {
        throw std::runtime_error("Could not serialize object");
    }
    return text;
}

void SxApiMessage::writeJsonNested(std::string& text) const {
    json::StreamWriter writer(text);
    writer.BeginObject();
    writer.Name("path");
    writer.String(_path);
    writer.Name("method");
    writer.String(_method);
    writer.Name("data");
    writer.Element(_data);
    writer.Name("errorCode");
    writer.Number(_errorCode);
    writer.Name("responsePath");
    writer.String(_responsePath);
    writer.Name("consumer");
    writer.String(_consumer);
    writer.Name("tag");
    writer.String(_tag);
    writer.Name("mimeType");
    writer.String(_mimeType);
    writer.Name("mwId");
    writer.Number(_writerId);
    if (_fastLaneEntry) {
        json::Object fastLane;
        _fastLaneEntry->populateJsonObject(fastLane);
        writer.Name("fastLane");
        writer.Element(fastLane);
    }
    writer.EndObject();
}

SxTextForm SxApiMessage::textForm() const {
    if (_fastLaneEntry) {
        return SxTextForm::eUnread;
    }
    // The message's own object is the first level that the readers count.
    NestingCheck check(ZT::kMaxJsonNestingDepth - 1);
    _data.Accept(check);
    return check.fits() ? SxTextForm::eWholeMessageWithoutPayload : SxTextForm::eUnread;
}

bool SxApiMessage::initWithJsonObject(const json::Object& object) {
    // Cleared first because GetJsonType leaves a field alone when its key is missing or unfit;
    // otherwise a reused message would keep values of the one before.
    _path.clear();
    _method.clear();
    _responsePath.clear();
    _consumer.clear();
    _tag.clear();
    _data = json::Null();
    _errorCode = 0;
    _fastLaneEntry.reset();

    GetJsonType<json::String, std::string>("consumer", _consumer, object);
    GetJsonType<json::String, std::string>("path", _path, object);
    GetJsonType<json::String, std::string>("method", _method, object);
    GetJsonType<json::String, std::string>("responsePath", _responsePath, object);
    GetJsonType<json::String, std::string>("tag", _tag, object);
    const json::Object::const_iterator data = object.Find("data");
    // Data is taken whatever its kind; without the key it stays null.
    if (data != object.End()) {
        _data = data->element;
    }
    // Truncated toward zero; a number outside 32 bits leaves the field as it was.
    GetJsonType<json::Number, int>("errorCode", _errorCode, object);
    GetJsonType<json::Number, int>("mwId", _writerId, object);

    const json::Object::const_iterator fastLane = object.Find("fastLane");
    if (fastLane != object.End()) {
        json::Object entry;
        SxFastLane::Entry read;
        // The entry is read into a local, and the message takes it only when it was accepted. On
        // failure the keys read above stay set, so a caller should not go on to use the message.
        if (!GetJsonType<json::Object, json::Object>(entry, fastLane->element) ||
            !read.initWithJsonObject(entry)) {
            return false;
        }
        _fastLaneEntry = std::move(read);
    }
    GetJsonType<json::String, std::string>("mimeType", _mimeType, object);
    return true;
}

void SxApiMessage::setData(const Serializable& object) {
    json::Object data;
    if (object.populateJsonObject(data)) {
        _data = data;
        _mimeType = "application/json";
    }
}

void SxApiMessage::setFastLaneData(const SxFastLane::Entry& entry) {
    // `_data` is left alone and is still written beside the entry.
    _fastLaneEntry = entry;
}

const SxFastLane::Entry& SxApiMessage::getFastLaneData() const {
    // Never destroyed: messages may be read while the process exits.
    static const auto* const kNone = new SxFastLane::Entry();
    // The reference goes into this message: a later setFastLaneData overwrites the entry and
    // initWithJsonObject ends it.
    return _fastLaneEntry ? *_fastLaneEntry : *kNone;
}

bool SxApiMessage::getStringFromFastLane(const RefPtr<SxFastLane>& lane, std::string& out,
                                         bool remove) const {
    // Emptied before the checks, so no false result can leave old text behind.
    out.clear();
    if (!_fastLaneEntry || lane.isNull()) {
        return false;
    }
    RefPtr<SxScopedBuffer> buffer = lane->retrieve(*_fastLaneEntry, remove);
    if (buffer.isNull()) {
        return false;
    }
    buffer->toString(out);
    return true;
}

}  // namespace SX_2_3
