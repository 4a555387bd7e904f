// The dynamic steps of the test link driver: planning the dynamic tags and
// version sections, `.interp` replacement, placement again once the
// linker-made sections have their sizes, and the sizing of `.dynsym`, the
// hash sections and `.dynstr`.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/link_driver/elf/link_front.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_dynamic_plan.h"

namespace {

bool replace_interp(zob_section *interp, const std::string &path) {
  if (interp == nullptr || path.empty()) return true;
  auto *bytes = static_cast<uint8_t *>(zob_alloc(interp->owner, path.size() + 1));
  if (bytes == nullptr) return false;
  std::memcpy(bytes, path.c_str(), path.size() + 1);
  interp->contents = bytes;
  interp->size = path.size() + 1;
  return true;
}

// Input sections the planning excluded take no room; an output section
// left without input is excluded too.
uint64_t resize(zob_section *out) {
  uint64_t offset = 0;
  bool any = false;
  for (zob_link_order_entry *o = out->link_order_head; o != nullptr; o = o->next) {
    zob_section *in = o->kind == ZOB_LO_INDIRECT ? o->u.indirect.section : nullptr;
    if (in == nullptr) continue;
    // Section groups, excluded from final links only, reach -r output.
    if ((in->flags & (SEC_EXCLUDE | SEC_GROUP)) == SEC_EXCLUDE) {
      // It keeps its output section, as a back end's checks for sections
      // a script discarded expect.
      o->size = 0;
      continue;
    }
    any = true;
    uint64_t alignment = uint64_t{1} << std::min<uint32_t>(in->alignment_power, 16);
    offset = (offset + alignment - 1) & ~(alignment - 1);
    in->output_offset = offset;
    o->offset = offset;
    o->size = in->size;
    offset += in->size;
  }
  if (!any && out->link_order_head != nullptr) out->flags |= SEC_EXCLUDE;
  return offset;
}

}  // namespace

void link_place_again(zob *output, zob_link_job *job, const link_options &options) {
  std::vector<placed_section> places;
  std::vector<zob_section *> outs;
  for (zob_section *s = output->sections; s != nullptr; s = s->next) {
    s->size = resize(s);
    placed_section p;
    p.name = s->name;
    p.alloc = (s->flags & SEC_ALLOC) != 0 && (s->flags & SEC_EXCLUDE) == 0;
    p.code = (s->flags & SEC_CODE) != 0;
    p.write = p.alloc && (s->flags & SEC_READONLY) == 0;
    p.tls = (s->flags & SEC_THREAD_LOCAL) != 0;
    p.nobits = (s->flags & SEC_LOAD) == 0;
    p.size = s->size;
    p.align_power = s->alignment_power;
    p.origin = outs.size();
    places.push_back(p);
    outs.push_back(s);
  }
  if (options.relocatable) return;
  // The program headers are counted again: planning added segments.
  if (output->target->flavour == zob_flavour_elf && zob_elf_info(output)->output != nullptr)
    zob_elf_info(output)->output->program_header_bytes = UINT64_MAX;
  link_place_for_output(output, job, options, &places);
  for (const placed_section &p : places) outs[p.origin]->vma = outs[p.origin]->lma = p.alloc ? p.vma : 0;
}

bool link_plan_dynamic(zob *output, zob_link_job *job, const link_options &options) {
  if (output->target->flavour != zob_flavour_elf) return true;
  if (job->init_function == nullptr) job->init_function = "_init";
  if (job->fini_function == nullptr) job->fini_function = "_fini";
  zob_section *interp = nullptr;
  const char *soname = options.soname.empty() ? nullptr : options.soname.c_str();
  const char *rpath = options.rpath.empty() ? nullptr : options.rpath.c_str();
  if (!zob_elf_plan_dynamic_link_sections(output, soname, rpath, nullptr, nullptr, nullptr,
                                          nullptr, job, &interp))
    return false;
  return replace_interp(interp, options.dynamic_linker);
}

bool link_size_dynamic(zob *output, zob_link_job *job, const link_options &options) {
  if (output->target->flavour != zob_flavour_elf) return true;
  link_place_again(output, job, options);
  if (!zob_elf_size_dynsym_hash_dynstr(output, job)) return false;
  link_place_again(output, job, options);
  return true;
}
