// Finding a tool that is installed beside the running program, the way the
// build drivers find the assembler, the compiler driver and each other.
#pragma once

#include <string>

// Tries, from the invocation name, its text up to and including the last
// '-' after its last '/' followed by name, then its folder (up to and
// including the last '/') followed by name; a candidate without '/' is
// taken unchecked, one with '/' when it exists.  Neither taken: name
// itself, found on PATH when it is run.  note, when given, hears
// "Using file: %s" or "Tried file: %s" for each checked candidate.
std::string find_sibling_program(const char *invocation, const char *name,
                                 void (*note)(const char *format, const char *candidate));
