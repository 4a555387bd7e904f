// What the library's message hook printed while a recorder lived, each
// message formatted and ended by a newline.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "zob/zob.h"

namespace testsupport {

struct zob_message_recorder {
  zob_error_handler previous;
  static std::string &text() {
    static std::string t;
    return t;
  }
  static void handler(const char *format, ...) {
    char buffer[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    text() += buffer;
    text() += '\n';
  }
  zob_message_recorder() : previous(zob_set_error_handler(handler)) { text().clear(); }
  ~zob_message_recorder() { zob_set_error_handler(previous); }
  zob_message_recorder(const zob_message_recorder &) = delete;
  zob_message_recorder &operator=(const zob_message_recorder &) = delete;
};

}  // namespace testsupport
