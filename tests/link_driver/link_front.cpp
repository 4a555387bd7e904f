// The test link driver's PE side: inputs opened and their symbols added
// through the output vector's link slots, output sections mapped by name and
// placed on section-alignment boundaries, then the final link.
#include "link_front.h"
#include "link_place_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_archive.h"
#include "zob/zob_link.h"

namespace {

// Asks for read permission, so a library that is present but unreadable is passed over by
// find_library.
bool exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// Base 0 lets strtoull take decimal, 0x and leading-zero octal text: "0x400000" and "4194304" give
// the same value, and "010" gives 8. *value is written even when the text is rejected.
bool parse_number(const char *text, uint64_t *value) {
  char *end = nullptr;
  *value = std::strtoull(text, &end, 0);
  // The first test refuses text with no digits, such as an empty string; the second refuses
  // trailing characters, as in "12k".
  return end != text && *end == '\0';
}

}  // namespace

// Fills *o from the command line without touching the file system. Files and libraries share
// o->inputs, in command-line order, because run_link adds symbols in that order.
bool link_parse_args(int argc, char **argv, link_options *o, std::string *error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as it stands and moves i past it, so in "-o -r" the output is named
    // "-r" and -r is not seen as an option. At the end of argv it leaves *into alone and returns
    // false.
    auto value = [&](std::string *into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-o") {
      if (!value(&o->output)) break;
    } else if (a == "--target") {
      if (!value(&o->target)) break;
    } else if (a == "-r") {
      o->relocatable = true;
    } else if (a == "--dll") {
      o->dll = true;
    } else if (a == "-e") {
      if (!value(&o->entry)) break;
    } else if (a == "--base") {
      if (!value(&v) || !parse_number(v.c_str(), &o->base)) {
        *error = "bad --base";
        return false;
      }
      // Kept apart from the value because 0 is a base that can be asked for; run_link picks a
      // default when this is false.
      o->base_given = true;
    } else if (a == "--base-file") {
      if (!value(&o->base_file)) break;
    } else if (a == "-L") {
      if (!value(&v)) break;
      o->search_dirs.push_back(v);
    } else if (a.rfind("-L", 0) == 0 && a.size() > 2) {
      o->search_dirs.push_back(a.substr(2));
    } else if (a == "-l") {
      if (!value(&v)) break;
      // Both spellings, "-l foo" and "-lfoo", are stored as "-lfoo". The search waits until
      // run_link, so a -L that comes later on the command line still counts.
      o->inputs.push_back("-l" + v);
    } else if (a.rfind("-l", 0) == 0 && a.size() > 2) {
      o->inputs.push_back(a);
    } else if (!a.empty() && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else {
      o->inputs.push_back(a);
    }
  }
  if (o->inputs.empty()) {
    *error = "no input files";
    return false;
  }
  return true;
}

