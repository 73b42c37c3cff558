// The formats of runtime signing: key lines, key ids, signature files and the
// signed digest, each against known answers, and what each parser refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/runtime_keys.h"
#include "pack/runtime_signing.h"
#include "pack/signature_files.h"
#include "pack_scratch_folder.h"
#include "platform/system_info.h"

namespace morla::pack {
namespace {

// The curve's generator: the public key of the private scalar 1.
const std::string kGenerator =
    "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// Sixty-four digits for thirty-two bytes, high byte first, so the 1 sits in the last byte. Paired
// with kGenerator it makes a valid private key whose text is known in advance, with no key
// generation needed.
const std::string kScalarOne = std::string(63, '0') + "1";
// The same X with a Y that is not on the curve.
const std::string kOffCurve = kGenerator.substr(0, 127) + "6";

// High nibble first and in lowercase, so 0xA0 becomes "a0". The case matters: the key parsers
// refuse uppercase digits, and the tests compare this output directly with key lines and known
// digests.
std::string hexOf(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) out += std::string{digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return out;
}

std::string hexOf(const Sha256Digest& digest) { return hexOf(digest.data(), digest.size()); }

// The second input is 64 bytes, exactly one SHA-256 block, so its padding has to go into a second
// block. It also consists of zero bytes, which a hash call that took its length from a terminator
// would miss.
TEST(Sha256, GivesTheKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(64, '\0'), "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b"},
  };
  for (const Case& c : cases) {
    Sha256Digest digest{};
    ASSERT_TRUE(platform::sha256(c.input.data(), static_cast<uint32_t>(c.input.size()), nullptr, digest.data()));
    // The size is printed instead of the input, because the second input is unreadable in a
    // failure message.
    EXPECT_EQ(hexOf(digest), c.digest) << c.input.size();
  }
}

// An id is 16 lowercase hex digits, the first 8 bytes of the digest over the 64 raw bytes of X||Y,
// not over the key line's text. The second expected id is the opening of the second digest in the
// Sha256 test.
TEST(RuntimeKeys, TheKeyIdIsTheStartOfTheSha256OfThePoint) {
  RuntimeKey generator;
  ASSERT_EQ(parsePublicKey(std::string(kPublicKeyPrefix) + kGenerator + "\n", generator), "");
  EXPECT_EQ(keyId(generator), "d875db7def232236");
  EXPECT_EQ(keyId(RuntimeKey{}), "f5a5fd42d16a2030");
}

// The expected lines are put together here from the raw key bytes, so a mistake shared by writer
// and parser can't hide behind a successful round trip.
TEST(RuntimeKeys, LinesRoundTripInTheirFormat) {
  PrivateRuntimeKey key;
  ASSERT_TRUE(generateKeyPair(key));
  std::string publicLine = publicKeyLine(key.publicKey);
  EXPECT_EQ(publicLine, std::string(kPublicKeyPrefix) + hexOf(key.publicKey.point, 64) + "\n");
  std::string privateLine = privateKeyLine(key);
  // The layout is prefix, 64 digits of scalar, one blank, 128 digits of point, LF.
  // SignAndVerifyThroughFiles counts back from the end of this line to replace the point, so a
  // change of layout must be followed there.
  EXPECT_EQ(privateLine, std::string(kPrivateKeyPrefix) + hexOf(key.scalar, 32) + " " + hexOf(key.publicKey.point, 64) +
                             "\n");
  RuntimeKey readPublic;
  EXPECT_EQ(parsePublicKey(publicLine, readPublic), "");
  EXPECT_EQ(readPublic, key.publicKey);
  PrivateRuntimeKey readPrivate;
  EXPECT_EQ(parsePrivateKey(privateLine, readPrivate), "");
  EXPECT_EQ(hexOf(readPrivate.scalar, 32), hexOf(key.scalar, 32));
  EXPECT_EQ(readPrivate.publicKey, key.publicKey);
  // The keys are random and have no known answer. A second pair at least shows up a generator that
  // keeps returning the same key.
  PrivateRuntimeKey other;
  ASSERT_TRUE(generateKeyPair(other));
  EXPECT_FALSE(other.publicKey == key.publicKey) << "each key pair is new";
}

