#include "utility/file_names.h"

#include <cstdlib>

void (*exit_cleanup_hook)() = nullptr;

void exit_with_cleanup(int status) {
  if (exit_cleanup_hook != nullptr) exit_cleanup_hook();
  std::exit(status);
}
