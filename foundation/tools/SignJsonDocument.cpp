// sign-json-document: signs a member of a JSON document for the service (see SignJsonTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "foundation/tools/SignJsonTool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return ZT::RunSignJsonTool(arguments, std::cout, std::cerr);
}
