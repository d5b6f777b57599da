#pragma once

// Sends Net-SNMP's log to standard error, one line per message whatever client text it carries.
void enableEscapedStderrLog();
