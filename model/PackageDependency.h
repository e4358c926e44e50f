#pragma once

#include <string>

#include "model/VersionCriteria.h"

// A package that a release needs, with the versions of it that it accepts. Ordered and unique
// by name alone.
struct PackageDependency {
    PackageDependency(const std::string& nameIn, const ZT::VersionCriteria& criteriaIn)
        : name(nameIn), criteria(criteriaIn) {}

    bool operator<(const PackageDependency& other) const { return name < other.name; }
    bool operator==(const PackageDependency& other) const { return name == other.name; }

    std::string name;
    ZT::VersionCriteria criteria;
};
