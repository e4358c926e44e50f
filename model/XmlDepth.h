#pragma once

#include <string>

namespace ZTL {

// The deepest element nesting TinyXML would enter for the text (an upper bound), so that text
// nested too deep for its recursive reader can be refused before it is parsed.
int XmlNestingDepth(const std::string& text);

}  // namespace ZTL
