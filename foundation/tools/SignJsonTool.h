#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ZT {

// The developer's signing tool for the service's signed documents (the master product set,
// "endpoint.config", push messages):
//
//   sign-json-document <private-key.pem> <document.json> <member>
//
// writes the document to `out` in the writer's layout, with "signature" over the member. Errors
// go to `err`; the result is the exit status (0, or 1 on any failure, 2 for a wrong command line).
int RunSignJsonTool(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err);

}  // namespace ZT
