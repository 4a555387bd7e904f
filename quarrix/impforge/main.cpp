// impforge: export files, import libraries and module-definition files for
// Windows DLLs.
#include "quarrix/impforge/impforge_run.h"

int main(int argc, char **argv) { return run_builder(argc, argv); }
