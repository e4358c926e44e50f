// Any text read as an uninstall script: reading must never crash, every delete it yields must be
// an absolute normalised path, every tool call must carry a checked identifier and version, and
// each must read back the same from the line the writer makes of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "deploy/DeployHistory.h"
#include "deploy/ScriptMaker.h"
#include "deploy/UninstallScriptMaker.h"
#include "deploy/UninstallScriptReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ZT::UninstallScriptContent content = ZT::UninstallScriptReader::Parse(text);
    for (const std::string& path : content.deletePaths) {
        std::string again;
        if (!ZT::ScriptMaker::IsAbsoluteNormalisedPath(path) ||
            !ZT::UninstallScriptReader::ParseDeleteLine(ZT::ScriptMaker::MakeFileDeleteLine(path),
                                                        again) ||
            again != path) {
            __builtin_trap();
        }
    }
    for (const ZT::UninstallToolCall& call : content.toolCalls) {
        ZT::UninstallToolCall again;
        if (!ZT::DeployHistory::IsSafeKeyPart(call.identifier) ||
            !ZT::DeployHistory::IsSafeKeyPart(call.version) ||
            !ZT::UninstallScriptReader::ParseToolLine(
                ZT::UninstallScriptMaker::MakeZTUninstallLine(call.toolPath, call.identifier,
                                                              call.version),
                again) ||
            !(again == call)) {
            __builtin_trap();
        }
    }
    // Whatever the writer makes of the input as one path reads back as that path, or is refused.
    std::string path;
    const std::string line = ZT::ScriptMaker::MakeFileDeleteLine(text);
    if (!line.empty() &&
        (!ZT::UninstallScriptReader::ParseDeleteLine(line, path) || path != text)) {
        __builtin_trap();
    }
    return 0;
}
