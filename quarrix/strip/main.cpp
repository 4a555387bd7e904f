// strip and tranbeck: one source, the mode fixed when it is built
// (STRIP_BUILD_MODE 1 strip, 0 copy, negative by the invocation name).
#include "quarrix/strip/strip.h"

#ifndef STRIP_BUILD_MODE
#define STRIP_BUILD_MODE (-1)
#endif

constexpr int strip_build_mode = STRIP_BUILD_MODE;

int main(int argc, char **argv) { return strip_main(argc, argv, strip_build_mode); }
