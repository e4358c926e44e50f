/*
 * Sends one line to a replaceable function held in a function-local static, or to syslog when that
 * function is empty.
 */
#include "companions/installer/SystemLog.h"

#include <syslog.h>

namespace ZT {

namespace {

SystemLog::Sink& sink() {
    static SystemLog::Sink current;
    return current;
}

}  // namespace

void SystemLog::Write(const std::string& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

void SystemLog::SetSink(Sink sink_) {
    sink() = std::move(sink_);
}

}  // namespace ZT