namespace {

// What one run owns. link_run makes it, run_link fills it, and link_run releases the contents on
// success and failure alike.
struct link_run_state {
  zob_link_job job{};
  // A deque, since adding to its end does not move the strings already there. A vector would move
  // them as it grew, and pointers got from c_str() could dangle.
  std::deque<std::string> names;  // descriptors keep their file names
  // Input order, until run_link puts the output at the front. From then on index 0 is the output
  // and the inputs start at 1.
  std::vector<zob *> opened;
  bool failed = false;
};

// The run in progress, for hooks whose arguments do not include the state. link_run sets it before
// the link and clears it after, so two runs cannot overlap.
link_run_state *current = nullptr;

// A small printf with the library's own letters. B, A, s, d and l take an argument, so the
// caller's arguments must match them in type and order; P, E, F, X and %% take none. The text is
// gathered first and written with one call.
void print_error(zob_link_job *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out;
  bool fatal = false;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    char buffer[64];
    switch (*p) {
      case 'B': {
        zob *z = va_arg(ap, zob *);
        out += z != nullptr && z->filename != nullptr ? z->filename : "(null)";
        break;
      }
      case 'A': {
        zob_section *s = va_arg(ap, zob_section *);
        out += s != nullptr && s->name != nullptr ? s->name : "(null)";
        break;
      }
      case 'P':
        out += "link_driver";
        break;
      case 'E':
        out += zob_error_message(zob_get_error());
        break;
      case 'F':
        fatal = true;
        break;
      // Marks the run as failed without adding text, and link_run then removes the output even if
      // the final link succeeds.
      case 'X':
        if (current != nullptr) current->failed = true;
        break;
      case 's': {
        const char *s = va_arg(ap, const char *);
        out += s != nullptr ? s : "(null)";
        break;
      }
      case 'd':
        std::snprintf(buffer, sizeof buffer, "%d", va_arg(ap, int));
        out += buffer;
        break;
      case 'l':
        ++p;
        if (*p == 'x')
          std::snprintf(buffer, sizeof buffer, "%lx", va_arg(ap, unsigned long));
        else if (*p == 'u')
          std::snprintf(buffer, sizeof buffer, "%lu", va_arg(ap, unsigned long));
        else
          std::snprintf(buffer, sizeof buffer, "%ld", va_arg(ap, long));
        out += buffer;
        break;
      case '%':
        out += '%';
        break;
      default:
        // A lone % at the end of the format: stepping back lets the loop's own ++p land on the
        // terminator and stop there.
        if (*p == '\0') --p;
        break;
    }
  }
  va_end(ap);
  std::fputs(out.c_str(), stderr);
  if (fatal && current != nullptr) current->failed = true;
}

// Offers the sections of z to the target's link-once check. It comes before the symbols of z are
// added, because duplicate_definition needs to know by then which sections were dropped, which
// shows as an output_section of zob_abs_section.
void already_linked(zob *z, zob_link_job *job) {
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    z->target->section_already_linked(z, s, job);
}

// Appends in constant time: inputs_tail points at the link field to be filled next, at first
// job.inputs itself. run_link must have set it before the first call.
void add_input(link_run_state *state, zob *z) {
  *state->job.inputs_tail = z;
  state->job.inputs_tail = &z->next_link_input;
}

// Gives an archive member the same two steps, in the same order, that run_link gives a plain
// object. The archive itself does not join the input list; its members do.
bool member_added(zob_link_job *job, zob *member, const char *, zob **) {
  already_linked(member, job);
  add_input(current, member);
  return true;
}

// Returns true after recording the failure, so the link can go on and report further problems in
// the same run. The failure takes effect at the end, through state.failed.
bool undefined_reference(zob_link_job *, const char *name, zob *z, zob_section *section,
                         uint64_t address, bool) {
  std::fprintf(stderr, "link_driver: %s:(%s+0x%lx): undefined reference to `%s'\n",
               z != nullptr ? z->filename : "?", section != nullptr ? section->name : "?",
               static_cast<unsigned long>(address), name != nullptr ? name : "?");
  current->failed = true;
  return true;
}

// Either side may be the dropped copy: the section of the new definition or the one the symbol
// already points at. The kind is tested first because u.def is meaningful just for the two defined
// kinds.
bool duplicate_definition(zob_link_job *, zob_link_symbol *symbol, zob *z, zob_section *section,
                          uint64_t) {
  // A definition in a discarded copy of a link-once section is no clash.
  zob_section *old = symbol->kind == ZOB_LSYM_DEFINED || symbol->kind == ZOB_LSYM_DEFWEAK
                         ? symbol->u.def.section
                         : nullptr;
  if ((section != nullptr && section->output_section == &zob_abs_section) ||
      (old != nullptr && old->output_section == &zob_abs_section))
    return true;
  std::fprintf(stderr, "link_driver: %s: multiple definition of `%s'\n",
               z != nullptr ? z->filename : "?", symbol->root.string);
  current->failed = true;
  return true;
}

