// The slot fillers of the target vectors that are not templates.
#include "zob/core/target_defaults.h"

const zob_target *_zob_stub_not_this_format(zob *) {
  zob_set_error(zob_err_wrong_format);
  return nullptr;
}

// Room for the terminating null pointer alone.
int64_t _zob_no_relocs_table_size(zob *, zob_section *) { return sizeof(zob_reloc_entry *); }

int64_t _zob_no_relocs_read(zob *, zob_section *, zob_reloc_entry **relocs, zob_symbol **) {
  relocs[0] = nullptr;
  return 0;
}

bool _zob_no_core_matches(zob *, zob *) {
  zob_set_error(zob_err_invalid_op);
  return false;
}

const char *_zob_no_core_command(zob *) {
  zob_set_error(zob_err_invalid_op);
  return nullptr;
}

int _zob_no_core_signal(zob *) {
  zob_set_error(zob_err_invalid_op);
  return 0;
}

int _zob_no_core_pid(zob *) {
  zob_set_error(zob_err_invalid_op);
  return 0;
}
