// A scratch folder holding notes, data and source files, the coverage tool
// run in it, and files' times set so sources are older than their notes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tally_files.h"

namespace tallytest {

class tally_dir {
 public:
  std::string write(const std::string &name, const std::string &bytes, long age_seconds = 0) const {
    std::string path = dir_.write(name, bytes);
    set_age(path, age_seconds);
    return path;
  }
  // Notes at age 100 s, sources older still (age 200 s) unless told otherwise.
  void t1(bool big = false) const {
    write("a.tlyn", t1_notes(big).bytes(), 100);
    write("a.tlyd", t1_data(big).bytes(), 50);
    write("a.c", t1_source, 200);
  }
  static void set_age(const std::string &path, long age_seconds) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval times[2] = {{now.tv_sec - age_seconds, 0}, {now.tv_sec - age_seconds, 0}};
    utimes(path.c_str(), times);
  }
  testsupport::run_result run(const std::vector<std::string> &args) const {
    testsupport::run_options options;
    options.cwd = dir_.path();
    return testsupport::run_program("tallyrep", args, options);
  }
  std::string file(const std::string &name) const { return dir_.file(name); }
  std::string read(const std::string &name) const { return testsupport::read_file(dir_.file(name)); }
  bool exists(const std::string &name) const {
    struct stat status;
    return stat(dir_.file(name).c_str(), &status) == 0;
  }
  const std::string &path() const { return dir_.path(); }

 private:
  testsupport::scratch_dir dir_;
};

}  // namespace tallytest
