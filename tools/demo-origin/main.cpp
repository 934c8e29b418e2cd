// fenmar-demo-origin --cert cert.pem --key key.pem [--port 47080] [--site dir]
// Serves the demo web application on https://127.0.0.1:<port> until SIGINT or SIGTERM.
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "tools/demo-origin/demo_site.h"

namespace {

struct Options {
  std::string cert;
  std::string key;
  int port = 47080;
  std::string site = FENMAR_DEMO_SITE_DIR;
};

// Overwrites the defaults in options with pairs of flag and value. False means an unknown flag, a
// flag without a value, a bad port, or a missing certificate or key, which have no default.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--cert") {
      options.cert = value;
    } else if (arg == "--key") {
      options.key = value;
    } else if (arg == "--site") {
      options.site = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "80x" fails the end test. An empty
      // value passes that test but yields 0, which the range refuses.
      if (*end != '\0' || port < 1 || port > 65535) return false;
      options.port = static_cast<int>(port);
    } else {
      return false;
    }
  }
  return !options.cert.empty() && !options.key.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: fenmar-demo-origin --cert cert.pem --key key.pem [--port 47080] [--site dir]\n";
    return 2;
  }
  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    std::cerr << "fenmar-demo-origin: cannot load the certificate " << options.cert << " and key " << options.key
              << "\n";
    return 1;
  }
  fenmar::demo::install_routes(server, options.site);
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::cout << request.method << " " << request.target << " " << response.status << std::endl;
  });
  // Binding apart from listening reports a port in use before the thread starts and the address is
  // announced.
  if (!server.bind_to_port("127.0.0.1", options.port)) {
    std::cerr << "fenmar-demo-origin: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }

  // Stop cleanly on SIGINT/SIGTERM: a thread waits for the signal, the main thread serves.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before any thread is created, since threads inherit the mask: the signals then stay
  // pending for sigwait instead of ending the process in whichever thread they reach.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int received = 0;
    sigwait(&signals, &received);
    // Set before stop(), so the main thread already sees it when listening returns.
    signalled = true;
    server.stop();
  });
  std::cout << "fenmar-demo-origin: serving https://127.0.0.1:" << options.port << "/" << std::endl;
  bool served = server.listen_after_bind();
  // If listening ended by itself, the stopper still sits in sigwait and join would wait forever.
  if (!signalled) kill(getpid(), SIGTERM);  // wakes the waiting thread
  stopper.join();
  return served || signalled ? 0 : 1;
}
