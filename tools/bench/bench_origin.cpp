/*
 * Prepares the test origin so that start page loads, handoff loads and named reports are recorded
 * as marks. The constructor reads the three pages once and registers handlers that answer from
 * those copies, so an edited page file shows only in a new BenchOrigin. The handlers reach marks_
 * through the captured this, so the object must stay at its address while the origin serves.
 */
#include "tools/bench/bench_origin.h"

#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace fenmar::bench {
namespace {

std::string read_page(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The origin's constructor blocks while another program holds the port's lock; say why the
// run pauses instead of looking hung.
void announce_wait_for_port() {
  const std::string path = "/tmp/fenmar-e2e-origin-" + std::to_string(e2e::TestOrigin::kPort) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Only a probe: LOCK_NB returns at once, and closing the descriptor drops a lock obtained here,
  // leaving it free for the origin's constructor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "bench: waiting for the test origin's port (an e2e test is using it)\n";
  }
  ::close(fd);
}

}  // namespace

BenchOrigin::BenchOrigin(const std::filesystem::path& pages) {
  announce_wait_for_port();
  origin_ = std::make_unique<e2e::TestOrigin>();
  const std::string start = read_page(pages / "start.html");
  const std::string handoff = read_page(pages / "handoff.html");
  const std::string session = read_page(pages / "session.html");
  origin_->on_get("/", [this, start](const e2e::Request&) {
    marks_.add("GET /");
    return e2e::Response::html(start);
  });
  origin_->on_get("/handoff", [this, handoff](const e2e::Request& request) {
    marks_.add("GET /handoff", {{"query", request.query}});
    return e2e::Response::html(handoff);
  });
  origin_->on_get("/session", [session](const e2e::Request&) { return e2e::Response::html(session); });
  origin_->on_post("/report", [this](const e2e::Request& request) {
    auto body = request.json();
    // A report without a string name leaves no mark but is still answered with 204.
    if (body.is_object() && body.contains("name") && body["name"].is_string()) {
      marks_.add(body["name"].get<std::string>(), body);
    }
    return e2e::Response{.status = 204};
  });
}

}  // namespace fenmar::bench
