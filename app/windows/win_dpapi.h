#pragma once

#include <string>

namespace qb {

// Encryption for the signed-in Windows user (DPAPI): only this user on this machine can open what
// winProtect seals. Both answer false, leaving the output empty, when the system refuses.
bool winProtect(const std::string& plain, std::string& sealed);
bool winUnprotect(const std::string& sealed, std::string& plain);

} // namespace qb
