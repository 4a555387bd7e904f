#include "vorc/tallyrep/tallyrep.h"

int main(int argc, char **argv) { return tallyrep_main(argc, argv); }
