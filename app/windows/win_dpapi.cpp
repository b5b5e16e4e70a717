#ifdef _WIN32

#include "windows/win_dpapi.h"

#include <windows.h>
// Part of <windows.h> unless WIN32_LEAN_AND_MEAN leaves it out.
#include <wincrypt.h>

namespace qb {

namespace {

// Extra secret mixed into every seal, so that other programs of this user cannot open our blobs
// by a plain CryptUnprotectData call.
constexpr char kEntropy[] = "Quillbeam device secret/1";
constexpr wchar_t kDescription[] = L"Quillbeam device secret";

DATA_BLOB blobOf(const std::string& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

DATA_BLOB entropyBlob()
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(sizeof(kEntropy) - 1);
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
    return blob;
}

bool fitsBlob(const std::string& bytes)
{
    return bytes.size() <= static_cast<std::string::size_type>(MAXDWORD);
}

} // namespace

bool winProtect(const std::string& plain, std::string& sealed)
{
    sealed.clear();
    if (!fitsBlob(plain))
        return false;
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = entropyBlob();
    DATA_BLOB out = {0, nullptr};
    if (!CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    sealed.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool winUnprotect(const std::string& sealed, std::string& plain)
{
    plain.clear();
    if (!fitsBlob(sealed))
        return false;
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB entropy = entropyBlob();
    DATA_BLOB out = {0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's copy of the secret does not outlive this call.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

} // namespace qb

#endif // _WIN32
