// The DLL build driver: its settings, the words routed to the builder and
// the driver, and the command lines it runs.
#pragma once

#include <string>
#include <vector>

struct growable_string;

// A file the run names; made_up when linkherd chose (and must remove) it.
struct run_file {
  std::string name;
  bool made_up = false;
};

struct linkherd_settings {
  bool verbose = false;
  bool dry_run = false;
  bool keep_temporaries = false;
  const char *output_name = nullptr;
  std::string dll_name;
  std::string driver_name;
  std::string builder_name;
  const char *driver_flags = nullptr;
  const char *entry_point = nullptr;
  const char *image_base = nullptr;
  const char *target = "i686-pc-mingw32";
  int leading_underscore = -1;
  bool export_all = false;
  const char *implib_name = nullptr;
  run_file def_file;
  run_file base_file;
  run_file exp_file;

  // Per position of the argument vector: the word, and whether it goes to
  // the builder and to the driver.
  std::vector<std::string> words;
  std::vector<bool> to_builder;
  std::vector<bool> to_driver;
};

extern linkherd_settings linkherd;

// One command line: the text shown with -v and --dry-run, composed as the
// option texts are, and the words the program really gets.
struct command_line {
  growable_string *text;
  std::vector<std::string> words;
};

command_line command_new();
void command_delete(command_line *command);
// " " and the word (in double quotes when it holds a blank or tab).
void command_add_word(command_line *command, const std::string &word);
// The text as it is, and its blank-separated pieces as words.
void command_add_text(command_line *command, const char *text);
void command_append(command_line *command, const command_line &other);
// prefix and value as one word; in the text the value alone is quoted
// when it holds a blank or tab.
void command_add_joined(command_line *command, const char *prefix, const std::string &value);

void print_prefixed_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void driver_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void verbose_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string find_tool_program(const char *name);
void parse_linkherd_options(int argc, char **argv);
[[noreturn]] void print_linkherd_usage();

// 0 when the program ran and exited with 0, else 1.
int run_tool_command(const std::string &program, const command_line &command);
int run_linkherd(int argc, char **argv);

// Target classification and the computed defaults.
int system_kind(const char *target);
int processor_kind(const char *target);
std::string default_entry_point(int system, int processor, bool underscore);
unsigned long image_base_for(const char *name);