bool overflow_report(zob_link_job *, zob_link_symbol *, const char *name, const char *reloc,
                     int64_t, zob *z, zob_section *section, uint64_t address) {
  std::fprintf(stderr, "link_driver: %s:(%s+0x%lx): relocation %s truncated to fit: %s\n",
               z != nullptr ? z->filename : "?", section != nullptr ? section->name : "?",
               static_cast<unsigned long>(address), reloc != nullptr ? reloc : "?",
               name != nullptr ? name : "?");
  current->failed = true;
  return true;
}

// Built at compile time from a zeroed table, so a hook that is not set here stays null.
constexpr zob_link_hooks driver_hooks = [] {
  zob_link_hooks h{};
  h.print_error = print_error;
  h.member_added = member_added;
  h.undefined_reference = undefined_reference;
  h.duplicate_definition = duplicate_definition;
  h.overflow_report = overflow_report;
  return h;
}();

std::string library_text() { return zob_error_message(zob_get_error()); }

// Directories are tried in -L order, and within one directory libNAME.a comes before NAME.lib. An
// earlier directory therefore wins even if it has just the .lib form.
bool find_library(const link_options &o, const std::string &name, std::string *path) {
  for (const std::string &dir : o.search_dirs)
    for (const std::string &file : {"lib" + name + ".a", name + ".lib"}) {
      std::string candidate = dir + "/" + file;
      if (exists(candidate)) {
        *path = candidate;
        return true;
      }
    }
  return false;
}

// Returns a descriptor recognised as an object or an archive, which the caller must close, or null
// with *error set.
zob *open_input(const std::string &path, std::string *error) {
  zob *z = zob_open_read(path.c_str(), nullptr);
  if (z == nullptr) {
    *error = path + ": " + library_text();
    return nullptr;
  }
  if (zob_recognize(z, zob_format_object) || zob_recognize(z, zob_format_archive)) return z;
  *error = path + ": " + library_text();
  // Closed after the error text is taken, since closing is another library call and could change
  // the current error.
  zob_close(z);
  return nullptr;
}

// ---------------------------------------------------------------------------
// The map

struct placed_input {
  zob_section *section;
  size_t library;  // 1 + the order of its import library, 0 for a plain object
};

// One output section to be made, with its inputs in the order they will be laid out.
struct output_plan {
  std::string name;
  std::vector<placed_input> inputs;
};

const char *const fixed_order[] = {".text", ".rdata", ".data", ".bss", ".tls", ".idata"};

// The output name of an input section: every NAME$SUFFIX joins NAME.
std::string output_name(const char *name) {
  std::string n = name;
  // Common symbols placed by the driver join the uninitialised data.
  if (n == "COMMON") return ".bss";
  // Without a '$', find gives npos and substr returns the whole name; ".text$mn" becomes ".text".
  return n.substr(0, n.find('$'));
}

// The pieces of a grouped section go in order of their full names (NAME
// before NAME$ before NAME$A).  Import pieces of one name stay together by
// library, each library's table behind the empty piece that marks where it
// starts, so that every DLL's descriptor finds its own tables.
bool piece_before(const placed_input &a, const placed_input &b) {
  // Equal names outside .idata compare as equivalent, so the stable sort leaves them in link
  // order. For .idata$5 from two libraries, the pieces of library 1 all precede those of library
  // 2.
  int order = std::strcmp(a.section->name, b.section->name);
  if (order != 0) return order < 0;
  if (std::strncmp(a.section->name, ".idata", 6) != 0) return false;
  if (a.library != b.library) return a.library < b.library;
  return a.section->size == 0 && b.section->size != 0;
}

// Covers sections dropped as link-once copies and those flagged for exclusion; neither gets a
// place in the output.
bool discarded(const zob_section *s) {
  return s->output_section == &zob_abs_section || (s->flags & SEC_EXCLUDE) != 0;
}

