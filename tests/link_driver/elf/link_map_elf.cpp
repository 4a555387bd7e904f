// The map step of the test link driver: input sections gathered into
// output sections by name, placed by the map, each copied by a link order.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "tests/link_driver/elf/link_front.h"
#include "tests/link_driver/link_place_input.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"

namespace {

bool starts(const std::string &name, const char *prefix) {
  return name.compare(0, std::strlen(prefix), prefix) == 0;
}

// The output section an input section goes to.
std::string output_name(const zob_section *s, bool relocatable) {
  std::string name = s->name;
  if (relocatable) return name;
  if (starts(name, ".text.")) return ".text";
  if (starts(name, ".rodata.")) return ".rodata";
  if (starts(name, ".data.")) return ".data";
  if (starts(name, ".tdata.")) return ".tdata";
  if (starts(name, ".tbss.")) return ".tbss";
  if (starts(name, ".bss.") || name == ".dynbss" || name == "COMMON") return ".bss";
  if (name == ".ctors" || starts(name, ".ctors.") || starts(name, ".init_array."))
    return ".init_array";
  if (name == ".dtors" || starts(name, ".dtors.") || starts(name, ".fini_array."))
    return ".fini_array";
  if (name == ".iplt") return ".plt";
  if (name == ".igot.plt") return ".got.plt";
  bool made = (s->flags & SEC_MADE_BY_LINKER) != 0;
  if (made && (name == ".rel.iplt" || name == ".rela.iplt")) return name == ".rel.iplt" ? ".rel.plt" : ".rela.plt";
  if (made && starts(name, ".rel.") && name != ".rel.plt") return ".rel.dyn";
  if (made && starts(name, ".rela.") && name != ".rela.plt") return ".rela.dyn";
  return name;
}

// Where a constructor or destructor table runs among the others of its
// array: by its priority, those without one (65536) after all that have
// one.  `.ctors.N` and `.dtors.N` count down from 65535.
uint32_t init_priority(const std::string &name) {
  constexpr uint32_t none = 65536;
  struct numbered {
    const char *prefix;
    bool counts_down;
  };
  static const numbered kinds[] = {
      {".init_array.", false}, {".fini_array.", false}, {".ctors.", true}, {".dtors.", true}};
  for (const numbered &k : kinds) {
    if (!starts(name, k.prefix)) continue;
    std::string digits = name.substr(std::strlen(k.prefix));
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return none;
    uint32_t n = static_cast<uint32_t>(std::stoul(digits));
    if (n > 65535) return none;
    return k.counts_down ? 65535 - n : n;
  }
  return none;
}

void sort_by_priority(std::vector<zob_section *> *inputs) {
  std::vector<std::pair<uint32_t, zob_section *>> keyed;
  keyed.reserve(inputs->size());
  for (zob_section *in : *inputs) keyed.push_back({init_priority(in->name), in});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) (*inputs)[i] = keyed[i].second;
}

// Section groups are excluded from a final link but go into -r output, so
// that a later link still drops the duplicates of their members.
bool is_group(const zob_section *s) { return (s->flags & SEC_GROUP) != 0; }

bool discarded(const zob_section *s, bool relocatable) {
  if (s->output_section == &zob_abs_section) return true;
  if (relocatable && is_group(s)) return false;
  return (s->flags & SEC_EXCLUDE) != 0;
}

struct gathered {
  std::string name;
  std::vector<zob_section *> inputs;
  placed_section place;
};

constexpr uint32_t max_power = 16;
constexpr uint32_t carried = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_CONTENTS |
                             SEC_DEBUGGING | SEC_THREAD_LOCAL | SEC_NEVER_LOAD;

