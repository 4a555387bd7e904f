// impforge: export files, import libraries and module-definition files for
// Windows DLLs.
#include "quarrix/impforge/impforge_run.h"
#include "quarrix/tool_banner/tool_banner.h"

int main(int argc, char **argv) {
  tool_check_output_at_exit(argv[0]);
  return run_builder(argc, argv);
}