// Groups the kept input sections by output name. The result runs: the fixed names, other allocated
// sections as first met, then unallocated ones. An unallocated section with a fixed name still
// joins the fixed plan.
std::vector<output_plan> plan_sections(zob_link_job *job) {
  std::vector<output_plan> plans;
  for (const char *fixed : fixed_order) plans.push_back({fixed, {}});
  std::vector<output_plan> others, unallocated;
  auto find = [](std::vector<output_plan> &list, const std::string &name) -> output_plan * {
    for (output_plan &p : list)
      if (p.name == name) return &p;
    return nullptr;
  };
  std::map<const zob *, size_t> libraries;
  for (zob *z = job->inputs; z != nullptr; z = z->next_link_input) {
    size_t library = 0;
    // The new number is worked out before the insertion, so the first archive met gets 1, the next
    // 2. For a known archive emplace changes nothing and returns the number it already has.
    if (z->parent_archive != nullptr)
      library = libraries.emplace(z->parent_archive, libraries.size() + 1).first->second;
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      if (discarded(s)) {
        // Excluded sections get the same mark as link-once copies, so that later tests of
        // output_section treat them alike.
        s->output_section = &zob_abs_section;
        continue;
      }
      std::string name = output_name(s->name);
      output_plan *plan = find(plans, name);
      std::vector<output_plan> &list = (s->flags & SEC_ALLOC) != 0 ? others : unallocated;
      if (plan == nullptr) plan = find(list, name);
      if (plan == nullptr) {
        list.push_back({name, {}});
        // Valid until the next push_back on this list, which may move the plans; it is used at
        // once and looked up again for the next section.
        plan = &list.back();
      }
      plan->inputs.push_back({s, library});
    }
  }
  for (std::vector<output_plan> *list : {&plans, &others, &unallocated})
    for (output_plan &p : *list) std::stable_sort(p.inputs.begin(), p.inputs.end(), piece_before);
  // The base relocations go after every other section: a second pass that
  // adds them then moves nothing the first pass's addresses point at.
  std::stable_partition(others.begin(), others.end(),
                        [](const output_plan &p) { return p.name != ".reloc"; });
  plans.insert(plans.end(), others.begin(), others.end());
  plans.insert(plans.end(), unallocated.begin(), unallocated.end());
  // Done last, since the fixed names were entered before it was known whether an input would use
  // them. Without it, empty output sections would be created.
  plans.erase(std::remove_if(plans.begin(), plans.end(),
                             [](const output_plan &p) { return p.inputs.empty(); }),
              plans.end());
  return plans;
}

// Flags an output section gets if one of its inputs has them. SEC_READONLY is left out because
// place_sections grants it by the opposite rule: a single writable input makes the whole section
// writable.
constexpr uint32_t CARRIED_FLAGS = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_CONTENTS |
                                   SEC_DEBUGGING | SEC_THREAD_LOCAL | SEC_NEVER_LOAD;

// The alignment must be a power of two for the mask to work. With 0x1000, 0x2234 becomes 0x3000,
// while 0x3000 stays as it is.
uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

constexpr uint64_t IMPORT_DESCRIPTOR_SIZE = 20;

// Import libraries of whole objects bring descriptors (.idata$2) without
// the zero descriptor (.idata$3) that ends them: the index of the last
// descriptor, after which one is left as zeros, or the input count.
size_t missing_terminator_after(const output_plan &plan) {
  // The input count stands for "no gap", as the index in place_sections does not reach it.
  if (plan.name != ".idata") return plan.inputs.size();
  size_t last = plan.inputs.size();
  for (size_t i = 0; i < plan.inputs.size(); ++i) {
    const char *name = plan.inputs[i].section->name;
    // The sort has put .idata$2 before .idata$3, but one terminator anywhere in the plan is enough
    // to need no gap.
    if (std::strcmp(name, ".idata$3") == 0) return plan.inputs.size();
    if (std::strcmp(name, ".idata$2") == 0) last = i;
  }
  return last;
}

