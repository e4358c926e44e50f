#include "model/VersionCriteria.h"

#include <cctype>

namespace ZT {

namespace {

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

void PVCPVT::setTerm(int32_t code) {
    term_.code = code;
    term_.text.clear();
}

void PVCPVT::finishTerm() {
    term_.operand = Version(term_.text);
    terms_.push_back(term_);
}

bool PVCPVT::buildWithQuery(const std::string& query) {
    const size_t n = query.size();
    for (size_t i = 0; i < n; ++i) {
        if (state_ == kAfterAny) {
            break;
        }
        const char c = query[i];
        const unsigned char uc = static_cast<unsigned char>(c);
        switch (c) {
            case ' ':
                if (state_ == kInVersion || state_ == kInWord) {
                    finishTerm();
                    state_ = state_ == kInVersion ? kAfterVersion : kAfterWord;
                    term_.code = VersionOp::kNone;
                }
                break;
            case '*':
                if (state_ != kStart) {
                    return false;
                }
                setTerm(VersionOp::kAny);
                finishTerm();
                state_ = kAfterAny;
                break;
            case '-':
                if (state_ == kInVersion) {
                    finishTerm();
                    term_.code = VersionOp::kNone;
                    state_ = kAfterVersion;
                }
                if (state_ != kAfterVersion ||
                    !(terms_.empty() || terms_.front().code == VersionOp::kExact)) {
                    return false;
                }
                setTerm(VersionOp::kRange);
                finishTerm();
                state_ = kStart;
                break;
            case '<':
            case '>':
            case '^':
            case '~': {
                if (state_ != kStart) {
                    return false;
                }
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
                state_ = kAfterOperator;
                break;
            }
            case '|':
                if (state_ == kAfterVersion || state_ == kAfterWord) {
                    if (i + 1 >= n || query[i + 1] != '|') {
                        return false;
                    }
                    ++i;
                    setTerm(VersionOp::kOr);
                    finishTerm();
                    term_.code = VersionOp::kNone;
                    state_ = kStart;
                }
                break;
            case '.':
                term_.text += c;
                break;
            default:
                if (std::isalpha(uc)) {
                    if (state_ == kStart) {
                        setTerm(VersionOp::kWord);
                        state_ = kInWord;
                    } else if (state_ == kAfterOperator) {
                        return false;
                    }
                    term_.text += c;
                } else if (c >= '0' && c <= '9') {
                    if (state_ == kStart) {
                        setTerm(VersionOp::kExact);
                    }
                    state_ = kInVersion;
                    term_.text += c;
                }
                break;
        }
    }
    if (state_ == kInVersion || state_ == kInWord) {
        finishTerm();
    }
    return !terms_.empty();
}

bool PVCPVT::matches(const Version& version) const {
    Version previous;
    bool rangePending = false;
    for (const VersionOp& op : terms_) {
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

VersionCriteria::VersionCriteria(const std::string& query) : query_(query) {}

VersionCriteria::VersionCriteria(const VersionCriteria& other) : query_(other.query_) {}

VersionCriteria& VersionCriteria::operator=(const VersionCriteria& other) {
    if (this != &other) {
        query_ = other.query_;
        parsed_.reset();
    }
    return *this;
}

VersionCriteria::~VersionCriteria() = default;

bool VersionCriteria::matches(const Version& version) {
    if (query_.empty()) {
        return false;
    }
    if (!parsed_) {
        // An invalid query is still evaluated with the terms read before the error.
        parsed_.reset(new PVCPVT);
        parsed_->buildWithQuery(query_);
    }
    return parsed_->matches(version);
}

bool VersionCriteria::hasValidQuery() const {
    PVCPVT scratch;
    return !query_.empty() && scratch.buildWithQuery(query_);
}

bool VersionCriteria::isGlobalMatch() const {
    return query_ == "*";
}

bool VersionCriteria::isExactMatch() const {
    if (query_.empty()) {
        return false;
    }
    PVCPVT scratch;
    return scratch.buildWithQuery(query_) && scratch.terms().size() == 1 &&
           scratch.terms().front().code == VersionOp::kExact;
}

bool VersionCriteria::convertExactMatchToRange() {
    if (!isExactMatch()) {
        return false;
    }
    const Version v(query_);
    if (v.major() < kMinorRangeMajor) {
        query_ = std::to_string(v.major()) + "-" + std::to_string(v.major() + 1);
    } else {
        query_ = std::to_string(v.major()) + "." + std::to_string(v.minor()) + "-" +
                 std::to_string(v.major()) + "." + std::to_string(v.minor() + 1);
    }
    parsed_.reset();
    return true;
}

}  // namespace ZT
