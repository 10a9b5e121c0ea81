#pragma once
// The platform's data protection service: bytes sealed so that only the same user account on
// the same machine can open them again, with no user interaction. The blob is opaque and is
// only read back on the platform that made it.
//
// On Linux (data_protection_linux.cpp): authenticated encryption (libsodium secretbox, a fresh
// random nonce stored at the head of each blob) under a key derived from a random per-user
// 32-byte key file, <userConfigDir()>/Zozuv/secret.key (mode 0600, owned by the user), mixed
// with the machine's id from /etc/machine-id. The key file is made on the first protection;
// processes that race to make it end up with one and the same key.
//
// No shared state beyond the key file: both calls may run on any thread at the same time.
#include <string>
#include <string_view>

#include "common/error.h"

namespace zozuv {

// The sealed blob of the bytes; an error when the key cannot be had or made.
Result<std::string> protectData(std::string_view bytes);

// The bytes sealed in the blob; an error when the blob was made for another user, machine or
// key, was damaged, or the key file is missing or not trustworthy.
Result<std::string> unprotectData(std::string_view blob);

// Reads the machine's id from this file instead of the system's; the empty path goes back to
// the system's. For tests that play another machine.
void setMachineIdFile(std::string path);

}  // namespace zozuv