// Creates the output sections and gives every kept input its offset. It must follow place_common,
// which still changes section sizes, and precede set_entry and the final link, which need
// addresses. In a relocatable link, addresses stay 0 and no import gap is added.
bool place_sections(zob *output, zob_link_job *job, uint64_t base, bool image, uint64_t limit) {
  uint64_t rva = 0x1000;
  for (output_plan &plan : plan_sections(job)) {
    uint32_t flags = 0;
    bool readonly = true;
    for (placed_input &p : plan.inputs) {
      flags |= p.section->flags & CARRIED_FLAGS;
      readonly &= (p.section->flags & SEC_READONLY) != 0;
    }
    if (readonly) flags |= SEC_READONLY;
    // The section keeps the name: it lives in the output's memory.
    auto *name = static_cast<char *>(zob_alloc(output, plan.name.size() + 1));
    if (name == nullptr) return false;
    std::memcpy(name, plan.name.c_str(), plan.name.size() + 1);
    zob_section *out = zob_section_create_with_flags(output, name, flags);
    if (out == nullptr) return false;
    bool allocated = (flags & SEC_ALLOC) != 0;
    // With base 0x400000 the first allocated section lands at 0x401000. Unallocated sections get
    // address 0 and do not advance rva.
    out->vma = out->lma = image && allocated ? base + rva : 0;
    uint64_t offset = 0;
    size_t terminator = image ? missing_terminator_after(plan) : plan.inputs.size();
    for (size_t i = 0; i < plan.inputs.size(); ++i) {
      if (!link_place_input(output, out, plan.inputs[i].section, 13, &offset)) return false;
      // Only the offset moves, by one descriptor, so no input covers these 20 bytes. The next
      // input is placed after them.
      if (i == terminator) offset += IMPORT_DESCRIPTOR_SIZE;
    }
    out->size = offset;
    // A section of 0x1234 bytes at 0x1000 ends at 0x2234, so the next one starts at 0x3000. An
    // empty section leaves rva where it was.
    if (image && allocated) rva = align_up(rva + offset, 0x1000);
    // The offset test catches one oversized section, including unallocated ones; the rva test
    // catches sections that fit singly but not together.
    if (offset > limit || rva > limit) {
      zob_set_error(zob_err_too_big);
      return false;
    }
  }
  return true;
}

// Each common symbol becomes a definition at the end of its file's
// "COMMON" section, aligned as it asks.
bool place_common(zob_link_symbol *entry, void *) {
  // Other kinds of symbol are passed over. A common symbol without info has no section to be
  // placed in and stays common.
  if (entry->kind != ZOB_LSYM_COMMON || entry->u.common.info == nullptr) return true;
  zob_section *section = entry->u.common.info->section;
  uint32_t power = entry->u.common.info->alignment_power;
  uint64_t size = entry->u.common.size;
  // With 6 bytes already in the section, a 4-byte symbol of power 2 goes to offset 8 and the
  // section grows to 12.
  uint64_t offset = align_up(section->size, uint64_t{1} << power);
  if (power > section->alignment_power) section->alignment_power = power;
  section->size = offset + size;
  // Without this flag, an output section made from such inputs alone would count as unallocated in
  // place_sections and get no address.
  section->flags |= SEC_ALLOC;
  // The size, section and alignment were copied out above, before u.def is written, because both
  // forms are kept under u.
  entry->kind = ZOB_LSYM_DEFINED;
  entry->u.def.section = section;
  entry->u.def.value = offset;
  return true;
}

