/*
 * Derives candidate paths from the way the program was invoked and returns the first one accepted,
 * falling back to the bare name, which is also the result for a null invocation.
 */
#include "utility/sibling_program.h"

#include <sys/stat.h>

namespace {

bool take_candidate(const std::string &candidate, void (*note)(const char *, const char *)) {
  if (candidate.find('/') == std::string::npos) return true;
  struct stat sb;
  bool exists = stat(candidate.c_str(), &sb) == 0;
  if (note != nullptr) note(exists ? "Using file: %s" : "Tried file: %s", candidate.c_str());
  return exists;
}

}  // namespace

std::string find_sibling_program(const char *invocation, const char *name,
                                 void (*note)(const char *format, const char *candidate)) {
  std::string program = invocation != nullptr ? invocation : "";
  size_t slash = program.rfind('/');
  size_t dash = program.rfind('-');
  // A dash inside a folder name is no prefix: "/opt/x-y/cc" goes straight to the folder candidate,
  // while "/bin/arm-elf-gcc" with "as" first tries "/bin/arm-elf-as".
  bool has_dash = dash != std::string::npos && (slash == std::string::npos || dash > slash);
  if (has_dash) {
    std::string candidate = program.substr(0, dash + 1) + name;
    if (take_candidate(candidate, note)) return candidate;
  }
  if (slash != std::string::npos) {
    std::string candidate = program.substr(0, slash + 1) + name;
    if (take_candidate(candidate, note)) return candidate;
  }
  return name;
}
