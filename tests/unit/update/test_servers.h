/*
 * Both servers run inside the test process on threads of their own and listen on a port the system
 * picks, so tests can run side by side. An `HttpsOrigin` is used in a fixed order: handlers are
 * registered through `server()`, then `start()` binds the port, and only then does `url()` give a
 * usable address. `ConnectProxy` needs no such step, since its constructor already listens and
 * accepts. Their destructors stop the loops and join the threads.
 */
#pragma once
// Servers for the HTTP tests: an HTTPS origin on the test certificate (cpp-httplib) and a
// minimal CONNECT forward proxy that records which targets it tunnelled to.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fenmar::update::testing {

class HttpsOrigin {
 public:
  // The certificate and key come from the directory that the `FENMAR_FIXTURES_DIR` macro names,
  // which the build has to define.
  explicit HttpsOrigin(const std::string& host = "127.0.0.1")
      : server_(std::make_unique<httplib::SSLServer>((std::string(FENMAR_FIXTURES_DIR) + "/tls/origin.pem").c_str(),
                                                     (std::string(FENMAR_FIXTURES_DIR) + "/tls/origin.key").c_str())),
        host_(host) {}
  ~HttpsOrigin() { stop(); }

  httplib::SSLServer& server() { return *server_; }

  void start() {
    // Binding happens on the caller's thread, so the port is known before the listening thread
    // exists. Waiting for `is_running()` afterwards keeps a quick `stop()` from coming before the
    // loop has begun.
    port_ = server_->bind_to_any_port(host_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  void stop() {
    // The joinable check makes a second call harmless: a test may stop the origin itself and the
    // destructor then does nothing.
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  // `host` replaces the bound address in the URL, for example to reach the same port under another
  // name. An empty one means the bound address.
  std::string url(const std::string& path, const std::string& host = "") const {
    return "https://" + (host.empty() ? host_ : host) + ":" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

// Accepts "CONNECT host:port", connects, answers 200 and relays bytes both ways.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    // Port 0 was bound, so the system chose the real one, and `getsockname` reads it back for
    // `url()`.
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    stopping_ = true;
    // Shutting the listener down wakes the thread blocked in `accept`, which then returns an error
    // and ends its loop. The accept thread is joined before the tunnels because it is the one that
    // adds to `tunnels_`.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    for (auto& t : tunnels_) t.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      tunnels_.emplace_back([this, client] { tunnel(client); });
    }
  }

  void tunnel(int client) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && read(client, &c, 1) == 1) head += c;
    std::string target;
    // For `CONNECT localhost:443 HTTP/1.1` the second space is at 21, so 21 - 8 = 13 characters
    // are taken: `localhost:443`. Another method leaves the target empty, which ends in the 502
    // below.
    if (head.starts_with("CONNECT ")) target = head.substr(8, head.find(' ', 8) - 8);
    {
      std::lock_guard lock(mutex_);
      // Recorded before connecting, so targets that could not be reached are listed too.
      targets_.push_back(target);
    }
    auto colon = target.rfind(':');
    int upstream = -1;
    if (colon != std::string::npos) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
      std::string host = target.substr(0, colon);
      // `inet_pton` reads numeric addresses only, so this one name is translated by hand.
      if (host == "localhost") host = "127.0.0.1";
      inet_pton(AF_INET, host.c_str(), &address.sin_addr);
      upstream = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(upstream);
        upstream = -1;
      }
    }
    if (upstream < 0) {
      const char reply[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      (void)!write(client, reply, sizeof reply - 1);
      close(client);
      return;
    }
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!write(client, ok, sizeof ok - 1);
    // The two sockets sit at indexes 0 and 1, so `1 - i` is the other end of the tunnel. The 200
    // ms timeout lets the loop notice `stopping_` while both sides are silent.
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    while (!stopping_ && poll(fds, 2, 200) >= 0) {
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // End of stream, an error or a short write on either side ends the whole tunnel.
        if (n <= 0 || write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n) done = true;
      }
      if (done) break;
    }
    close(upstream);
    close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> tunnels_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

}  // namespace fenmar::update::testing
