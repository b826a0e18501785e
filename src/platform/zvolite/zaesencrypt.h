#pragma once

#include <QByteArray>
#include <QString>

namespace zvolite {

// AES-128 in CBC mode with PKCS#7 padding; the cipher text travels as
// standard Base64 (with padding). Each call uses its own cipher context, so
// the functions may be called from any thread at the same time.
class ZAesEncrypt
{
public:
    // Fails for a key or a vector that is not 16 bytes long.
    static bool aesEncryptCBCMode(const QByteArray &key, const QByteArray &iv, const QByteArray &plain,
                                  QString &cipher);
    // Fails for a key or vector of the wrong length, a text that is not
    // Base64, a cipher length that is not a non-zero multiple of 16, bad
    // padding, and a result that is not valid UTF-8. `plain` is only set on
    // success.
    static bool aesDecryptCBCMode(const QByteArray &key, const QByteArray &iv, const QString &cipher,
                                  QByteArray &plain);

    // The calling user's own random key and vector (16 bytes each), made on
    // first use and kept in a file that only this user can read
    // ($XDG_CONFIG_HOME/zrecentfile/pathcipher.key). Every process of the
    // user gets the same pair. False when the file can be neither read nor
    // made.
    static bool userKeyMaterial(QByteArray &key, QByteArray &iv);

    static constexpr int kKeySize = 16;
    static constexpr int kBlockSize = 16;
};

} // namespace zvolite
