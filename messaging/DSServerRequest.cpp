#include "messaging/DSServerRequest.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/JsonParse.h"
#include "foundation/json/Writer.h"

namespace ZT {

namespace {
// Views, so that comparing a name with them looks at its length first.
constexpr std::string_view kResourceKey = "resource";
constexpr std::string_view kActionKey = "actionType";
constexpr std::string_view kContentKey = "content";

// Reads an envelope in one pass over its text: "resource" and "actionType" are kept, and an
// object "content" is written in the Cajun text layout as it is read, so that no tree of the
// envelope is built, walked and freed for each request. It accepts and refuses what reading the
// envelope into an object did: the text must be one object, and no object in it may give a
// name twice (the names of each object are compared when it ends).
class EnvelopeReader {
  public:
    // Room for the names and frames of a usual envelope, so they are not regrown a step at a time.
    explicit EnvelopeReader(size_t textSize) : m_textSize(textSize) {
        m_frames.reserve(8);
        m_names.reserve(16);
    }

    bool Null() { return value(Kind::kOther, [this] { m_writer.Null(); }); }
    bool Bool(bool b) { return value(Kind::kOther, [this, b] { m_writer.Boolean(b); }); }
    bool Int(int i) { return integer(i); }
    bool Uint(unsigned u) { return integer(u); }
    bool Int64(int64_t i) { return number(static_cast<double>(i)); }
    bool Uint64(uint64_t u) { return number(static_cast<double>(u)); }
    bool Double(double d) { return number(d); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return value(Kind::kString, [this, text, length] {
            m_writer.String(std::string(text, length));
        }, text, length);
    }
    bool StartObject() {
        if (m_frames.empty()) {
            m_frames.push_back({true, false, 0});
            return true;
        }
        const bool writes = startsContent(true) || writing();
        if (writes) {
            m_writer.BeginObject();
        }
        m_frames.push_back({true, writes, m_names.size()});
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        m_names.emplace_back(text, length);
        if (m_frames.size() == 1) {
            m_member = memberOf(m_names.back());
        } else if (writing()) {
            m_writer.Name(m_names.back());
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (frame.writes) {
            m_writer.EndObject();
        }
        const bool unique = namesAreDistinct(m_names, frame.firstName, m_sorted);
        m_names.resize(frame.firstName);
        return unique;
    }
    bool StartArray() {
        if (m_frames.empty()) {
            return false;  // the envelope is an object
        }
        const bool writes = startsContent(false) || writing();
        if (writes) {
            m_writer.BeginArray();
        }
        m_frames.push_back({false, writes, m_names.size()});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (m_frames.back().writes) {
            m_writer.EndArray();
        }
        m_frames.pop_back();
        return true;
    }

    // After a successful parse.
    bool hasContent() const { return m_hasContent; }
    bool contentIsObject() const { return m_contentIsObject; }
    std::string& content() { return m_content; }
    const std::string& resource() const { return m_resource; }
    bool hasAction() const { return m_hasAction; }
    double action() const { return m_action; }

  private:
    enum class Member { kOther, kResource, kAction, kContent };
    enum class Kind { kString, kNumber, kOther };
    struct Frame {
        bool object;
        bool writes;        // inside the content object: its events are written
        size_t firstName;   // where this object's names start in m_names
    };

    static Member memberOf(const std::string& name) {
        if (name == kContentKey) {
            return Member::kContent;
        }
        if (name == kResourceKey) {
            return Member::kResource;
        }
        return name == kActionKey ? Member::kAction : Member::kOther;
    }

    bool writing() const { return !m_frames.empty() && m_frames.back().writes; }
    bool atEnvelopeMember() const { return m_frames.size() == 1; }

    // A container that begins the value of an envelope member: only an object "content" is
    // written.
    bool startsContent(bool object) {
        // A second "content" is not written: the envelope is refused for the repeated name.
        if (!atEnvelopeMember() || m_member != Member::kContent || m_hasContent) {
            return false;
        }
        m_hasContent = true;
        m_contentIsObject = object;
        if (object) {
            // Its text is most of the envelope's: grown once rather than doubling from nothing.
            m_content.reserve(m_textSize + m_textSize / 4);
        }
        return object;
    }

    bool number(double d) {
        // The writer refuses what is not finite; the parser hands over no such number.
        if (writing() && !std::isfinite(d)) {
            return false;
        }
        m_number = d;
        return value(Kind::kNumber, [this] { m_writer.Number(m_number); });
    }

    // The parser's 32-bit kinds: written as the same number without a double's conversion.
    bool integer(int64_t i) {
        m_number = static_cast<double>(i);
        return value(Kind::kNumber, [this, i] { m_writer.Integer(i); });
    }

    template <class Write>
    bool value(Kind kind, Write write, const char* text = nullptr, size_t length = 0) {
        if (m_frames.empty()) {
            return false;  // the envelope is an object
        }
        if (writing()) {
            write();
        } else if (atEnvelopeMember()) {
            switch (m_member) {
                case Member::kContent:
                    if (!m_hasContent) {
                        m_hasContent = true;
                        m_contentIsObject = false;
                    }
                    break;
                case Member::kResource:
                    if (kind == Kind::kString) {
                        m_resource.assign(text, length);
                    }
                    break;
                case Member::kAction:
                    m_hasAction = kind == Kind::kNumber;
                    m_action = m_number;
                    break;
                case Member::kOther:
                    break;
            }
        }
        return true;
    }

    size_t m_textSize;
    std::vector<Frame> m_frames;
    // The names of the open objects, innermost last.
    std::vector<std::string> m_names;
    std::vector<std::string_view> m_sorted;
    Member m_member = Member::kOther;
    double m_number = 0;
    std::string m_content;
    json::StreamWriter m_writer{m_content};
    bool m_hasContent = false;
    bool m_contentIsObject = false;
    std::string m_resource;
    bool m_hasAction = false;
    double m_action = 0;
};

}  // namespace

bool ReadRequestEnvelope(const std::string& text, const std::string& baseUrl,
                         bool nonObjectContentIsEmpty, ServerRequest& request) {
    try {
        EnvelopeReader envelope(text.size());
        if (parseJsonEvents(envelope, text).IsError()) {
            return false;
        }
        if (envelope.hasContent()) {
            if (envelope.contentIsObject()) {
                request.setContent(std::move(envelope.content()));
            } else if (nonObjectContentIsEmpty) {
                request.setContent(json::Writer::ToString(json::Object()));
            } else {
                return false;
            }
        }
        int32_t action = eServerRequestGet;
        if (envelope.hasAction()) {
            const double number = envelope.action();
            // Only a value an integer can hold; anything else keeps the default.
            if (std::isfinite(number) && number >= std::numeric_limits<int32_t>::min() &&
                number <= std::numeric_limits<int32_t>::max()) {
                action = static_cast<int32_t>(number);
            }
        }
        request.setUrl(Url::CreateFromAbsoluteURL(baseUrl + envelope.resource()));
        request.setAction(static_cast<_zt_server_request_methods>(action));
        return true;
    } catch (...) {
        return false;
    }
}

RefPtr<DSServerRequest> DSServerRequest::CreateFromMsg(const std::string& text,
                                                       const std::string& baseUrl) {
    RefPtr<DSServerRequest> request(new DSServerRequest(eServerRequestGet));
    if (!ReadRequestEnvelope(text, baseUrl, false, *request)) {
        return RefPtr<DSServerRequest>();
    }
    return request;
}

}  // namespace ZT
