#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace qb {

// Protected storage of credentials (the device token). Values are kept under short keys made of
// ASCII letters, digits, '_', '-' and '.' (1 to 128 characters, not starting or ending with '.',
// not a device name such as "NUL"); every other key is refused, so a key built from outside
// input can never name anything outside the store. Values are never logged.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value stored under key; std::nullopt when it is absent, unreadable or the key is refused.
    virtual std::optional<QString> read(const QString& key) = 0;
    // Stores value under key, replacing any earlier value as a whole. False when it was not stored.
    virtual bool write(const QString& key, const QString& value) = 0;
    // True when nothing is stored under key afterwards (also when nothing was).
    virtual bool remove(const QString& key) = 0;

    static bool isValidKey(const QString& key);
    static constexpr int kMaxKeyLength = 128;
};

// The protected store of this platform, keeping its files in folder: values encrypted for the
// signed-in user on Windows, files only the owner can read elsewhere.
std::unique_ptr<SecretStore> makePlatformSecretStore(const QString& folder);

} // namespace qb