// The parser counts the whole run of hex digits before judging it: "g" at position 20 gives "has
// 20 hex digits", and one digit too many gives 129, not a complaint about the line end. Uppercase
// digits count as digits but get a message of their own. A private key file is recognised before
// the general prefix message, so that mixing up the two files is reported as such. Zero for both X
// and Y fails the curve equation, because the constant term of P-256 is not zero.
TEST(RuntimeKeys, APublicKeyLineIsReadExactly) {
  const std::string prefix(kPublicKeyPrefix);
  struct Case {
    const char* what;
    std::string text;
    // Matched as a part of the returned message, so a row may give just the words that tell its
    // refusal from the others.
    const char* problem;
  } cases[] = {
      {"empty", "", "does not start with 'morla-runtime-key-1 '"},
      {"another prefix", "morla-runtime-key-2 " + kGenerator + "\n", "does not start with 'morla-runtime-key-1 '"},
      {"no blank after the prefix", "morla-runtime-key-1" + kGenerator + "\n", "does not start with"},
      {"a private key", std::string(kPrivateKeyPrefix) + kScalarOne + " " + kGenerator + "\n",
       "is a private key file, not a public one"},
      {"one digit short", prefix + kGenerator.substr(1) + "\n", "has 127 hex digits for the point X||Y where 128 belong"},
      {"one digit more", prefix + kGenerator + "0\n", "has 129 hex digits for the point X||Y where 128 belong"},
      {"a compressed point", prefix + "02" + kGenerator.substr(0, 64) + "\n", "has 66 hex digits"},
      {"not hex", prefix + kGenerator.substr(0, 20) + "g" + kGenerator.substr(21) + "\n", "has 20 hex digits"},
      {"uppercase", prefix + "6B" + kGenerator.substr(2) + "\n", "has an uppercase hex digit in the point X||Y"},
      {"no line end", prefix + kGenerator, "does not end its line with LF"},
      {"CR LF", prefix + kGenerator + "\r\n", "ends its line with CR LF, where the format has LF alone"},
      {"a blank before the line end", prefix + kGenerator + " \n", "has ' ' where its line should end"},
      {"a second line", prefix + kGenerator + "\n" + prefix + kGenerator + "\n", "has more after its line"},
      {"a point off the curve", prefix + kOffCurve + "\n", "holds a point that is not on the curve P-256"},
      {"the point at zero", prefix + std::string(128, '0') + "\n", "holds a point that is not on the curve P-256"},
  };
  for (const Case& c : cases) {
    RuntimeKey key;
    // A refused line must leave the caller's key as it was. That includes the rows whose 128
    // digits are well formed and fail at the curve check.
    RuntimeKey untouched = key;
    std::string problem = parsePublicKey(c.text, key);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    EXPECT_EQ(key, untouched) << c.what;
  }
}

