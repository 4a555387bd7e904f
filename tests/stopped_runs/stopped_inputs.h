// Inputs of the stopped-run tests: an object holding more data than the
// size limit lets through, and the scripts the other writers read.
#pragma once

#include <string>

#include "support/test_support.h"

namespace stopped_inputs {

// A PE object whose .data holds 300,000 bytes.
inline std::string big_object(const testsupport::scratch_dir &dir, const std::string &name = "big.o") {
  return testsupport::compile(dir, testsupport::target::mingw_i386, "big.c",
                              "unsigned char big[300000] = {1, 2, 3};\nint f(void) { return big[7]; }\n",
                              {}, name);
}

// A message script of `count` messages.
inline std::string message_script(int count) {
  std::string text = "MessageIdTypedef=DWORD\n";
  for (int i = 1; i <= count; i++) {
    std::string n = std::to_string(i);
    text += "MessageId=" + n + "\nSymbolicName=MSG_NUMBER_" + n + "\nLanguage=English\nMessage " + n +
            " is here.\n.\n";
  }
  return text;
}

// A module-definition file of `count` exports.
inline std::string many_exports(int count) {
  std::string text = "LIBRARY big.dll\nEXPORTS\n";
  for (int i = 0; i < count; i++) text += "function_number_" + std::to_string(i) + "\n";
  return text;
}

inline std::string assembler() { return std::string(ZOB_SOURCE_DIR) + "/tests/impforge/kasm-i386"; }

}  // namespace stopped_inputs
