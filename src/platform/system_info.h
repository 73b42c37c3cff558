// What the runtime checks read of the system (registry keys, the system
// directory, a file's version and access date, a program's signature, a
// downloaded file's ECDSA signature), and the start-up step that keeps DLLs
// loaded at run time in the system folder.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace morla::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// True when `subKey` opens for reading under `root`. Never on POSIX.
bool registryKeyExists(RegistryRoot root, const char* subKey);

// The Windows system directory, without a trailing separator. On POSIX the
// stand-in for tests and development: $MORLA_SYSTEM_DIRECTORY, else /usr/lib.
bool systemDirectory(char* buffer, uint32_t capacity);

// The FileVersion string of the first language and code page that the file's
// version resource lists, in UTF-8 cut to `capacity` - 1 bytes where a
// character ends. False, with `out` untouched, when the file has none (always
// on POSIX).
bool fileVersionString(const char* path, char* out, int capacity);

// The file's last-access date in UTC as month/day/year without leading zeros
// ("3/3/1999").
bool lastAccessDate(File& file, char* out, int capacity);

// True only when the file carries an Authenticode signature that verifies to
// a trusted root, checked without any UI and without fetching revocation data.
// A relative path counts from the folder that the file calls start from, so
// the file checked is the one they reach.
// `status` (may be null) gets the verifier's result code, 0 for trusted.
// Never true on POSIX.
bool verifyTrustedSignature(const char* path, uint32_t* status = nullptr);

// The SHA-256 of `size` bytes at `data` and then, when `path` is not null, of
// that file's bytes, into `digest` (32 bytes). False when the system offers
// no SHA-256 or the file cannot be read whole.
bool sha256(const void* data, uint32_t size, const char* path, uint8_t* digest);

// True when `signature` (r then s, 32 bytes each, big-endian) is an ECDSA
// P-256 signature of the SHA-256 `digest` by the public key `key` (X then Y,
// 32 bytes each, big-endian). False as well when the system cannot tell.
bool ecdsaP256Verifies(const uint8_t* key, const uint8_t* digest, const uint8_t* signature);

// Start-up: DLLs the process loads by name come from the system folder only,
// where Windows offers that. Nothing on POSIX.
void restrictLibrarySearch();

// A function of a system DLL (`library` with a leading separator,
// "\\shell32.dll"), loaded from the system folder and kept loaded; null when
// either is missing. For DLLs that only a rare click needs: each one the
// loader brings at start-up costs every user time. Null on POSIX.
void* systemFunction(const char* library, const char* name);

}  // namespace morla::platform