// Exactly one blank separates scalar and point. Without it the digits run together, 64 + 128 =
// 192, and are reported as a scalar of the wrong length. With two, the first is taken as the
// separator and the point then has 0 digits. A tab or the line end in its place is refused as a
// missing blank.
TEST(RuntimeKeys, APrivateKeyLineIsReadExactly) {
  const std::string prefix(kPrivateKeyPrefix);
  struct Case {
    const char* what;
    std::string text;
    const char* problem;  // empty: taken
  } cases[] = {
      {"the scalar 1 and the generator", prefix + kScalarOne + " " + kGenerator + "\n", ""},
      {"a public key", std::string(kPublicKeyPrefix) + kGenerator + "\n", "is a public key file, not a private one"},
      {"another prefix", "morla-runtime-private-key-2 " + kScalarOne + " " + kGenerator + "\n",
       "does not start with 'morla-runtime-private-key-1 '"},
      {"a short scalar", prefix + kScalarOne.substr(1) + " " + kGenerator + "\n",
       "has 63 hex digits for the private scalar where 64 belong"},
      {"no blank between", prefix + kScalarOne + kGenerator + "\n", "has 192 hex digits for the private scalar"},
      {"two blanks between", prefix + kScalarOne + "  " + kGenerator + "\n", "has 0 hex digits for the point X||Y"},
      {"a tab between", prefix + kScalarOne + "\t" + kGenerator + "\n", "has no blank after the private scalar"},
      {"no point", prefix + kScalarOne + "\n", "has no blank after the private scalar"},
      {"an uppercase scalar", prefix + std::string(63, '0') + "A " + kGenerator + "\n",
       "has an uppercase hex digit in the private scalar"},
      {"a short point", prefix + kScalarOne + " " + kGenerator.substr(2) + "\n", "has 126 hex digits for the point"},
      {"CR LF", prefix + kScalarOne + " " + kGenerator + "\r\n", "ends its line with CR LF"},
      {"no line end", prefix + kScalarOne + " " + kGenerator, "does not end its line with LF"},
      {"a point off the curve", prefix + kScalarOne + " " + kOffCurve + "\n", "not on the curve P-256"},
  };
  for (const Case& c : cases) {
    PrivateRuntimeKey key;
    std::string problem = parsePrivateKey(c.text, key);
    // The accepted row needs its own branch: searching for an empty text succeeds in any message,
    // so the check below would pass even if the good line were refused.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.what;
      EXPECT_EQ(hexOf(key.scalar, 32), kScalarOne) << c.what;
      EXPECT_EQ(hexOf(key.publicKey.point, 64), kGenerator) << c.what;
      continue;
    }
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    // In the rows with a short point, a bad line end or a point off the curve, the scalar itself
    // is well formed, and it still must not reach the caller.
    EXPECT_EQ(hexOf(key.scalar, 32), std::string(64, '0')) << c.what << ": a refused scalar is not kept";
  }
}

// The layout is 8 bytes of magic, 8 of key id and 64 of signature, 80 in total. The parser is
// given no key, so it takes any id; whether the id fits a key has to be decided elsewhere.
TEST(RuntimeKeys, ASignatureFileIsMagicKeyIdAndRS) {
  RuntimeSignature signature;
  // Each byte gets a value that tells its position, so that a shifted or swapped field shows up in
  // the checks below.
  for (int i = 0; i < kRuntimeKeyIdSize; ++i) signature.keyId[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < signature.value.size(); ++i) signature.value[i] = static_cast<uint8_t>(i);
  std::string bytes = signatureFileBytes(signature);
  ASSERT_EQ(bytes.size(), 80u);
  EXPECT_EQ(bytes.substr(0, 8), "MorlaSg1");
  EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(bytes.data()) + 8, 8), "a0a1a2a3a4a5a6a7");
  // The signature value starts at 8 + 8 = 16, so its byte 0 is here and its byte 63 is at 16 + 63
  // = 79, the last of the file.
  EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[79]), 63);
  RuntimeSignature read;
  EXPECT_EQ(parseSignatureFile(bytes, read), "");
  EXPECT_EQ(hexOf(read.keyId, 8), "a0a1a2a3a4a5a6a7");
  EXPECT_EQ(read.value, signature.value);

  // The length is judged before the magic. A short HTML page is therefore reported by its 36
  // bytes, and a page padded to 80, 6 + 74, is needed to reach the magic check. A trailing newline
  // is not forgiven.
  struct Case {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"empty", "", "is 0 bytes long; a signature file is exactly 80"},
      {"cut off", bytes.substr(0, 79), "is 79 bytes long"},
      {"one byte more", bytes + "\n", "is 81 bytes long"},
      {"an HTML page", "<html><body>Not found</body></html>\n", "is 36 bytes long"},
      {"another magic", "MorlaSg2" + bytes.substr(8), "does not start with 'MorlaSg1'"},
      {"an HTML page of 80 bytes", "<html>" + std::string(74, ' '), "does not start with 'MorlaSg1'"},
  };
  for (const Case& c : cases) {
    RuntimeSignature refused;
    std::string problem = parseSignatureFile(c.bytes, refused);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
  }
}

