// Files dragged onto the window belong to the host: the page neither sees them nor navigates to
// them, and the drag source learns that the drop was taken.
#include <fstream>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

// The page reports that it is still there when "r" is pressed. A page that claims drops cancels
// dragover (so a browser would hand it the drop) and reports every drag event it sees; a page
// that does not leaves drags alone (so a browser would open a dropped file in its place).
std::string probe_page(bool claim_drops) {
  return std::string(R"HTML(<!doctype html>
<title>drop probe</title>
<script src="/report.js"></script>
<body style="height: 100vh; margin: 0">
<script>
  const claimDrops = )HTML") +
         (claim_drops ? "true" : "false") + R"HTML(;
  if (claimDrops) for (const type of ["dragenter", "dragover", "drop"]) {
    addEventListener(type, (event) => {
      event.preventDefault();
      if (type !== "dragover") report("page-" + type, {});
    });
  }
  addEventListener("keydown", (event) => { if (event.key === "r") report("alive", {}); });
  report("loaded", {});
</script>
</body>)HTML";
}

class FileDropTest : public E2eTest {
 protected:
  void start(bool claim_drops) {
    origin.serve_html("/", probe_page(claim_drops));
    file = sandbox.home() / "notes.txt";
    std::ofstream(file) << "some notes\n";
    app = launch();
    window = main_window(*app);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(origin.wait_for_report("loaded")) << app->stderr_text();
  }

  // The page is still the one it was, and never saw a drag event.
  void expect_page_untouched() {
    windows.key(window, "r");
    auto alive = origin.wait_for_report("alive");
    ASSERT_TRUE(alive) << "the page is gone; stderr:\n" << app->stderr_text();
    EXPECT_EQ((*alive)["href"], TestOrigin::url("/"));
    for (const auto& report : origin.reports()) {
      EXPECT_FALSE(report.value("name", "").starts_with("page-")) << report.dump();
    }
  }

  std::filesystem::path file;
  std::unique_ptr<AppProcess> app;
  WindowId window = 0;
};

TEST_F(FileDropTest, ADroppedFileIsTakenByTheHostNotThePage) {
  start(/*claim_drops=*/true);
  auto result = windows.drag_files(window, {file.string()});
  EXPECT_TRUE(result.aware);
  EXPECT_TRUE(result.accepted);
  EXPECT_TRUE(result.finished);
  EXPECT_TRUE(result.succeeded);
  EXPECT_GE(result.data_requests, 1);
  expect_page_untouched();
}

TEST_F(FileDropTest, ADroppedFileDoesNotReplaceAPageThatIgnoresDrags) {
  start(/*claim_drops=*/false);
  auto result = windows.drag_files(window, {file.string()});
  EXPECT_TRUE(result.succeeded);
  expect_page_untouched();
}

TEST_F(FileDropTest, AFileDragThatLeavesChangesNothing) {
  start(/*claim_drops=*/true);
  auto result = windows.drag_files(window, {file.string()}, 300, 300, /*drop=*/false);
  EXPECT_TRUE(result.accepted);
  EXPECT_FALSE(result.finished);
  // The window still takes the next drag.
  auto again = windows.drag_files(window, {file.string()});
  EXPECT_TRUE(again.succeeded);
  expect_page_untouched();
}

}  // namespace
}  // namespace fenmar::e2e
