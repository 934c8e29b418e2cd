// libcurl with Schannel under Wine: a server is trusted only through the Windows ROOT store,
// and its name is checked. https.sh starts the servers and passes:
//   FENMAR_TEST_ORIGIN_PORT     a server for "localhost", certified by the test CA
//   FENMAR_TEST_CA              the test CA certificate (DER), as a Windows path
//   FENMAR_TEST_CA_PEM          the same in PEM
//   FENMAR_TEST_OTHER_CA_PEM    a CA that certified nothing here (PEM)
//   FENMAR_TEST_UNREACHABLE_CRL_PORT  a server for "localhost", certified by the test CA with a
//                               revocation list at an address where nothing answers
//
// Wine's Schannel leaves the automatic check of the server's certificate undone (it accepts
// any certificate and name), so under Wine only the trusting half of the ROOT store test can
// fail; the refusals are tested where curl checks the chain itself, as the program does for
// a certificate it is built to trust (FENMAR_TRUSTED_CERT).
// curl's header brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "update/curl_transport.h"

namespace {

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The options the update's HTTP client sets for a verified request; `ca_pem` as it gives a
// certificate it is built to trust.
Answer get(const std::string& url, const std::string* ca_pem = nullptr) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
  curl_blob blob{};
  if (ca_pem) {
    blob = {const_cast<char*>(ca_pem->data()), ca_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  answer.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  return answer;
}

bool trust_in_root_store(const std::string& der) {
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) return false;
  BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                  static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                  nullptr);
  ::CertCloseStore(store, 0);
  return added;
}

TEST(SchannelHttps, TrustsTheWindowsRootStoreAndChecksTheName) {
  const char* port = std::getenv("FENMAR_TEST_ORIGIN_PORT");
  const char* ca = std::getenv("FENMAR_TEST_CA");
  if (!port || !ca) GTEST_SKIP() << "run by tests/windows/https.sh";
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;

  const std::string origin = std::string("https://localhost:") + port + "/desktop/updater/latest.json";
  const std::string by_address = std::string("https://127.0.0.1:") + port + "/desktop/updater/latest.json";

  // The certificate the program is built to trust: checked by curl against that one CA.
  const std::string ca_pem = read(std::getenv("FENMAR_TEST_CA_PEM"));
  const std::string other_pem = read(std::getenv("FENMAR_TEST_OTHER_CA_PEM"));
  ASSERT_FALSE(ca_pem.empty());
  ASSERT_FALSE(other_pem.empty());
  Answer pinned = get(origin, &ca_pem);
  ASSERT_EQ(pinned.code, CURLE_OK) << curl_easy_strerror(pinned.code);
  EXPECT_EQ(pinned.status, 200);
  EXPECT_EQ(pinned.body, "{\"version\":\"9.9.9\"}\n");
  Answer other = get(origin, &other_pem);
  EXPECT_EQ(other.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(other.code);
  EXPECT_TRUE(other.body.empty());
  // The certificate names localhost only: the same server by address is refused.
  Answer wrong_name = get(by_address, &ca_pem);
  EXPECT_EQ(wrong_name.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(wrong_name.code);
  EXPECT_TRUE(wrong_name.body.empty());

  // The Windows trust store: a CA added to the user's ROOT store is trusted.
  const std::string der = read(ca);
  ASSERT_FALSE(der.empty());
  ASSERT_TRUE(trust_in_root_store(der)) << ::GetLastError();
  Answer trusted = get(origin);
  ASSERT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "{\"version\":\"9.9.9\"}\n");
  curl_global_cleanup();
}

// Revocation, where its servers cannot be reached: Schannel's default check fails the request
// outright on Windows; the updater's client checks it where it can and goes on where it cannot,
// still on a verified chain.
TEST(SchannelHttps, TheUpdaterGoesOnWhereRevocationCannotBeChecked) {
  const char* port = std::getenv("FENMAR_TEST_UNREACHABLE_CRL_PORT");
  if (!port) GTEST_SKIP() << "run by tests/windows/https.sh";
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const std::string url = std::string("https://localhost:") + port + "/desktop/updater/latest.json";
  const std::string ca_pem = read(std::getenv("FENMAR_TEST_CA_PEM"));
  const std::string other_pem = read(std::getenv("FENMAR_TEST_OTHER_CA_PEM"));
  ASSERT_FALSE(ca_pem.empty());

  // Wine's chain engine does not check revocation lists, so libcurl's default takes this
  // certificate here too and the fault itself (an outright failure) shows only on Windows; what
  // is checked here is that the updater's client takes it on a verified chain and no other.
  struct Case {
    const std::string* trusted;
    bool answered;
  };
  for (const Case& c : {Case{&ca_pem, true}, Case{&other_pem, false}}) {
    SCOPED_TRACE(c.answered ? "the test CA" : "another CA");
    fenmar::update::CurlTransportOptions options;
    options.extra_ca_pem = *c.trusted;
    options.system_ca_bundle.clear();
    options.environment = [](std::string_view) { return std::optional<std::string>(); };
    fenmar::update::CurlTransport transport(options);
    int status = 0;
    std::string body;
    auto got = transport.get(
        {.url = url, .timeout = std::chrono::seconds(60)},
        [&](const fenmar::update::ResponseHead& head) {
          status = head.status;
          return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
          body.append(chunk.begin(), chunk.end());
          return true;
        });
    EXPECT_EQ(got.has_value(), c.answered) << (got ? std::string() : got.error().message);
    EXPECT_EQ(status, c.answered ? 200 : 0);
    EXPECT_EQ(body, c.answered ? "{\"version\":\"9.9.9\"}\n" : "");
  }
  curl_global_cleanup();
}

}  // namespace
