// symmark and packle: one program whose mode the build picks.
#include "quarrix/symmark/symmark.h"

#ifndef index_build_mode
#define index_build_mode 1
#endif

int main(int argc, char **argv) {
  bool index_mode = index_build_mode > 0 || (index_build_mode < 0 && index_mode_from_name(argv[0]));
  return symmark_main(argc, argv, index_mode);
}
