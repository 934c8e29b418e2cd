// Puts a certificate (a DER file) into the user's ROOT store, or takes it out again, for the
// test scripts whose HTTPS origins are certified by a throwaway CA:
//   trust_ca.exe add|remove <certificate.der>
// Ends with 0, or 1 with the reason on standard error.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "add" && std::string_view(argv[1]) != "remove")) {
    std::fprintf(stderr, "usage: trust_ca add|remove <certificate.der>\n");
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fprintf(stderr, "trust_ca: cannot read %s\n", argv[2]);
    return 1;
  }
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "trust_ca: cannot open the ROOT store (%lu)\n", ::GetLastError());
    return 1;
  }
  PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
  BOOL done = FALSE;
  if (cert && std::string_view(argv[1]) == "add") {
    done = ::CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else if (cert) {
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    done = !found || ::CertDeleteCertificateFromStore(found);
  }
  DWORD error = ::GetLastError();
  if (cert) ::CertFreeCertificateContext(cert);
  ::CertCloseStore(store, 0);
  if (!done) {
    std::fprintf(stderr, "trust_ca: cannot %s %s (%lu)\n", argv[1], argv[2], error);
    return 1;
  }
  return 0;
}
