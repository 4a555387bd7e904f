// A host of the DWARF display for tests: sections are byte strings given by
// row, loaded into the table on request, as a host program would.
#pragma once

#include <string>
#include <string_view>

namespace test_host {

// Makes the row's section available to the display under its plain name.
void give(unsigned row, std::string_view bytes, unsigned long long address = 0);
// Forgets every given section and frees the table's rows.
void reset();
// Loads the row and runs its display, as a host does per section; the
// display's standard output comes back.
std::string show(unsigned row);
// Every given section whose row is enabled, in row order, then the release.
std::string show_all();
// The same with the output left where it goes.
void run_all();

}  // namespace test_host
