// The command line, library search and link-job fields of the test link
// driver.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/link_driver/elf/link_front.h"

namespace {

const char usage_text[] =
    "Usage: link_driver [-o F] [--target NAME] [-static|-shared|-pie|-r] [-e SYM] [--base ADDR]\n"
    "       [-L DIR] [-l NAME] [--as-needed|--no-as-needed] [--dynamic-linker PATH]\n"
    "       [-soname N] [-rpath P] [--job FIELD[=VALUE]] FILE...\n";

// The two strings are printed with nothing between them, so a problem text that is followed by an
// argument must end in its own ": ". The result is the parser's failure status, which lets
// link_parse_args finish with `return usage(...)`.
int usage(const char *problem, const std::string &what) {
  std::fprintf(stderr, "link_driver: %s%s\n%s", problem, what.c_str(), usage_text);
  return 2;
}

bool exists(const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so a link to a library counts as found. A directory with a
  // library's name does not, and the search goes on.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Options that take a value, as a separate argument or after '='.
const char *const valued[] = {"-o",       "--target", "-e",      "--base", "-L", "-l",
                              "--dynamic-linker",     "-soname", "-rpath", "--job"};

// Compares whole spellings, so the caller must first cut off any "=VALUE" and deal with joined
// forms such as -lfoo.
bool takes_value(const std::string &option) {
  for (const char *v : valued)
    if (option == v) return true;
  return false;
}

struct job_field {
  const char *name;
  void (*set)(zob_link_job *job);
};

// A name may contain '=': "strip=all" is one entry matched as a whole, not a field with a parsed
// value. Each setter only switches something on, so no entry here can turn a flag off again.
const job_field job_fields[] = {
    {"gc_sections", [](zob_link_job *j) { j->gc_sections = true; }},
    {"print_removed_sections", [](zob_link_job *j) { j->print_removed_sections = true; }},
    {"keep_memory", [](zob_link_job *j) { j->keep_memory = true; }},
    {"dynamic_data", [](zob_link_job *j) { j->dynamic_data = true; }},
    {"symbolic", [](zob_link_job *j) { j->symbolic = true; }},
    {"export_dynamic", [](zob_link_job *j) { j->export_dynamic = true; }},
    {"emit_hash", [](zob_link_job *j) { j->emit_hash = true; }},
    {"emit_wox_hash", [](zob_link_job *j) { j->emit_wox_hash = true; }},
    {"new_dtags", [](zob_link_job *j) { j->new_dtags = true; }},
    {"allow_undefined_version", [](zob_link_job *j) { j->allow_undefined_version = true; }},
    {"create_default_version", [](zob_link_job *j) { j->create_default_version = true; }},
    {"exec_stack", [](zob_link_job *j) { j->exec_stack = true; }},
    {"no_exec_stack", [](zob_link_job *j) { j->no_exec_stack = true; }},
    {"optimize", [](zob_link_job *j) { j->optimize = true; }},
    {"eh_frame_hdr", [](zob_link_job *j) { j->eh_frame_hdr = true; }},
    {"default_imported_version", [](zob_link_job *j) { j->default_imported_version = true; }},
    {"warn_alternate_machine", [](zob_link_job *j) { j->warn_alternate_machine = true; }},
    {"emit_relocs", [](zob_link_job *j) { j->emit_relocs = true; }},
    {"combine_relocs", [](zob_link_job *j) { j->combine_relocs = true; }},
    {"reduce_memory_overheads", [](zob_link_job *j) { j->reduce_memory_overheads = true; }},
    {"warn_shared_textrel", [](zob_link_job *j) { j->warn_shared_textrel = true; }},
    {"textrel_error", [](zob_link_job *j) { j->textrel_error = true; }},
    {"strip=all", [](zob_link_job *j) { j->strip = ZOB_STRIP_ALL; }},
    {"discard=all", [](zob_link_job *j) { j->discard = ZOB_DISCARD_ALL; }},
    {"discard=locals", [](zob_link_job *j) { j->discard = ZOB_DISCARD_L; }},
};

// Fields that take a number: FIELD=N.
struct valued_job_field {
  const char *name;
  // Receives the full 64-bit number; a setter for a narrower field does its own cast.
  void (*set)(zob_link_job *job, uint64_t value);
};

const valued_job_field valued_job_fields[] = {
    {"spare_dynamic_tags",
     [](zob_link_job *j, uint64_t v) { j->spare_dynamic_tags = static_cast<uint32_t>(v); }},
    {"dt_flags", [](zob_link_job *j, uint64_t v) { j->dt_flags = v; }},
    {"dt_flags_1", [](zob_link_job *j, uint64_t v) { j->dt_flags_1 = v; }},
    {"stack_size", [](zob_link_job *j, uint64_t v) { j->stack_size = v; }},
};

// Splits FIELD=N at the first '='. Null means no number, a bad number or an unknown name, and
// *value may have been written even then. "stack_size=0x10000" gives 65536, while "strip=all"
// fails at the 'a' and is left for the table of plain fields.
const valued_job_field *valued_field(const std::string &field, uint64_t *value) {
  size_t eq = field.find('=');
  // Also turns away "FIELD=", so the number has at least one character when it is examined below.
  if (eq == std::string::npos || eq + 1 == field.size()) return nullptr;
  std::string name = field.substr(0, eq), number = field.substr(eq + 1);
  char *end = nullptr;
  *value = std::strtoull(number.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps, so "-1" would become the largest 64-bit value if it
  // were not refused. Twenty characters are enough for that largest value in decimal. With base 0,
  // "0x10" is 16 and "010" is 8.
  if (*end != '\0' || number[0] == '-' || number.size() > 20) return nullptr;
  for (const valued_job_field &f : valued_job_fields)
    if (name == f.name) return &f;
  return nullptr;
}

// Answers before any link job exists, so the parsed number is thrown away. "strip=all" matches a
// whole entry; "strip" and "gc_sections=1" match nothing.
bool known_job_field(const std::string &field) {
  uint64_t value = 0;
  if (valued_field(field, &value) != nullptr) return true;
  std::string name = field.substr(0, field.find('='));
  for (const job_field &f : job_fields)
    if (field == f.name || (name == f.name && field.find('=') == std::string::npos)) return true;
  return false;
}

}  // namespace

// Works from left to right and writes to *options as it goes, so the options may be partly filled
// when 2 is returned. The position of --as-needed and -static matters: each -l records their state
// at that point.
int link_parse_args(const std::vector<std::string> &args, link_options *options) {
  bool as_needed = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    // A lone "-" and an empty argument are not options and go to the inputs as file names.
    if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      size_t eq = arg.find('=');
      std::string head = eq == std::string::npos ? arg : arg.substr(0, eq);
      // Tested on the raw argument before any split at '=', so "-L/a=b" gives the folder "/a=b".
      bool joined_l = (arg.rfind("-l", 0) == 0 || arg.rfind("-L", 0) == 0) && arg.size() > 2;
      if (joined_l) {
        head = arg.substr(0, 2);
        value = arg.substr(2);
      } else if (takes_value(head)) {
        // Only double-dash options take "=VALUE": "--base=0x1000" yields "0x1000". "-o=x" gets its
        // whole text back as the head and ends as an unknown option.
        if (eq != std::string::npos && head.rfind("--", 0) == 0) {
          value = arg.substr(eq + 1);
        } else if (eq == std::string::npos) {
          if (i + 1 >= args.size()) return usage("option needs a value: ", arg);
          // The next argument is consumed whatever it looks like, so "-o -r" names the output
          // "-r".
          value = args[++i];
        } else {
          head = arg;
        }
      } else {
        // Puts any "=..." back, so that "--as-needed=x" is refused instead of being read as
        // --as-needed.
        head = arg;
      }
      if (head == "-o") options->output = value;
      else if (head == "--target") options->target = value;
      else if (head == "-e") options->entry = value;
      else if (head == "--base") {
        char *end = nullptr;
        options->base = std::strtoull(value.c_str(), &end, 0);
        // For an empty value strtoull leaves `end` on the terminator, so the emptiness test is
        // what refuses "--base=".
        if (value.empty() || *end != '\0') return usage("bad address: ", value);
        options->base_given = true;
      } else if (head == "-L") options->lib_dirs.push_back(value);
      else if (head == "-l")
        options->inputs.push_back({"-l" + value, as_needed, options->is_static});
      else if (head == "--dynamic-linker") options->dynamic_linker = value;
      else if (head == "-soname") options->soname = value;
      else if (head == "-rpath") options->rpath = value;
      else if (head == "--job") {
        // set_up_job ignores the result of link_set_job_field, so an unknown field has to be
        // reported here.
        if (!known_job_field(value)) return usage("unknown link-job field: ", value);
        options->job_fields.push_back(value);
      } else if (head == "-static") options->is_static = true;
      else if (head == "-shared") options->shared = true;
      else if (head == "-pie") options->pie = true;
      else if (head == "-r") options->relocatable = true;
      else if (head == "--as-needed") as_needed = true;
      else if (head == "--no-as-needed") as_needed = false;
      else return usage("unknown option: ", arg);
      continue;
    }
    options->inputs.push_back({arg, as_needed});
  }
  if (options->inputs.empty()) return usage("no input files", "");
  // The flags add up as integers: -shared with -pie gives 2. -static is not an output kind and
  // combines with each of them.
  int kinds = options->shared + options->pie + options->relocatable;
  if (kinds > 1) return usage("conflicting output kinds", "");
  return 0;
}

std::string link_find_library(const link_options &options, const std::string &name,
                              bool static_only) {
  // Both forms are tried in one folder before the next, so an archive in an earlier folder wins
  // over a shared library in a later one.
  for (const std::string &dir : options.lib_dirs) {
    if (!static_only && exists(dir + "/lib" + name + ".so")) return dir + "/lib" + name + ".so";
    if (exists(dir + "/lib" + name + ".a")) return dir + "/lib" + name + ".a";
  }
  return "";
}

// Tries the numeric fields first, then the plain ones by their whole text. The job is left
// untouched when the result is false.
bool link_set_job_field(zob_link_job *job, const std::string &field) {
  uint64_t value = 0;
  if (const valued_job_field *v = valued_field(field, &value); v != nullptr) {
    v->set(job, value);
    return true;
  }
  for (const job_field &f : job_fields)
    if (field == f.name) {
      f.set(job);
      return true;
    }
  return false;
}
