// Key lines, key ids, signature files and the signed digest, as the README
// fixes them; the cryptography itself is runtime_signing's.
#include "pack/runtime_keys.h"

#include <cstring>

#include "pack/visible_text.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "runtime/signed_file.h"

namespace morla::pack {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

std::string hex(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0xF];
  }
  return out;
}

// Uppercase digits give -1 like any other stranger; takeHex depends on that to stop at them and
// report them.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `size` bytes' worth of lowercase hex digits from the start of `text`
// and takes them off it; empty when they are there, else what is wrong.
std::string takeHex(std::string_view& text, uint8_t* out, size_t size, const char* what) {
  // The whole run of digits is counted, not just the wanted length, so too many are refused as
  // well as too few: for 2 bytes, \"0a1b\" passes and \"0a1b2\" is reported as 5 digits where 4
  // belong.
  size_t digits = 0;
  while (digits < text.size() && hexValue(text[digits]) >= 0) ++digits;
  // Tested before the count, because the run ends at an uppercase digit and would otherwise be
  // reported merely as too short.
  if (digits < text.size() && text[digits] >= 'A' && text[digits] <= 'F') {
    return std::string("has an uppercase hex digit in ") + what + " (the format writes them in lowercase)";
  }
  if (digits != 2 * size) {
    return std::string("has ") + std::to_string(digits) + " hex digits for " + what + " where " +
           std::to_string(2 * size) + " belong";
  }
  // Nothing is written to `out` until the digits have passed both tests. The high digit comes
  // first: \"7f\" gives 7 * 16 + 15 = 127.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
  text.remove_prefix(digits);
  return "";
}

std::string takePrefix(std::string_view& text, std::string_view prefix, std::string_view other) {
  if (text.substr(0, prefix.size()) == prefix) {
    text.remove_prefix(prefix.size());
    return "";
  }
  // `other` is the prefix of the opposite kind of key, tried only to give a clearer message when
  // the two files were mixed up.
  if (text.substr(0, other.size()) == other) {
    return "is a " + std::string(other == kPrivateKeyPrefix ? "private" : "public") + " key file, not a " +
           (other == kPrivateKeyPrefix ? "public" : "private") + " one";
  }
  return "does not start with '" + std::string(prefix.substr(0, prefix.size() - 1)) + " '";
}

// Accepts exactly one LF and nothing else. The CR test comes before the general one so that a file
// with Windows line ends gets its own message.
std::string takeLineEnd(std::string_view text) {
  if (text.empty()) return "does not end its line with LF";
  if (text[0] == '\r') return "ends its line with CR LF, where the format has LF alone";
  if (text[0] != '\n') return "has " + quotedCharacterAt(std::string(text), 0) + " where its line should end";
  if (text.size() > 1) return "has more after its line";
  return "";
}
}  // namespace

// Only the public point is hashed, so both halves of a key pair lead to the same id.
void keyIdBytes(const RuntimeKey& key, uint8_t (&id)[kRuntimeKeyIdSize]) {
  Sha256Digest digest{};
  platform::sha256(key.point, sizeof key.point, nullptr, digest.data());
  std::memcpy(id, digest.data(), kRuntimeKeyIdSize);
}

std::string keyId(const RuntimeKey& key) {
  uint8_t id[kRuntimeKeyIdSize];
  keyIdBytes(key, id);
  return hex(id, sizeof id);
}

std::string publicKeyLine(const RuntimeKey& key) {
  return std::string(kPublicKeyPrefix) + hex(key.point, sizeof key.point) + "\n";
}

std::string privateKeyLine(const PrivateRuntimeKey& key) {
  return std::string(kPrivateKeyPrefix) + hex(key.scalar, sizeof key.scalar) + " " +
         hex(key.publicKey.point, sizeof key.publicKey.point) + "\n";
}

// Each step takes its part off the front of `text` and runs only while no problem was found, so
// the order of the steps is the order of the format and the first problem is the one reported. The
// result goes through a local, which leaves `key` unchanged on failure.
std::string parsePublicKey(std::string_view text, RuntimeKey& key) {
  RuntimeKey read;
  std::string problem = takePrefix(text, kPublicKeyPrefix, kPrivateKeyPrefix);
  if (problem.empty()) problem = takeHex(text, read.point, sizeof read.point, "the point X||Y");
  if (problem.empty()) problem = takeLineEnd(text);
  if (problem.empty() && !isCurvePoint(read)) problem = "holds a point that is not on the curve P-256";
  if (problem.empty()) key = read;
  return problem;
}

