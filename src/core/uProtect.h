#pragma once
// Per-user protection of stored secrets (the database password): libsodium secretbox with a
// random key kept in the user's configuration folder ("vopa-live/secret.key", mode 0600,
// created on first use). The protected text is "vopa1:" followed by Base64 of nonce and cipher
// text, so it can sit in an INI value.

#include <QString>
#include <optional>

namespace vopa {

// The key file in use: UserProgramFolder() + "/secret.key". Any thread.
QString ProtectionKeyFileName();

// Protects `clear` for the current user; an empty text gives an empty text. Creates the key
// file when it does not exist. Raises EVopaError when the key cannot be read or created.
// Main thread (the key file is created without a lock).
QString ProtectForUser(const QString& clear);

// The clear text of a protected text, or nothing when `text` is not a protected text of this
// user (wrong prefix, damaged, another key). Never creates the key file. Main thread.
std::optional<QString> UnprotectForUser(const QString& text);

// True when `text` carries the prefix of a protected text. Any thread.
bool LooksProtected(const QString& text);

} // namespace vopa
