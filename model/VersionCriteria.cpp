/*
 * Parses a version query into a list of terms and tests versions against that list. PVCPVT reads
 * the query character by character, with _state saying what may come next and _term collecting the
 * current term until finishTerm stores it; its matches() then walks the stored terms and accepts
 * at the first hit. VersionCriteria owns the query text and builds the parsed form at the first
 * match. Whatever changes the text must drop that parsed form, or later matches would answer for
 * the old query.
 */
#include "model/VersionCriteria.h"

#include <cctype>

namespace ZT {

namespace {

// Position of the parser within the query. PVCPVT::_state starts at 0 in the header, so kStart has
// to keep that value.
enum State : int32_t {
    kStart = 0,
    kAfterOperator = 1,
    kInVersion = 2,
    kInWord = 3,
    kAfterVersion = 5,
    kAfterWord = 6,
    kAfterAny = 7,
};

// Majors from this one on widen to the next minor version rather than the next major.
const uint32_t kMinorRangeMajor = 2022;

}  // namespace

// Starts a new term. Clearing the text matters because finishTerm leaves it in _term, and later
// characters are appended.
void PVCPVT::setTerm(int32_t code) {
    _term.code = code;
    _term.text.clear();
}

// Turns the collected text into the operand and stores a copy of the term. Terms without text,
// such as a range mark or "||", get 0.0.0.0.
void PVCPVT::finishTerm() {
    _term.operand = Version(_term.text);
    _terms.push_back(_term);
}

// Neither _state nor _terms is reset here, so an object can parse one query; the callers in
// VersionCriteria create a new PVCPVT for each parse. Returning false leaves the terms stored so
// far in place.
bool PVCPVT::buildWithQuery(const std::string& query) {
    const size_t n = query.size();
    for (size_t i = 0; i < n; ++i) {
        // "*" already accepts all versions, so the rest of the query is not read.
        if (_state == kAfterAny) {
            break;
        }
        const char c = query[i];
        // std::isalpha is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        const unsigned char uc = static_cast<unsigned char>(c);
        switch (c) {
            case ' ':
                if (_state == kInVersion || _state == kInWord) {
                    finishTerm();
                    _state = _state == kInVersion ? kAfterVersion : kAfterWord;
                    // A number that follows with no operator between becomes a kNone term, which
                    // matches nothing.
                    _term.code = VersionOp::kNone;
                }
                break;
            case '*':
                if (_state != kStart) {
                    return false;
                }
                setTerm(VersionOp::kAny);
                finishTerm();
                _state = kAfterAny;
                break;
            case '-':
                // A dash directly after a digit also ends the version, so "1.0-2.0" parses like
                // "1.0 - 2.0".
                if (_state == kInVersion) {
                    finishTerm();
                    _term.code = VersionOp::kNone;
                    _state = kAfterVersion;
                }
                // A range needs a version on its left and an exact term at the front of the list:
                // ">1 - 2" fails here, with its ">1" term already stored.
                if (_state != kAfterVersion ||
                    !(_terms.empty() || _terms.front().code == VersionOp::kExact)) {
                    return false;
                }
                setTerm(VersionOp::kRange);
                finishTerm();
                // Back to the start state, so that the upper bound is read as an exact term: "1.0
                // - 2.0" is stored as exact 1.0, range, exact 2.0.
                _state = kStart;
                break;
            case '<':
            case '>':
            case '^':
            case '~': {
                if (_state != kStart) {
                    return false;
                }
                // Looks one character ahead for "=" and skips it, so that ">=" becomes one term;
                // "^" and "~" take no "=".
                const bool orEqual = (c == '<' || c == '>') && i + 1 < n && query[i + 1] == '=';
                if (orEqual) {
                    ++i;
                }
                if (c == '<') {
                    setTerm(orEqual ? VersionOp::kLessOrEqual : VersionOp::kLess);
                } else if (c == '>') {
                    setTerm(orEqual ? VersionOp::kGreaterOrEqual : VersionOp::kGreater);
                } else {
                    setTerm(c == '^' ? VersionOp::kCaret : VersionOp::kTilde);
                }
                _state = kAfterOperator;
                break;
            }
            case '|':
                if (_state == kAfterVersion || _state == kAfterWord) {
                    // A single "|" is an error, also as the last character, where the bounds test
                    // avoids reading past the end.
                    if (i + 1 >= n || query[i + 1] != '|') {
                        return false;
                    }
                    ++i;
                    setTerm(VersionOp::kOr);
                    finishTerm();
                    _term.code = VersionOp::kNone;
                    _state = kStart;
                }
                break;
            case '.':
                _term.text += c;
                break;
            default:
                if (std::isalpha(uc)) {
                    if (_state == kStart) {
                        setTerm(VersionOp::kWord);
                        _state = kInWord;
                    } else if (_state == kAfterOperator) {
                        return false;
                    }
                    _term.text += c;
                } else if (c >= '0' && c <= '9') {
                    // Digits after an operator keep that operator's code, so ">2" stays a
                    // greater-than term; a number is exact only where a term starts.
                    if (_state == kStart) {
                        setTerm(VersionOp::kExact);
                    }
                    _state = kInVersion;
                    _term.text += c;
                }
                break;
        }
    }
    // The end of the query closes an open term, as no space follows it.
    if (_state == kInVersion || _state == kInWord) {
        finishTerm();
    }
    return !_terms.empty();
}

// Terms are alternatives, so the first hit decides and a "||" term needs no handling of its own.
// Range bounds are carried from term to term in previous and rangePending.
bool PVCPVT::matches(const Version& version) const {
    Version previous;
    bool rangePending = false;
    for (const VersionOp& op : _terms) {
        const Version& t = op.operand;
        switch (op.code) {
            case VersionOp::kGreater:
                if (version > t) {
                    return true;
                }
                break;
            case VersionOp::kGreaterOrEqual:
                if (version >= t) {
                    return true;
                }
                break;
            case VersionOp::kLess:
                if (version < t) {
                    return true;
                }
                break;
            case VersionOp::kLessOrEqual:
                if (version <= t) {
                    return true;
                }
                break;
            case VersionOp::kAny:
                return true;
            case VersionOp::kExact: {
                bool hit;
                // With no range pending this is plain equality. Otherwise the bounds are put in
                // order and the higher one is excluded: for "1.0 - 2.0", 1.0 already hits as the
                // first exact term, 1.5 hits at the second, and 2.0 does not.
                if (!rangePending) {
                    hit = version == t;
                } else if (previous < t) {
                    hit = previous <= version && version < t;
                } else {
                    hit = t <= version && version < previous;
                }
                rangePending = false;
                previous = t;
                if (hit) {
                    return true;
                }
                break;
            }
            case VersionOp::kRange:
                rangePending = true;
                break;
            default:
                break;
        }
    }
    return false;
}

VersionCriteria::VersionCriteria(const std::string& query) : _query(query) {}

// Copies the text alone; the copy parses it again at its first match.
VersionCriteria::VersionCriteria(const VersionCriteria& other) : _query(other._query) {}

VersionCriteria& VersionCriteria::operator=(const VersionCriteria& other) {
    if (this != &other) {
        _query = other._query;
        // The old terms belong to the previous query; matches() would go on using them if they
        // were kept.
        _parsed.reset();
    }
    return *this;
}

VersionCriteria::~VersionCriteria() = default;

bool VersionCriteria::matches(const Version& version) {
    if (_query.empty()) {
        return false;
    }
    if (!_parsed) {
        // An invalid query is still evaluated with the terms read before the error.
        _parsed.reset(new PVCPVT);
        _parsed->buildWithQuery(_query);
    }
    return _parsed->matches(version);
}

bool VersionCriteria::hasValidQuery() const {
    // Parses into a scratch object, so the method can be const and leaves the kept parse alone.
    PVCPVT scratch;
    return !_query.empty() && scratch.buildWithQuery(_query);
}

bool VersionCriteria::isGlobalMatch() const {
    return _query == "*";
}

bool VersionCriteria::isExactMatch() const {
    if (_query.empty()) {
        return false;
    }
    PVCPVT scratch;
    // The term count rules out ranges and alternatives, the code rules out operators: "2023.1"
    // passes, "1.0 - 2.0" has three terms and ">=1" has another code.
    return scratch.buildWithQuery(_query) && scratch.terms().size() == 1 &&
           scratch.terms().front().code == VersionOp::kExact;
}

bool VersionCriteria::convertExactMatchToRange() {
    if (!isExactMatch()) {
        return false;
    }
    const Version v(_query);
    // Depends on matches() excluding the upper bound: "5.2" becomes "5-6", which takes 5.9 but not
    // 6.0, and "2023.1.4" becomes "2023.1-2023.2", which also takes in 2023.1.0.
    if (v.major() < kMinorRangeMajor) {
        _query = std::to_string(v.major()) + "-" + std::to_string(v.major() + 1);
    } else {
        _query = std::to_string(v.major()) + "." + std::to_string(v.minor()) + "-" +
                 std::to_string(v.major()) + "." + std::to_string(v.minor() + 1);
    }
    _parsed.reset();
    return true;
}

}  // namespace ZT