// Fills in the header fields the driver chooses. SectionAlignment has to agree with the 0x1000
// steps place_sections takes, and ImageBase with the base it adds.
void set_pe_header(zob *output, const link_options &o, uint64_t base) {
  pe_private_data *pd = pe_data_of(output);
  pe_optional_header *pe = &pd->optional;
  pe->ImageBase = base;
  pe->SectionAlignment = 0x1000;
  pe->FileAlignment = 0x200;
  pe->Magic = 0x10b;
  pe->Subsystem = 3;
  pe->SizeOfStackReserve = 0x200000;
  pe->SizeOfStackCommit = 0x1000;
  pe->SizeOfHeapReserve = 0x100000;
  pe->SizeOfHeapCommit = 0x1000;
  pd->dll = o.dll ? 1 : 0;
  pd->write_time_stamp = 0;
}

// Needs the output offsets and addresses that place_sections assigns. The name is tried as given
// first, then with the target's leading character: where that is '_', "start" also finds "_start".
bool set_entry(zob *output, zob_link_job *job, const link_options &o, std::string *error) {
  zob_link_symbol *entry = zob_link_symbol_find(job->symbols, o.entry.c_str(), false, false, true);
  // C names carry the target's leading character.
  char lead = output->target->symbol_leading_char;
  if (entry == nullptr && lead != '\0')
    entry = zob_link_symbol_find(job->symbols, (lead + o.entry).c_str(), false, false, true);
  if (entry == nullptr ||
      (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK)) {
    // A DLL may go without an entry point; its start address is then not set here.
    if (o.dll) return true;
    *error = o.output + ": undefined entry symbol " + o.entry;
    return false;
  }
  zob_section *s = entry->u.def.section;
  // A value of 0x10 in an input placed at 0x20 of a section at 0x401000 gives 0x401030. A section
  // with no output section falls back to its own address.
  uint64_t address = entry->u.def.value + s->output_offset +
                     (s->output_section != nullptr ? s->output_section->vma : s->vma);
  return zob_set_start_address(output, address);
}

// A target named by the user wins. Otherwise the first input decides: COFF gives the object or
// image form of PE, and anything else gives null, which run_link reports as an error.
const char *choose_target(const link_options &o, const std::vector<zob *> &inputs) {
  if (!o.target.empty()) return o.target.c_str();
  zob *first = inputs.empty() ? nullptr : inputs.front();
  if (first != nullptr && first->target->flavour == zob_flavour_coff)
    return o.relocatable ? "pe-i386" : "pei-i386";
  return nullptr;
}