TEST(RuntimeKeys, TheSignedDigestCoversThePreambleTheNameAndTheBytes) {
  test::ScratchFolder folder;
  struct Case {
    std::string name;
    std::string contents;
    // For "r.zip" with no contents the hashed text is 21 bytes of preamble and 6 of name with its
    // LF, 27 in total.
    const char* digest;  // SHA-256 of "Morla runtime file 1\n" + name + "\n" + contents
  } cases[] = {
      {"vcrt6", "DOWNLOAD 127.0.0.1 /r.zip r.zip 4\n", "a18e432e30f293e937f4df313f04ec2a387b7162ad9ecfc89a9e9b844711c159"},
      {"r.zip", "", "53901dad86fda36482e24e879e9a455d8baafd056321f13a9e2b8aa2d9957def"},
  };
  for (const Case& c : cases) {
    Sha256Digest digest{};
    // The file on disk is called "f" in both rows, so the name in the digest must come from the
    // argument and not from the path.
    ASSERT_TRUE(signedFileDigest(folder.file("f", c.contents), c.name, digest).ok()) << c.name;
    EXPECT_EQ(hexOf(digest), c.digest) << c.name;
  }
  Sha256Digest missing{};
  // A file that can't be read gives an Io status and must not pass for an empty file, which has a
  // valid digest as the "r.zip" row shows.
  EXPECT_EQ(signedFileDigest(folder.path + "/missing", "missing", missing).code, ExitCode::Io);
}

TEST(RuntimeKeys, ASignatureVerifiesForItsKeyNameAndBytesOnly) {
  test::ScratchFolder folder;
  PrivateRuntimeKey key;
  PrivateRuntimeKey other;
  ASSERT_TRUE(generateKeyPair(key));
  ASSERT_TRUE(generateKeyPair(other));
  std::string file = folder.file("r.zip", "PK the runtime's archive");
  Sha256Digest digest{};
  ASSERT_TRUE(signedFileDigest(file, "r.zip", digest).ok());
  RawSignature signature{};
  ASSERT_TRUE(signDigest(key, digest, signature));
  // The untouched signature is accepted first. Without this, the refusals below would also pass
  // with a verifier that refuses everything.
  EXPECT_TRUE(verifyDigest(key.publicKey, digest, signature));

  Sha256Digest otherName{};
  ASSERT_TRUE(signedFileDigest(file, "s.zip", otherName).ok());
  Sha256Digest changed{};
  // The last letter goes from "e" to "f" while length and signed name stay the same, so the
  // contents alone make the digest differ.
  ASSERT_TRUE(signedFileDigest(folder.file("changed", "PK the runtime's archivf"), "r.zip", changed).ok());
  RawSignature flipped = signature;
  // The signature is r in bytes 0 to 31 and s in bytes 32 to 63, so flipping a bit of byte 40
  // damages s and leaves r intact.
  flipped[40] ^= 1;
  RawSignature zero{};
  // ECDSA demands r and s from 1 to the group order less one. Zero lies below that range, and 32
  // bytes of 0xFF lie above it, since the order of P-256 is smaller than 2^256 - 1.
  RawSignature ones;
  ones.fill(0xFF);
  struct Case {
    const char* what;
    const RuntimeKey& key;
    const Sha256Digest& digest;
    const RawSignature& signature;
  } cases[] = {
      {"another name", key.publicKey, otherName, signature},
      {"one byte changed", key.publicKey, changed, signature},
      {"another key", other.publicKey, digest, signature},
      {"s changed", key.publicKey, digest, flipped},
      {"r and s zero", key.publicKey, digest, zero},
      {"r and s past the order", key.publicKey, digest, ones},
  };
  for (const Case& c : cases) EXPECT_FALSE(verifyDigest(c.key, c.digest, c.signature)) << c.what;
}

