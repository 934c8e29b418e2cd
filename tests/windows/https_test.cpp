// libcurl with Schannel under Wine: a server is trusted only through the Windows ROOT store,
// and its name is checked. https.sh starts the servers and passes:
//   FENMAR_TEST_ORIGIN_PORT     a server for "localhost", certified by the test CA
//   FENMAR_TEST_CA              the test CA certificate (DER), as a Windows path
#include <windows.h>
#include <wincrypt.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

// The options the update's HTTP client sets for a verified request.
Answer get(const std::string& url) {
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
  // Not trusted yet: refused.
  Answer before = get(origin);
  EXPECT_NE(before.code, CURLE_OK);
  EXPECT_TRUE(before.body.empty());

  std::ifstream in(ca, std::ios::binary);
  std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(der.empty());
  ASSERT_TRUE(trust_in_root_store(der)) << ::GetLastError();

  Answer trusted = get(origin);
  ASSERT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "{\"version\":\"9.9.9\"}\n");

  // The certificate names localhost only: the same server by address is refused.
  Answer by_address = get(std::string("https://127.0.0.1:") + port + "/desktop/updater/latest.json");
  EXPECT_NE(by_address.code, CURLE_OK);
  curl_global_cleanup();
}

}  // namespace
