// Adds a DER certificate to the "Root" system store, so that signatures made
// by a test CA verify. Wine's certutil does not add to its stores.
// Usage: morla-root-store-helper certificate.der   (exit code 0 when added)
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 2;
  std::vector<BYTE> der;
  int c;
  while ((c = std::fgetc(f)) != EOF) der.push_back(static_cast<BYTE>(c));
  std::fclose(f);
  HCERTSTORE store = CertOpenSystemStoreA(0, "Root");
  if (store == nullptr) return 3;
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added ? 0 : 4;
}
