#pragma once
// One line at the system log's notice level. The process's syslog identity is left as it is (a
// loaded module must not change its host's). When TARNEL_SYSLOG_FILE is set at the first call,
// every line is also appended to that file, with one write per line. Any thread; not for
// real-time code (it formats and makes system calls).

namespace shared {

void syslog_notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace shared
