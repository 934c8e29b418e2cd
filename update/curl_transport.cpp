#include "update/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "support/url/url.h"

#ifndef FENMAR_UPDATER_VERSION
#define FENMAR_UPDATER_VERSION "0.0.0"
#endif

namespace fenmar::update {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one hop, shared with libcurl's callbacks.
struct Hop {
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  ResponseHead head;
  bool redirecting = false;  // this hop's answer is a redirect we follow: its body is not read
  bool delivered = false;    // on_head has run: from here on a failure is a body error
  bool stopped = false;      // we ended the transfer on purpose (body not wanted, redirect)
};

// The final head is complete at the blank line that ends it. The status decides there, before
// any byte of the body: a body that will not be used is not waited for.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  if (hop->delivered) return length;  // trailers of a chunked body
  std::string_view line(data, length);
  std::string_view content = trim(line);
  if (content.starts_with("HTTP/")) {
    // A new head (after a 1xx, or the first): forget what came before.
    hop->head.headers.clear();
    auto space = content.find(' ');
    std::string_view rest = space == std::string_view::npos ? std::string_view{} : content.substr(space + 1);
    int status = 0;
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
      status = status * 10 + (rest[digits++] - '0');
    hop->head.status = status;
    hop->head.reason = std::string(reason_phrase(status));
  } else if (content.empty()) {
    if (hop->head.status < 200) return length;  // an interim answer; the real head follows
    hop->redirecting = is_redirect(hop->head.status) &&
                       std::any_of(hop->head.headers.begin(), hop->head.headers.end(),
                                   [](auto& h) { return h.first == "location"; });
    if (hop->redirecting) {
      hop->stopped = true;
      return 0;
    }
    hop->delivered = true;
    if (!(*hop->on_head)(hop->head)) {
      hop->stopped = true;
      return 0;
    }
  } else if (auto colon = content.find(':'); colon != std::string_view::npos) {
    hop->head.headers.emplace_back(lower(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
  }
  return length;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t length = size * count;
  if (!hop->delivered) {
    // A body without a blank line before it cannot come from libcurl; should it, the head is
    // taken as it is.
    hop->delivered = true;
    if (!(*hop->on_head)(hop->head)) {
      hop->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // A piece the caller refuses ends the transfer with the body error.
  if (length > 0 &&
      !(*hop->on_chunk)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length)))
    return CURL_WRITEFUNC_ERROR;
  return length;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Credentials and cookies are not handed to another origin on a redirect.
void drop_sensitive(HeaderList& headers) {
  std::erase_if(headers, [](const auto& h) {
    return h.first == "authorization" || h.first == "cookie" || h.first == "proxy-authorization" ||
           h.first == "www-authenticate";
  });
}

}  // namespace

std::string user_agent() { return std::string("fenmar-updater/") + FENMAR_UPDATER_VERSION; }

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {
  global_init();
  if (options_.extra_ca_pem && !options_.extra_ca_pem->empty()) {
    ca_blob_ = read_file(options_.system_ca_bundle);
    if (!ca_blob_.empty() && ca_blob_.back() != '\n') ca_blob_ += '\n';
    ca_blob_ += *options_.extra_ca_pem;
    if (ca_blob_.back() != '\n') ca_blob_ += '\n';
  }
}

Result<void> CurlTransport::get(const HttpRequest& request, const HeadHandler& on_head,
                                const ChunkHandler& on_chunk) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(http_error_text(HttpErrorKind::Builder, std::nullopt));
  CURL* c = easy.get();

  std::optional<Clock::time_point> deadline;
  // Time-outs beyond a century are no limit (and must not overflow the clock's arithmetic).
  if (request.timeout && *request.timeout < std::chrono::hours(24 * 365 * 100)) deadline = Clock::now() + *request.timeout;

  HeaderList headers = request.headers;
  std::string current = request.url;
  for (int redirects = 0;; ++redirects) {
    auto address = url::parse(current);
    if (!address) return fail(http_error_text(HttpErrorKind::Request, current));

    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto& [name, value] : headers) {
      // "Name;" is libcurl's way to send an empty value ("Name:" would drop the header).
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list.reset(curl_slist_append(list.release(), line.c_str()));
    }
    // libcurl adds "Accept: */*" and an Expect header of its own unless told not to.
    if (!has_header(headers, "accept")) list.reset(curl_slist_append(list.release(), "Accept:"));

    std::optional<std::string> proxy = request.proxy;
    if (!proxy) proxy = environment_proxy(*address, options_.environment);

    Hop hop;
    hop.head.url = current;
    hop.on_head = &on_head;
    hop.on_chunk = &on_chunk;

    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // Our own choice of proxy, including none: libcurl must not consult the environment itself.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.accept_invalid_hostnames ? 0L : 2L);
    // Revocation is checked where it can be: a certificate whose revocation servers cannot be
    // reached (an offline network, a captive proxy) is still accepted on its verified chain, as
    // browsers do. (Only Windows' TLS checks revocation here at all.)
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!ca_blob_.empty()) {
      curl_blob blob{ca_blob_.data(), ca_blob_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // libcurl reads 0 as "no limit"; a spent budget is a time-out before anything is sent.
      if (left <= 0) return fail(http_error_text(HttpErrorKind::Request, current));
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    } else {
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 0L);
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.stopped)) {
      return fail(http_error_text(hop.delivered ? HttpErrorKind::Body : HttpErrorKind::Request, current));
    }
    if (!hop.delivered && !hop.redirecting) {
      // A head that libcurl completed without a blank line (an answer cut off in its head).
      if (hop.head.status < 200) return fail(http_error_text(HttpErrorKind::Request, current));
      hop.delivered = true;
      on_head(hop.head);
    }

    if (hop.redirecting) {
      if (redirects >= kMaxRedirects) return fail(http_error_text(HttpErrorKind::Redirect, current));
      std::string location;
      for (const auto& [name, value] : hop.head.headers)
        if (name == "location") {
          location = value;
          break;
        }
      auto next = url::parse(location, &*address);
      if (!next || (next->scheme() != "http" && next->scheme() != "https"))
        return fail(http_error_text(HttpErrorKind::Redirect, current));
      // What came over https must not be handed on in the clear.
      if (request.https_only_redirects && address->scheme() == "https" && next->scheme() == "http")
        return fail(http_error_text(HttpErrorKind::Redirect, current));
      if (!next->same_origin(*address)) drop_sensitive(headers);
      current = next->href();
      continue;
    }

    return {};
  }
}

}  // namespace fenmar::update
