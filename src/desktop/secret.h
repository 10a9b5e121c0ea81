#pragma once
// The stored form of passwords and keys kept in the configuration file. protectSecret turns a
// secret into "dpapi:" + base64 of a blob that only this user account on this machine can open
// (data_protection.h); unprotectSecret turns any stored form back:
//   ""                  -> ""
//   "dpapi:" + base64   -> the protected secret, or "" when it cannot be opened here
//   "b64:" + base64     -> the decoded bytes (those before the first bad character)
//   anything else       -> the text itself (a secret typed into the file by hand)
// Both are free of shared state and may run on any thread at the same time.
#include <string>
#include <string_view>

#include "common/error.h"

namespace zozuv {

// The empty secret gives the empty text without touching the protection service. On failure
// nothing else is produced: no weaker form of the secret ever comes out.
Result<std::string> protectSecret(std::string_view secret);

// Never fails: a secret that cannot be turned back is the empty text, and whatever needed it
// then fails in its own way (a refused login).
std::string unprotectSecret(std::string_view stored);

}  // namespace zozuv
