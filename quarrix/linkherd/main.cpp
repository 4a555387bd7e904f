// linkherd: builds a Windows DLL by running the compiler driver and the
// import-library builder in turn.
#include "quarrix/linkherd/linkherd.h"
#include "quarrix/tool_banner/tool_banner.h"

int main(int argc, char **argv) {
  tool_check_output_at_exit(argv[0]);
  tool_guard_made_files();
  return run_linkherd(argc, argv);
}
