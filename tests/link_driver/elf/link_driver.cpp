// link_driver: a test link front end over the library's link entry points.
#include <string>
#include <vector>

#include "tests/link_driver/elf/link_front.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zob_set_error_program_name("link_driver");
  link_options options;
  if (int status = link_parse_args(args, &options); status != 0) return status;
  return link_run(options);
}
