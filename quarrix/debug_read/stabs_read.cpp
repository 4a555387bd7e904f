// Stand-in for the stabs reader: takes every entry and builds nothing.
#include "quarrix/debug_read/debug_read.h"

namespace {
int stub_state;
}

const debug_stabs_reader_ops stabs_reader_ops = {
    [](debug_info_handle *, zob *, bool, zob_symbol **, long) -> void * { return &stub_state; },
    [](debug_info_handle *, void *, int, int, uint64_t, const char *) { return true; },
    [](debug_info_handle *, void *) { return true; },
};
