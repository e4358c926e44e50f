#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/Version.h"

namespace ZT {

// One term of a parsed criteria query.
struct VersionOp {
    enum Code : int32_t {
        kNone = 0,
        kGreater = 1,
        kGreaterOrEqual = 2,
        kLess = 3,
        kLessOrEqual = 4,
        kTilde = 5,
        kCaret = 6,
        kAny = 7,
        kExact = 8,
        kRange = 9,
        kWord = 10,
        kOr = 11,
    };
    int32_t code = kNone;
    std::string text;
    // The operand read from text when the term was finished.
    Version operand;
};

// The parsed form of one criteria query, evaluated against versions.
class PVCPVT {
  public:
    // True when the whole query was accepted and gave at least one term. On an invalid query the
    // terms finished before the error stay.
    bool buildWithQuery(const std::string& query);
    bool matches(const Version& version) const;
    const std::vector<VersionOp>& terms() const { return _terms; }

  private:
    void setTerm(int32_t code);
    void finishTerm();

    VersionOp _term;
    int32_t _state = 0;
    std::vector<VersionOp> _terms;
};

// A version query such as ">=2023", "1.0 - 2.0", "1.0 || 3.0" or "*".
class VersionCriteria {
  public:
    VersionCriteria() = default;
    explicit VersionCriteria(const std::string& query);
    VersionCriteria(const VersionCriteria& other);
    VersionCriteria& operator=(const VersionCriteria& other);
    virtual ~VersionCriteria();

    // False for an empty query; the parsed form is built on first use and kept.
    bool matches(const Version& version);
    bool hasValidQuery() const;
    const std::string& getQuery() const { return _query; }
    bool isGlobalMatch() const;
    bool isExactMatch() const;
    // Widens an exact query to the range up to the next major (below 2022) or minor version.
    bool convertExactMatchToRange();

    bool operator==(const VersionCriteria& o) const { return _query == o._query; }
    bool operator!=(const VersionCriteria& o) const { return !(*this == o); }

  private:
    std::string _query;
    std::unique_ptr<PVCPVT> _parsed;
};

}  // namespace ZT
