#pragma once
// A facility that exists only in builds with the e2e scenario pages (FENMAR_TEST_PAGES, which
// release builds refuse): it lets a granted local page drive the bridge's channels and late
// answers with sizes of its choosing. Its commands are granted like the core ones, to local
// content in `main` only.
#include "bridge/grants.h"
#include "host/facility.h"

namespace fenmar::bridge {

inline constexpr std::string_view kTestProbeFacility = "__fenmar_probe__";

// stream {onEvent, messages: [{kind: "binary" | "json", size}]}: sends each message through the
//   channel (binary: `size` bytes; json: a string whose JSON text is `size` bytes), answers null.
// result {kind, size}: answers bytes, or an array of one string, whose JSON text is `size` bytes.
// hold {}: answers only when release is called; release {value}: answers every held call with
//   value and itself with the number of calls it answered.
host::Facility test_probe_facility();

// The grants of the probe's commands.
void add_test_probe_grants(config::GrantTables& tables);

}  // namespace fenmar::bridge
