// The remembered password's protection: AES-256-GCM under a per-user key
// kept in a file that only the user may read (mode 0600, made on first use
// beside the settings file). The protected form is
// "DPK1" | 12-byte nonce | cipher text | 16-byte tag.
//
// GUI thread (no locking).
#pragma once

#include <QByteArray>
#include <QString>

namespace Desko {
namespace Ui {

// The key file in use; empty path: the default (the settings file's folder
// followed by "/password.key").
void setProtectionKeyPath(const QString& path);
QString protectionKeyPath();

// False (and out untouched) when the key cannot be made or read safely.
bool protectData(const QByteArray& clear, QByteArray* out);
// False for a key that cannot be read, a form it did not write, or a failed
// authentication (changed bytes or another user's key).
bool unprotectData(const QByteArray& protectedForm, QByteArray* out);

}  // namespace Ui
}  // namespace Desko