// Unlike parsePublicKey, this fills `key` directly. After a failure its scalar has been wiped, but
// its public point may be partly new, so the caller must not use the key.
std::string parsePrivateKey(std::string_view text, PrivateRuntimeKey& key) {
  std::string problem = takePrefix(text, kPrivateKeyPrefix, kPublicKeyPrefix);
  if (problem.empty()) problem = takeHex(text, key.scalar, sizeof key.scalar, "the private scalar");
  if (problem.empty() && (text.empty() || text[0] != ' ')) problem = "has no blank after the private scalar";
  if (problem.empty()) {
    // The blank was only looked at so far; it has to go before takeHex, which expects digits at
    // the very start.
    text.remove_prefix(1);
    problem = takeHex(text, key.publicKey.point, sizeof key.publicKey.point, "the point X||Y");
  }
  if (problem.empty()) problem = takeLineEnd(text);
  if (problem.empty() && !isCurvePoint(key.publicKey)) problem = "holds a point that is not on the curve P-256";
  if (!problem.empty()) wipeSecret(key.scalar, sizeof key.scalar);
  return problem;
}

// Magic, key id, signature value, with nothing between them; parseSignatureFile reads the same
// layout by its offsets, so a change here needs one there.
std::string signatureFileBytes(const RuntimeSignature& signature) {
  std::string out(reinterpret_cast<const char*>(kRuntimeSignatureMagic), kRuntimeSignatureMagicSize);
  out.append(reinterpret_cast<const char*>(signature.keyId), kRuntimeKeyIdSize);
  out.append(reinterpret_cast<const char*>(signature.value.data()), signature.value.size());
  return out;
}

std::string parseSignatureFile(std::string_view bytes, RuntimeSignature& signature) {
  // The exact length is settled first, which keeps the comparison and the copies below within
  // `bytes`. `signature` is written only after both tests have passed.
  if (bytes.size() != kRuntimeSignatureSize) {
    return "is " + countOf(bytes.size(), "byte", "bytes") + " long; a signature file is exactly " +
           std::to_string(kRuntimeSignatureSize);
  }
  if (std::memcmp(bytes.data(), kRuntimeSignatureMagic, kRuntimeSignatureMagicSize) != 0) {
    return "does not start with 'MorlaSg1'";
  }
  std::memcpy(signature.keyId, bytes.data() + kRuntimeSignatureKeyIdOffset, kRuntimeKeyIdSize);
  std::memcpy(signature.value.data(), bytes.data() + kRuntimeSignatureValueOffset, kRuntimeSignatureValueSize);
  return "";
}

// Compares ids only. It tells which key to try, not whether the signature is valid; that is for
// verifyDigest.
bool namesKey(const RuntimeSignature& signature, const RuntimeKey& key) {
  uint8_t id[kRuntimeKeyIdSize];
  keyIdBytes(key, id);
  return std::memcmp(signature.keyId, id, sizeof id) == 0;
}

std::string signedNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  for (size_t i = 0; i < name.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
    // non-ASCII name would be taken for one with control characters.
    auto c = static_cast<unsigned char>(name[i]);
    if (c == ' ' || c < 0x20 || c == 0x7F) {
      return "contains " + quotedCharacterAt(name, i) + "; a script names a file by one word, without blanks "
                                                         "or control characters";
    }
  }
  return "";
}

Status signedFileDigest(const std::string& path, const std::string& name, Sha256Digest& digest) {
  // Opened here only to tell a file that cannot be opened from one that fails while being read;
  // signedDigest is given the path and not this handle.
  if (!platform::File::openRead(path.c_str()).isOpen()) return Status::failure(ExitCode::Io, "cannot open " + quotedName(path));
  // The installer's own digest, so that what is signed is what it checks.
  if (!signedDigest(path.c_str(), name.c_str(), digest.data())) {
    return Status::failure(ExitCode::Io, "cannot read " + quotedName(path));
  }
  return Status::success();
}

// The installer's own check (bcrypt on Windows, libcrypto elsewhere), so the
// tool verifies exactly as the stub does.
bool verifyDigest(const RuntimeKey& key, const Sha256Digest& digest, const RawSignature& signature) {
  return platform::ecdsaP256Verifies(key.point, digest.data(), signature.data());
}

}  // namespace morla::pack
