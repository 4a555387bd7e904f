// linkherd: builds a Windows DLL by running the compiler driver and the
// import-library builder in turn.
#include "quarrix/linkherd/linkherd.h"

int main(int argc, char **argv) { return run_linkherd(argc, argv); }