bool make_output(zob *output, zob_link_job *job, gathered &g) {
  uint32_t flags = 0;
  bool readonly = true;
  for (zob_section *in : g.inputs) {
    flags |= in->flags & carried;
    readonly &= (in->flags & SEC_READONLY) != 0;
  }
  if (readonly) flags |= SEC_READONLY;
  bool group = is_group(g.inputs.front());
  // A COMDAT group stays one, so that a later link drops its duplicates.
  if (group) flags |= SEC_GROUP | (g.inputs.front()->flags & (SEC_LINK_ONCE | SEC_LINK_DUPLICATES));
  auto *name = static_cast<char *>(zob_alloc(output, g.name.size() + 1));
  if (name == nullptr) return false;
  std::memcpy(name, g.name.c_str(), g.name.size() + 1);
  // Made without flags, the section takes its ELF type from its name; each
  // group keeps a section of its own.
  zob_section *out = group ? zob_section_create_dup_with_flags(output, name, 0)
                           : zob_section_create_with_flags(output, name, 0);
  if (out == nullptr) return false;
  out->flags = flags;
  bool allocated = (flags & SEC_ALLOC) != 0;
  out->vma = out->lma = allocated ? g.place.vma : 0;
  uint64_t offset = 0;
  for (zob_section *in : g.inputs) {
    if (!link_place_input(output, out, in, max_power, &offset)) return false;
    // The output takes its ELF type and flags from its inputs.
    if (output->target->prepare_private_section_data != nullptr &&
        !output->target->prepare_private_section_data(in->owner, in, output, out, job))
      return false;
  }
  out->size = offset;
  return true;
}

uint64_t page_size_of(zob *output) {
  if (output->target->flavour == zob_flavour_elf) {
    const zob_elf_backend_info *b = zob_elf_backend(output);
    if (b != nullptr && b->page_size_max != 0) return b->page_size_max;
  }
  return 0x1000;
}

}  // namespace

void link_place_for_output(zob *output, zob_link_job *job, const link_options &options,
                           std::vector<placed_section> *places) {
  uint64_t base = options.base_given ? options.base
                  : options.shared || options.pie ? 0
                                                  : 0x08048000;
  int headers = output->target->headers_size != nullptr ? output->target->headers_size(output, job) : 0;
  link_place_sections(places, base, headers > 0 ? static_cast<uint64_t>(headers) : 0,
                      page_size_of(output));
}

bool link_map_and_place(zob *output, zob_link_job *job, const link_options &options) {
  std::vector<gathered> groups;
  std::unordered_map<std::string, size_t> by_name;
  for (zob *z = job->inputs; z != nullptr; z = z->next_link_input)
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      if (discarded(s, options.relocatable)) {
        s->output_section = &zob_abs_section;
        continue;
      }
      std::string name = output_name(s, options.relocatable);
      std::string key = is_group(s) ? name + '\0' + std::to_string(s->id) : name;
      auto found = by_name.find(key);
      if (found == by_name.end()) {
        found = by_name.emplace(key, groups.size()).first;
        groups.push_back({name, {}, {}});
      }
      groups[found->second].inputs.push_back(s);
    }
  if (!options.relocatable)
    for (gathered &g : groups)
      if (g.name == ".init_array" || g.name == ".fini_array") sort_by_priority(&g.inputs);
  std::vector<placed_section> places;
  for (gathered &g : groups) {
    placed_section &p = g.place;
    p.name = g.name;
    p.origin = places.size();
    p.alloc = false;
    p.nobits = true;
    uint64_t offset = 0;
    for (zob_section *in : g.inputs) {
      p.alloc |= (in->flags & SEC_ALLOC) != 0;
      p.code |= (in->flags & SEC_CODE) != 0;
      p.write |= (in->flags & SEC_READONLY) == 0 && (in->flags & SEC_ALLOC) != 0;
      p.tls |= (in->flags & SEC_THREAD_LOCAL) != 0;
      p.nobits &= (in->flags & SEC_LOAD) == 0;
      uint32_t power = std::min<uint32_t>(in->alignment_power, max_power);
      p.align_power = std::max(p.align_power, power);
      uint64_t alignment = uint64_t{1} << power;
      offset = ((offset + alignment - 1) & ~(alignment - 1)) + in->size;
    }
    p.size = offset;
    places.push_back(p);
  }
  if (!options.relocatable) link_place_for_output(output, job, options, &places);
  // Output sections are made in map order, each given its place.
  for (const placed_section &p : places) {
    gathered &g = groups[p.origin];
    g.place.vma = p.vma;
    if (!make_output(output, job, g)) return false;
  }
  return true;
}
