// What a core file recorded about the process that made it: the command
// line, the ending signal, the process id, and whether a given executable
// made it.  Each checks the descriptor's format before asking its target.
#include <cstring>
#include <string>
#include <string_view>

#include "utility/file_names.h"
#include "zob/core/zob_internal.h"

const char *zob_core_command_line(zob *core) {
  if (core == nullptr || core->format != zob_format_core) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  return core->target->core_failing_command(core);
}

int zob_core_signal(zob *core) {
  if (core == nullptr || core->format != zob_format_core) {
    zob_set_error(zob_err_invalid_op);
    return 0;
  }
  return core->target->core_failing_signal(core);
}

int zob_core_pid(zob *core) {
  if (core == nullptr || core->format != zob_format_core) {
    zob_set_error(zob_err_invalid_op);
    return 0;
  }
  return core->target->core_process_id(core);
}

bool zob_core_matches_program(zob *core, zob *executable) {
  if (core == nullptr || executable == nullptr || core->format != zob_format_core ||
      executable->format != zob_format_object) {
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  return core->target->core_matches_program(core, executable);
}

bool _zob_generic_core_matches_program(zob *core, zob *executable) {
  if (core == nullptr || executable == nullptr) return true;
  const char *command = zob_core_command_line(core);
  if (command == nullptr || executable->filename == nullptr) return true;
  // The recorded line holds the arguments too; the program is its first word.
  const char *blank = std::strchr(command, ' ');
  std::string_view program(command, blank != nullptr ? static_cast<size_t>(blank - command)
                                                     : std::strlen(command));
  size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  std::string base(program);
  return path_compare(base.c_str(), file_base_name(executable->filename)) == 0;
}
