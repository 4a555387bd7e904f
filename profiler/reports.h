// The reports and the order they are printed in.
#pragma once

// Steps after the data files are read: sample assignment, the call graph,
// the checks that the chosen outputs have their data, then every chosen
// report in its fixed order.
void print_reports();
// The code section's contents, for the static call finders.
void load_code_contents();
// The form-feed line before every report but the first.
void begin_report();
