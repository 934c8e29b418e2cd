#pragma once
// The e2e test origin set up for the benchmarks: "/" serves the start page every program is
// measured on, "/handoff" the target page of the deep links, "/session" the page of the working
// session; the requests for them and every
// report are stamped as marks.
#include <filesystem>
#include <memory>

#include "tests/e2e/harness/origin.h"
#include "tools/bench/marks.h"

namespace fenmar::bench {

class BenchOrigin {
 public:
  // pages: the folder with start.html, handoff.html and session.html. Waits (and says so) while an e2e test
  // elsewhere holds the origin's port.
  explicit BenchOrigin(const std::filesystem::path& pages);

  e2e::TestOrigin& origin() { return *origin_; }
  Marks& marks() { return marks_; }

 private:
  Marks marks_;
  std::unique_ptr<e2e::TestOrigin> origin_;
};

}  // namespace fenmar::bench
