/*
 * Reads a private key and a JSON document, signs one member and writes the whole document with its
 * signature to the output stream. Each step that fails puts one message on the error stream and
 * ends the run, and nothing reaches the output before signing has succeeded.
 */
#include "foundation/tools/SignJsonTool.h"

#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"

namespace ZT {

namespace {

constexpr const char* kUsage = "usage: sign-json-document <private-key.pem> <document.json> <member>";

// Returns false when the file cannot be opened. An empty file counts as read and leaves the text
// empty.
bool readWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int RunSignJsonTool(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err) {
    if (arguments.size() != 3) {
        err << kUsage << "\n";
        return 2;
    }
    const std::string& keyPath = arguments[0];
    const std::string& documentPath = arguments[1];
    const std::string& member = arguments[2];

    std::string keyPem;
    if (!readWholeFile(keyPath, keyPem)) {
        err << "cannot read the key '" << keyPath << "'\n";
        return 1;
    }
    std::string documentText;
    if (!readWholeFile(documentPath, documentText)) {
        err << "cannot read the document '" << documentPath << "'\n";
        return 1;
    }
    json::Object document;
    try {
        // The reader reports bad input by throwing, which is turned into a message and exit status
        // 1 here.
        json::Reader::Read(document, documentText);
    } catch (const std::exception& e) {
        err << "'" << documentPath << "' is not a JSON object: " << e.what() << "\n";
        return 1;
    }
    std::string error;
    // The signature is added to the document in place, so the object written below is the signed
    // one.
    const bool signedOk = Plenora::SignJsonMember(document, member, keyPem, error);
    std::fill(keyPem.begin(), keyPem.end(), '\0');
    if (!signedOk) {
        err << error << "\n";
        return 1;
    }
    json::Writer::Write(document, out);
    out << "\n";
    // Flushing before the stream is tested brings out a late write error, such as a full disk,
    // which then gives status 1 instead of 0.
    out.flush();
    return out ? 0 : 1;
}

}  // namespace ZT
