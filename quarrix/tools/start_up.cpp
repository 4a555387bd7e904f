// What every library-based program does before reading its options.
#include <clocale>

#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"

void tool_start_program(int *argc, char ***argv) {
  tool_check_output_at_exit((*argv)[0]);
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  tool_program_name = (*argv)[0];
  alloc_set_program_name((*argv)[0]);
  argv_expand_response_files(argc, argv);
  zob_library_init();
  tool_set_default_target();
}
