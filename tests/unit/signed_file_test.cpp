// A fetched runtime file against the publisher's keys: what verifies and what
// each kind of bad signature file gives.
#include "runtime/signed_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "signing_fixture.h"

namespace morla::test {
namespace {

namespace fs = std::filesystem;

TEST(SignedFile, OnlyTheSignatureOfTheseBytesUnderThisNameByARecordedKeyVerifies) {
  TestKey publisher;
  TestKey next;
  TestKey stranger;
  uint8_t keys[2][kRuntimeKeySize];
  // The publisher's key goes second, so the cases signed by it pass only if the check looks beyond
  // the first recorded key. The key in front is valid too, and a case signed by it covers the
  // other position.
  std::copy(next.publicPoint().begin(), next.publicPoint().end(), keys[0]);
  std::copy(publisher.publicPoint().begin(), publisher.publicPoint().end(), keys[1]);
  const Bytes data = bytesOf("the runtime archive's bytes\n");
  Bytes altered = data;
  altered[3] ^= 1;
  const Bytes good = publisher.signatureFile("runtime.zip", data);
  Bytes flipped = good;
  // Byte 60 of the 80-byte file lies in its last 32 bytes, which hold s. Magic, key id and length
  // stay right, so the signature check itself has to find the change.
  flipped[60] ^= 0x80;
  Bytes otherMagic = good;
  otherMagic[7] = '2';
  Bytes longer = good;
  longer.push_back(0);

  struct Case {
    const char* what;
    Bytes file;
    std::string name;
    // An empty value and no value are different cases: Bytes{} writes a signature file of no
    // bytes, which is Bad, while nullopt writes none, which is Missing.
    std::optional<Bytes> signature;  // none: no signature file
    SignatureCheck expected;
  } cases[] = {
      {"signed by the second key", data, "runtime.zip", good, SignatureCheck::Verified},
      {"signed by the first key", data, "runtime.zip", next.signatureFile("runtime.zip", data),
       SignatureCheck::Verified},
      {"an empty file, signed", {}, "empty.txt", publisher.signatureFile("empty.txt", {}), SignatureCheck::Verified},
      {"one byte of the file changed", altered, "runtime.zip", good, SignatureCheck::Bad},
      {"signed for another name", data, "setup.exe", good, SignatureCheck::Bad},
      {"the name's case differs", data, "Runtime.zip", good, SignatureCheck::Bad},
      {"signed by a key not recorded", data, "runtime.zip", stranger.signatureFile("runtime.zip", data),
       SignatureCheck::UnknownKey},
      {"one bit of s changed", data, "runtime.zip", flipped, SignatureCheck::Bad},
      {"another magic", data, "runtime.zip", otherMagic, SignatureCheck::Bad},
      {"cut off", data, "runtime.zip", Bytes(good.begin(), good.end() - 1), SignatureCheck::Bad},
      {"a byte longer", data, "runtime.zip", longer, SignatureCheck::Bad},
      {"a web page", data, "runtime.zip", bytesOf("<html><body>Not here</body></html>\n"), SignatureCheck::Bad},
      {"empty", data, "runtime.zip", Bytes{}, SignatureCheck::Bad},
      {"no signature file", data, "runtime.zip", std::nullopt, SignatureCheck::Missing},
  };
  fs::path folder = fs::temp_directory_path() / ("morla-signed-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = folder / "file";
    fs::path signature = folder / "file.sig";
    writeFile(file, c.file);
    // The cases share one folder. Without this the case that has no signature file would find the
    // one left by the case before it and could not give Missing.
    fs::remove(signature);
    if (c.signature) writeFile(signature, *c.signature);
    // The file on disk is called "file" in each case, so the signed name can come only from the
    // name argument, not from the path.
    EXPECT_EQ(checkSignature(file.c_str(), signature.c_str(), c.name.c_str(), 2, keys), c.expected);
    // The same keys are passed with a count of 0: the count decides how many are used. Which
    // failure comes back is left open, as a missing signature file and a bad one may differ.
    EXPECT_NE(checkSignature(file.c_str(), signature.c_str(), c.name.c_str(), 0, keys), SignatureCheck::Verified)
        << "without keys nothing verifies";
  }
  fs::remove_all(folder);
}

TEST(SignedFile, AMissingFileNeverVerifies) {
  TestKey publisher;
  uint8_t keys[1][kRuntimeKeySize];
  std::copy(publisher.publicPoint().begin(), publisher.publicPoint().end(), keys[0]);
  fs::path folder = fs::temp_directory_path() / ("morla-signed-missing-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The signature is good for no bytes under this very name. A check that took an unreadable file
  // for an empty one would therefore verify it.
  writeFile(folder / "file.sig", publisher.signatureFile("file", {}));
  // Missing is kept for an absent signature file; an absent data file gives Bad.
  EXPECT_EQ(checkSignature((folder / "file").c_str(), (folder / "file.sig").c_str(), "file", 1, keys),
            SignatureCheck::Bad);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace morla::test
