#pragma once

#include <string>

#include <tinyxml.h>

namespace ZTL {

// The deepest element nesting TinyXML would enter for the text (an upper bound), so that text
// nested too deep for its recursive reader can be refused before it is parsed.
int XmlNestingDepth(const std::string& text);

// Parses text into the document from a copy that ends in a few NULs: in UTF-8 mode the reader
// steps over a whole multi-byte sequence at once, and so ran past the end of text that stops
// inside one.
void ParseXmlText(TiXmlDocument& document, const std::string& text, TiXmlEncoding encoding);

}  // namespace ZTL
