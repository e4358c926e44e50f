#pragma once

#include <map>
#include <string>

namespace ZT {

// The installer's user-interface texts: per-language tables read from an XML file, looked up by
// key with a fall-back to English. Texts meant for another operating system are dropped while
// reading. Filled once at start-up, read-only afterwards.
class XMLStringsResource {
  public:
    using StringsMap = std::map<std::string, std::string>;

    static const char* const kElementName_ztstrings;
    static const char* const kElementName_strings;
    static const char* const kElementName_string;
    static const char* const kAttrName_version;
    static const char* const kAttrName_lang;
    static const char* const kAttrName_key;
    static const char* const kAttrName_os;
    static const char* const kLangCode_en;
    // The "os" value of texts this build keeps; texts for any other system are skipped.
    static const char* const kOSValue_current;

    XMLStringsResource() = default;
    virtual ~XMLStringsResource();

    // The whole file through ParseXMLText; a file that cannot be read fails to parse.
    bool ReadResource(const std::string& path);
    // Replaces the tables from the text; false with one message on the standard error stream on
    // a format error (languages read before it stay), silently on an XML syntax error.
    bool ParseXMLText(const std::string& text);

    // The text, falling back to English with warnings on the standard error stream; empty when
    // neither has it.
    std::string GetValue(const std::string& key, const std::string& lang) const;
    bool HasLang(const std::string& lang) const;
    // The table of a language that exists (std::out_of_range for another; ask HasLang first).
    const StringsMap& GetStringsMap(const std::string& lang) const;
    // Replaces every occurrence of the token in every text; a value holding the token is not
    // expanded again. An empty token changes nothing.
    void ReplaceTokens(const std::string& token, const std::string& value);

    const std::string& GetVersion() const { return version; }

  private:
    std::string version;
    std::map<std::string, StringsMap> tables;
};

}  // namespace ZT
