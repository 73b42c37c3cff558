// Key pairs, key files and signature files on disk. Nothing here shows or
// logs a private key; its bytes are wiped once they are used.
#include "pack/signature_files.h"

#include "pack/output_file.h"
#include "pack/visible_text.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
// Longer than any key file: what is longer is not one, and is not read whole.
constexpr uint32_t kKeyFileLimit = 512;

using Access = platform::ScratchFile::Access;

// A new file at `path` holding `text`; nothing stays of it when a step fails.
Status writeNewFile(const std::string& path, const std::string& text, Access access) {
  // The file is closed explicitly and the result tested, because some write errors show only when
  // the data is flushed. The caller picks the access, so a private key file has its restricted
  // mode from its creation on.
  platform::ScratchFile file;
  std::string error;
  if (!file.create(path, error, access)) return Status::failure(ExitCode::Io, "cannot create " + quotedName(path) + ": " + error);
  if (!file.write(text.data(), text.size(), error) || !file.close(error)) {
    platform::removeFile(path);
    return Status::failure(ExitCode::Io, "cannot write " + quotedName(path) + ": " + error);
  }
  return Status::success();
}

// A private key line is a secret: wiped from memory once it is written or read.
struct SecretText {
  // The destructor wipes the buffer that the string holds at the end, on early returns as well.
  // Text copied out of here into another string is outside its reach, so pass it on by reference
  // only.
  std::string text;
  ~SecretText() { wipeSecret(text.data(), text.size()); }
};

// The problem text is put straight after the file's name, so it has to be a phrase such as "is too
// long for a key file" that carries the sentence on.
Status malformedKey(const std::string& path, const char* kind, const std::string& problem) {
  return Status::failure(ExitCode::Usage, "the " + std::string(kind) + " key file " + quotedName(path) + " " + problem +
                                              " (see README, Signed runtime files: the formats)");
}
}  // namespace

// With the name "release" this makes release.key and release.pub. The id is set only after both
// files are written, so it stays as it was on any failure.
Status writeKeyPair(const std::string& name, std::string& id) {
  std::string privatePath = name + ".key";
  std::string publicPath = name + ".pub";
  // Both names are looked at before a key is made or a file created, so an existing .pub does not
  // leave a new .key behind.
  for (const std::string& path : {privatePath, publicPath}) {
    if (platform::pathExists(path)) {
      return Status::failure(ExitCode::Exists, quotedName(path) + " exists; a key file is never overwritten");
    }
  }
  PrivateRuntimeKey key;
  if (!generateKeyPair(key)) return Status::failure(ExitCode::Io, "the cryptography library could not make a key pair");
  // The returned string is built in place as the member, so no temporary with the secret line is
  // left over here.
  SecretText line{privateKeyLine(key)};
  Status status = writeNewFile(privatePath, line.text, Access::OwnerOnly);
  if (!status.ok()) return status;
  status = writeNewFile(publicPath, publicKeyLine(key.publicKey), Access::Plain);
  if (!status.ok()) {
    // Half a pair must not stay: the private key would have no public file, and the next run with
    // this name would stop at the Exists check.
    platform::removeFile(privatePath);
    return status;
  }
  id = keyId(key.publicKey);
  return Status::success();
}

Status readPublicKeyFile(const std::string& path, RuntimeKey& key) {
  std::string bytes;
  bool longer = false;
  Status status = readSmallFile(path, kKeyFileLimit, bytes, longer, "public key file");
  if (!status.ok()) return status;
  // A file beyond the limit is not parsed at all, so the key stays untouched then. An empty
  // problem text means success, here and in the private reader.
  std::string problem = longer ? "is too long for a key file" : parsePublicKey(bytes, key);
  return problem.empty() ? Status::success() : malformedKey(path, "public", problem);
}

Status readPrivateKeyFile(const std::string& path, PrivateRuntimeKey& key) {
  // The raw line is as secret as the scalar, so it is read into a wiping holder, which also covers
  // the failures below.
  SecretText bytes;
  bool longer = false;
  Status status = readSmallFile(path, kKeyFileLimit, bytes.text, longer, "private key file");
  if (!status.ok()) return status;
  std::string problem = longer ? "is too long for a key file" : parsePrivateKey(bytes.text, key);
  return problem.empty() ? Status::success() : malformedKey(path, "private", problem);
}

