/*
 * Holds the program name and bug-report address that other code reads, and prints the version
 * banner; that ends through exit, so buffered output is flushed and registered exit handlers still
 * run.
 */
#include "quarrix/tool_banner/tool_banner.h"

#include <cstdio>
#include <cstdlib>

const char *tool_program_name = "";
const char *const tool_report_bugs_address = ZOB_REPORT_BUGS_ADDRESS;

namespace {

constexpr const char *version_text = "1.0";

constexpr const char *notice_lines =
    "Copyright (C) 2026 the zobtools developers.\n"
    "This program is free software; you may redistribute it under the terms of\n"
    "its licence.  This program has absolutely no warranty.\n";

}  // namespace

void tool_print_version(const char *program_name) {
  std::printf("Wox %s %s\n", program_name, version_text);
  std::fputs(notice_lines, stdout);
  std::exit(0);
}
