#include "foundation/SystemLog.h"

#include <syslog.h>

namespace ZT {

namespace {

SystemLog::Sink& systemLogSink() {
    static SystemLog::Sink current;
    return current;
}

}  // namespace

void SystemLog::Write(const std::string& line) {
    if (systemLogSink()) {
        systemLogSink()(line);
        return;
    }
    ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

void SystemLog::SetSink(Sink sink_) {
    systemLogSink() = std::move(sink_);
}

}  // namespace ZT