// The digest is made from the path's file together with the name, so the same pair must be given
// to verifyRuntimeFile later. No file is written until the new signature has been checked against
// the public key.
Status signRuntimeFile(const PrivateRuntimeKey& key, const std::string& path, const std::string& name) {
  Sha256Digest digest{};
  Status status = signedFileDigest(path, name, digest);
  if (!status.ok()) return status;
  RuntimeSignature signature;
  if (!signDigest(key, digest, signature.value)) {
    return Status::failure(ExitCode::Io, "the cryptography library could not sign " + quotedName(path));
  }
  // A key file whose scalar is not its point's signs what its public key refuses.
  if (!verifyDigest(key.publicKey, digest, signature.value)) {
    return Status::failure(ExitCode::Usage, "the private key file's scalar and point do not belong together; "
                                            "its signatures would verify with no key");
  }
  // The id comes from the public point, which the check above has just tied to the scalar.
  // verifyRuntimeFile compares it first to tell a wrong key from a changed file.
  keyIdBytes(key.publicKey, signature.keyId);
  std::string bytes = signatureFileBytes(signature);
  std::string sigPath = path + ".sig";
  platform::ScratchFile file;
  std::string tempPath;
  std::string error;
  if (!createBeside(sigPath, file, tempPath, error, Access::Plain)) {
    return Status::failure(ExitCode::Io, "cannot create a temporary file beside " + quotedName(sigPath) + ": " + error);
  }
  // Write, close and replace run in this order and stop at the first failure, so an earlier .sig
  // is replaced only by a complete file.
  if (!file.write(bytes.data(), bytes.size(), error) || !file.close(error) ||
      !platform::replaceFile(tempPath, sigPath, error)) {
    if (file.isOpen()) file.close(error);
    platform::removeFile(tempPath);
    return Status::failure(ExitCode::Io, "cannot write " + quotedName(sigPath) + ": " + error);
  }
  return Status::success();
}

// The checks go from the signature file's presence and form to its key id, and only then is the
// signed file itself read. Each failure thus gets its own message.
Status verifyRuntimeFile(const RuntimeKey& key, const std::string& path, const std::string& name) {
  std::string sigPath = path + ".sig";
  if (!platform::pathExists(sigPath)) {
    return Status::failure(ExitCode::Damaged, quotedName(path) + " has no signature: " + quotedName(sigPath) + " is missing");
  }
  std::string bytes;
  bool longer = false;
  Status status = readSmallFile(sigPath, kRuntimeSignatureSize, bytes, longer, "signature file");
  if (!status.ok()) return status;
  RuntimeSignature signature;
  std::string problem = parseSignatureFile(bytes, signature);
  // The length has the last word over the parser: a file with extra bytes at its end is refused
  // even when its beginning parses well.
  if (longer) problem = "is longer than " + std::to_string(kRuntimeSignatureSize) + " bytes; a signature file is exactly " +
                        std::to_string(kRuntimeSignatureSize);
  if (!problem.empty()) return Status::failure(ExitCode::Damaged, "the signature file " + quotedName(sigPath) + " " + problem);
  // A matching id is only a hint for a better message; the proof is verifyDigest below.
  if (!namesKey(signature, key)) {
    return Status::failure(ExitCode::Damaged, "the signature file " + quotedName(sigPath) + " was made by another key");
  }
  Sha256Digest digest{};
  status = signedFileDigest(path, name, digest);
  if (!status.ok()) return status;
  if (!verifyDigest(key, digest, signature.value)) {
    return Status::failure(ExitCode::Damaged, "the signature in " + quotedName(sigPath) + " does not verify for " +
                                                  quotedName(path) + " under the name " + quotedName(name) +
                                                  ": the file was changed or signed under another name");
  }
  return Status::success();
}

}  // namespace morla::pack
