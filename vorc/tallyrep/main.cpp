/*
 * Two setup calls run first, then tallyrep_main's result becomes the exit status.
 */
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/file_names.h"
#include "vorc/tallyrep/tallyrep.h"

int main(int argc, char **argv) {
  tool_check_output_at_exit(file_base_name(argv[0]));
  tool_guard_made_files();
  return tallyrep_main(argc, argv);
}
