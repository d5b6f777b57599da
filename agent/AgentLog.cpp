#include "AgentLog.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "LogText.hpp"
#include "NetSnmp.hpp"

namespace {

// The journal starts a record at every newline, and messages carry client text (user names,
// addresses): all but the message's own final newline is escaped.
int writeEscaped(int, int, void* serverArg, void*) {
    std::string_view text = static_cast<const snmp_log_message*>(serverArg)->msg;
    const bool endsLine = !text.empty() && text.back() == '\n';
    if (endsLine) text.remove_suffix(1);
    const std::string line = logtext::escape(text) + (endsLine ? "\n" : "");
    std::fwrite(line.data(), 1, line.size(), stderr);
    return SNMPERR_SUCCESS;
}

}  // namespace

void enableEscapedStderrLog() {
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, writeEscaped, nullptr);
}
