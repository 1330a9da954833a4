/*
 * Encrypts and decrypts byte strings with AES-256-GCM under a key kept in a file of its own. The
 * protected form is 4 bytes of magic, a 12-byte nonce, the ciphertext and a 16-byte tag, so 10
 * clear bytes become 42. protectData creates the key file when it is missing, while unprotectData
 * merely reads it; once that file is lost, earlier results cannot be opened. Both write to *out
 * only on success.
 */
#include "clients/pc/ui/protected_data.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Desko {
namespace Ui {

namespace {

constexpr char kMagic[4] = {'D', 'P', 'K', '1'};
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// While this is empty, protectionKeyPath falls back to password.key beside the settings file.
QString g_keyPath;

// Loops because read may return fewer bytes than asked; end of file before size bytes counts as
// failure.
bool readAll(int fd, unsigned char* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// An existing key is used only when it is a regular file of ours that no one
// else can read or write; otherwise a new one is made (mode 0600 from the
// start, never widened).
bool loadKey(unsigned char key[kKeySize], bool create) {
    // With O_NOFOLLOW a symbolic link at this path makes open fail with an error other than
    // ENOENT, so the link is neither read nor replaced.
    const QByteArray path = QFile::encodeName(protectionKeyPath());
    int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info;
        // The checks use the open descriptor, so they describe the very file that is then read. A
        // file that fails them is left in place and the call returns false.
        bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                  (info.st_mode & 077) == 0 && info.st_size == kKeySize &&
                  readAll(fd, key, kKeySize);
        close(fd);
        if (!ok) printf("Password key file %s is not usable\n", path.constData());
        return ok;
    }
    if (errno != ENOENT || !create) return false;
    QDir().mkpath(QFileInfo(protectionKeyPath()).absolutePath());
    if (RAND_bytes(key, kKeySize) != 1) return false;
    // O_EXCL makes this fail if another process has created the file since the first open, so its
    // key is not overwritten.
    fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The key must reach the disk before anything is encrypted with it, or a crash could leave
    // data without its key.
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, key, kKeySize) && fsync(fd) == 0;
    close(fd);
    // A partly written file would fail the size check on each later call.
    if (!ok) unlink(path.constData());
    return ok;
}

}  // namespace

void setProtectionKeyPath(const QString& path) {
    g_keyPath = path;
}

QString protectionKeyPath() {
    if (!g_keyPath.isEmpty()) return g_keyPath;
    return QFileInfo(QSettings().fileName()).absolutePath() + QStringLiteral("/password.key");
}

bool protectData(const QByteArray& clear, QByteArray* out) {
    unsigned char key[kKeySize];
    if (!loadKey(key, true)) return false;
    unsigned char nonce[kNonceSize];
    // GCM breaks down if a nonce repeats under one key, so each call draws a new one.
    bool ok = RAND_bytes(nonce, kNonceSize) == 1;
    QByteArray result;
    result.append(kMagic, sizeof kMagic);
    result.append(reinterpret_cast<const char*>(nonce), kNonceSize);
    const int start = result.size();
    result.resize(start + clear.size() + kTagSize);
    auto* cipherText = reinterpret_cast<unsigned char*>(result.data()) + start;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int finalLength = 0;
    ok = ok && context &&
         EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
         EVP_EncryptUpdate(context, cipherText, &length,
                           reinterpret_cast<const unsigned char*>(clear.constData()),
                           clear.size()) == 1 &&
         EVP_EncryptFinal_ex(context, cipherText + length, &finalLength) == 1 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + clear.size()) ==
             1;
    EVP_CIPHER_CTX_free(context);
    OPENSSL_cleanse(key, sizeof key);
    if (ok) *out = result;
    return ok;
}

bool unprotectData(const QByteArray& protectedForm, QByteArray* out) {
    const int header = static_cast<int>(sizeof kMagic) + kNonceSize;
    // The shortest valid input is 16 + 16 = 32 bytes, which stands for empty clear text.
    if (protectedForm.size() < header + kTagSize ||
        memcmp(protectedForm.constData(), kMagic, sizeof kMagic) != 0) {
        return false;
    }
    unsigned char key[kKeySize];
    if (!loadKey(key, false)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(protectedForm.constData());
    const int cipherSize = protectedForm.size() - header - kTagSize;
    QByteArray clear(cipherSize, '\0');
    unsigned char tag[kTagSize];
    memcpy(tag, bytes + header + cipherSize, kTagSize);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int finalLength = 0;
    // The tag is set before the final step, which verifies it. A changed ciphertext byte or a
    // different key makes that step fail, and the decrypted bytes are then dropped.
    bool ok =
        context &&
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, bytes + sizeof kMagic) == 1 &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(clear.data()), &length,
                          bytes + header, cipherSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(clear.data()) + length,
                            &finalLength) == 1;
    EVP_CIPHER_CTX_free(context);
    OPENSSL_cleanse(key, sizeof key);
    if (ok) *out = clear;
    return ok;
}

}  // namespace Ui
}  // namespace Desko