// The digest ends the name with LF, so a name holding one would blur where the contents begin:
// name "a\nb" with no contents and name "a" with contents "b\n" would hash the same text. Blanks
// and control bytes, 0x7f included, are refused too.
TEST(RuntimeKeys, SignedNamesAreOneWordOfAScript) {
  // The last name starts with bytes 0xd1 0x84, which must pass. As signed chars they are negative,
  // so a plain comparison with the blank would take them for control bytes.
  for (const char* name : {"vcrt6", "r.zip", "temp\\setup.exe", "A.b-9_z", "\xd1\x84.zip"}) {
    EXPECT_EQ(signedNameProblem(name), "") << name;
  }
  struct Case {
    // A std::string rather than a char pointer, so that the row with a zero byte keeps its length
    // of 3 instead of ending after "a".
    std::string name;
    const char* problem;
  } cases[] = {
      {"", "is empty"},
      {"a b", "contains ' '"},
      {"a\nb", "contains '\\x0a'"},
      {"a\tb", "contains '\\x09'"},
      {"a\rb", "contains '\\x0d'"},
      {"a\x7f", "contains '\\x7f'"},
      {std::string("a\0b", 3), "contains '\\x00'"},
  };
  for (const Case& c : cases) {
    std::string problem = signedNameProblem(c.name);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
}

TEST(SignatureFiles, SignAndVerifyThroughFiles) {
  test::ScratchFolder folder;
  std::string id;
  // The path is a stem: the private key goes to "k.key" and the public one to "k.pub".
  ASSERT_TRUE(writeKeyPair(folder.path + "/k", id).ok());
  PrivateRuntimeKey key;
  RuntimeKey publicKey;
  ASSERT_TRUE(readPrivateKeyFile(folder.path + "/k.key", key).ok());
  ASSERT_TRUE(readPublicKeyFile(folder.path + "/k.pub", publicKey).ok());
  EXPECT_EQ(keyId(publicKey), id);
  std::string file = folder.file("vcrt6", "RUN setup.exe\n");
  ASSERT_TRUE(signRuntimeFile(key, file, "vcrt6").ok());
  EXPECT_EQ(folder.read("vcrt6.sig").size(), 80u);
  EXPECT_TRUE(verifyRuntimeFile(publicKey, file, "vcrt6").ok());
  // File and signature are unchanged and the name alone differs, as if a signed file were passed
  // off as another. That counts as Damaged.
  Status renamed = verifyRuntimeFile(publicKey, file, "vcrt7");
  EXPECT_EQ(renamed.code, ExitCode::Damaged);
  EXPECT_NE(renamed.message.find("under the name 'vcrt7'"), std::string::npos) << renamed.message;
  // The files of the first pair are still there, so a second pair under the same stem is answered
  // with Exists.
  EXPECT_EQ(writeKeyPair(folder.path + "/k", id).code, ExitCode::Exists);

  // A scalar that is not its point's is refused before any signature is written.
  PrivateRuntimeKey mismatched;
  std::string line = privateKeyLine(key);
  // The line ends with 128 digits of point and one LF, so the point starts 129 characters from the
  // end, and replacing 128 keeps the LF.
  line.replace(line.size() - 129, 128, kGenerator);
  // The parser takes this line: the digits are in order and the generator is on the curve. It
  // doesn't compare scalar and point, so that check falls to signRuntimeFile.
  ASSERT_EQ(parsePrivateKey(line, mismatched), "");
  std::string other = folder.file("other", "x");
  Status refused = signRuntimeFile(mismatched, other, "other");
  EXPECT_EQ(refused.code, ExitCode::Usage);
  EXPECT_NE(refused.message.find("do not belong together"), std::string::npos) << refused.message;
  EXPECT_EQ(folder.read("other.sig"), "<missing>");
}

}  // namespace
}  // namespace morla::pack
