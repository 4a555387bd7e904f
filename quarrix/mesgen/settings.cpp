// The settings of one run, set from the command line and the script.
#include "quarrix/mesgen/mesgen.h"

mesgen_settings mesgen;
