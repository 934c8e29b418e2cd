#pragma once
// The updater's HTTPS client on libcurl. Redirects are followed here rather than by libcurl so
// that the count, the proxy of each hop and the address named in errors are ours to decide.
#include <optional>
#include <string>
#include <string_view>

#include "update/http.h"
#include "update/proxy.h"

namespace fenmar::update {

inline constexpr int kMaxRedirects = 10;

// "fenmar-updater/<version>": the User-Agent of every updater request.
std::string user_agent();

struct CurlTransportOptions {
  std::string user_agent = fenmar::update::user_agent();
  // A certificate (PEM) trusted besides the system's store: the test builds' origin.
  std::optional<std::string> extra_ca_pem;
  // The system's CA bundle, read when an extra certificate is given.
  std::string system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
  EnvLookup environment = process_environment();
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  Result<void> get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) override;

 private:
  CurlTransportOptions options_;
  std::string ca_blob_;  // system bundle + extra certificate; empty: libcurl's default store
};

}  // namespace fenmar::update