// Carries the link through its stages and returns at the first one that fails. It closes nothing
// itself: whatever it opened is in state for link_run to release.
bool run_link(link_run_state &state, const link_options &o, std::string *error) {
  for (const std::string &name : o.inputs) {
    std::string path = name;
    if (name.rfind("-l", 0) == 0 && !find_library(o, name.substr(2), &path)) {
      *error = "cannot find " + name;
      return false;
    }
    state.names.push_back(path);
    // Inputs are opened before the output, both because choose_target looks at the first one and
    // so that a missing input fails before an output file is touched.
    zob *z = open_input(state.names.back(), error);
    if (z == nullptr) return false;
    state.opened.push_back(z);
  }
  const char *target = choose_target(o, state.opened);
  if (target == nullptr) {
    *error = o.inputs.front() + ": only PE links are built";
    return false;
  }
  zob *output = zob_open_write(o.output.c_str(), target);
  if (output == nullptr) {
    *error = o.output + ": " + library_text();
    return false;
  }
  // Entered at once, so that link_run finds the output at the front and cleans it up even if a
  // later step here fails.
  state.opened.insert(state.opened.begin(), output);
  if (!zob_set_format(output, zob_format_object) || output->target->flavour != zob_flavour_coff) {
    *error = o.output + ": " + (output->target->flavour != zob_flavour_coff
                                    ? std::string("only PE links are built")
                                    : library_text());
    return false;
  }
  output->target->set_arch_mach(output, zob_arch_i386, 0);
  bool image = !o.relocatable;
  uint64_t base = o.base_given ? o.base : o.dll ? 0x10000000 : 0x400000;
  if (image) {
    zob_set_file_flags(output, EXEC_P | D_PAGED | (o.dll ? DYNAMIC : 0));
    set_pe_header(output, o, base);
  }
  zob_link_job &job = state.job;
  job.output = output;
  job.hooks = &driver_hooks;
  job.relocatable = o.relocatable;
  job.executable = !o.relocatable && !o.dll;
  job.shared = o.dll;
  job.strip = o.strip & 3;
  job.discard = o.discard & 3;
  // The list is empty, so the first add_input writes to its head.
  job.inputs_tail = &job.inputs;
  job.symbols = output->target->link_table_create(output);
  if (job.symbols == nullptr) {
    *error = o.output + ": " + library_text();
    return false;
  }
  if (!o.base_file.empty()) {
    job.base_reloc_file = std::fopen(o.base_file.c_str(), "wb");
    if (job.base_reloc_file == nullptr) {
      *error = o.base_file + ": cannot open";
      return false;
    }
  }
  // Starts at 1 to skip the output. Objects join the input list here; an archive's members join
  // through the member_added hook while its symbols are being added.
  for (size_t i = 1; i < state.opened.size(); ++i) {
    zob *z = state.opened[i];
    if (z->format == zob_format_object) {
      already_linked(z, &job);
      add_input(&state, z);
    }
    if (!z->target->link_add_symbols(z, &job)) {
      *error = std::string(z->filename) + ": " + library_text();
      return false;
    }
  }
  // Left out for -r, where common symbols stay common for a later link to settle.
  if (image) zob_link_symbol_walk(job.symbols, place_common, nullptr);
  if (!place_sections(output, &job, base, image, o.max_image_size)) {
    *error = o.output + ": " + library_text();
    return false;
  }
  if (image && !set_entry(output, &job, o, error)) return false;
  // The hooks have reported what they failed; the library's code would be stale then.
  if (!output->target->final_link(output, &job)) {
    if (error->empty()) *error = o.output + ": " + library_text();
    return false;
  }
  // The final link may succeed although a hook reported a problem, since the hooks return true to
  // let it continue.
  return !state.failed;
}

}  // namespace

// Owns the run from start to end: the state lives on this stack frame, and everything run_link
// opened is released here whichever way it returned. *error can stay empty on failure when the
// hooks have already printed the reason.
bool link_run(const link_options &o, std::string *error) {
  link_run_state state;
  current = &state;
  // The link-once table is not part of link_run_state. Clearing it before and after keeps the
  // entries of one run from affecting the next.
  _zob_linkonce_table_clear();
  bool ok = run_link(state, o, error);
  ok = ok && !state.failed;
  zob *output = state.opened.empty() ? nullptr : state.opened.front();
  // If the run stopped before the output was opened, the front entry is an input, or the list is
  // empty. The direction tells the cases apart.
  bool has_output = output != nullptr && output->direction == zob_dir_write;
  if (has_output && !ok) {
    // A failed link writes nothing: the output is removed below.
    zob_close_keep_contents(output);
    // Taken off the list because it is already closed; the loop below would close it a second
    // time.
    state.opened.erase(state.opened.begin());
  } else if (has_output) {
    // Closing can still fail, and that turns the whole link into a failure, so the file is removed
    // below.
    if (!zob_close(output) && ok) {
      *error = o.output + ": " + library_text();
      ok = false;
    }
    state.opened.erase(state.opened.begin());
  }
  if (state.job.symbols != nullptr) _zob_generic_linktab_free(state.job.symbols);
  if (state.job.base_reloc_file != nullptr) std::fclose(state.job.base_reloc_file);
  for (zob *z : state.opened) zob_close(z);
  _zob_linkonce_table_clear();
  // Tied to has_output so that a run that failed earlier, on a missing input for instance, leaves
  // an existing file of that name alone.
  if (!ok && has_output) unlink(o.output.c_str());
  // The state is about to go out of scope, and a hook called later must not find a pointer to it.
  current = nullptr;
  return ok;
}
