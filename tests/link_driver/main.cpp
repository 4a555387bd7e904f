// The test link driver: never installed, run by the suites.
#include <cstdio>
#include <string>

#include "link_front.h"

int main(int argc, char **argv) {
  link_options options;
  std::string error;
  if (!link_parse_args(argc, argv, &options, &error)) {
    std::fprintf(stderr, "link_driver: %s\nusage: link_driver [-o F] [--target NAME] [-r] [--dll] "
                         "[-e SYM] [--base ADDR] [-L DIR] [-l NAME] FILE...\n",
                 error.c_str());
    return 2;
  }
  if (!link_run(options, &error)) {
    // Empty when the link's hooks have said what failed.
    if (!error.empty()) std::fprintf(stderr, "link_driver: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
