/*
 * Encrypts and decrypts short texts with AES-128-CBC and supplies the per-user key and vector for
 * it. Both directions check the sizes, then share runCipher(); encryption ends by making Base64,
 * while decryption begins by parsing it strictly and ends with a UTF-8 check. userKeyMaterial()
 * reads one file holding the key followed by the vector, and creates it first when it is missing.
 * The cipher functions keep no state between calls, so the caller passes in the pair it got from
 * userKeyMaterial().
 */
#include "zaesencrypt.h"

#include "zxloggerlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextCodec>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zvolite {

namespace {

// Frees the context on every early return of runCipher().
struct CtxDeleter
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// EVP_CipherInit_ex() takes bare pointers without lengths, so a shorter array would be read past
// its end; both sizes are checked before any cipher call.
bool validKeyAndIv(const QByteArray &key, const QByteArray &iv)
{
    return key.size() == ZAesEncrypt::kKeySize && iv.size() == ZAesEncrypt::kBlockSize;
}

const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// Stands in for an integrity check after decryption: a wrong key that happens to leave valid
// padding will usually still give bytes that are not UTF-8.
bool isValidUtf8(const QByteArray &data)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    if (!codec)
        return false;
    // IgnoreHeader keeps a leading byte order mark as an ordinary character. With a state object,
    // a sequence cut off at the end, such as a lone C3 byte, is counted in remainingChars and not
    // in invalidChars, hence the test of both.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    codec->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// 16 + 16 = 32 bytes: the key at offset 0, the vector at offset 16.
constexpr int kMaterialSize = ZAesEncrypt::kKeySize + ZAesEncrypt::kBlockSize;

QString keyFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return QString();
    return config + QStringLiteral("/zrecentfile/pathcipher.key");
}

// Creates the missing parents first, since mkdir() makes one level only. Directories that exist
// already keep their mode; new ones get 0700. The recursion ends at an existing directory, or at
// the root, which is its own parent.
bool makePrivateDir(const QString &dir)
{
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivateDir(parent))
        return false;
    // EEXIST counts as success because another process may have made the directory since the check
    // above.
    return ::mkdir(QFile::encodeName(clean).constData(), 0700) == 0 || errno == EEXIST;
}

bool readAll(int fd, char *out, int size)
{
    int done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before `size` bytes were read, which is a failure here and not
        // a short result.
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    return true;
}

// write() may take only part of the data, so the loop goes on from `done` until all of it is
// written.
bool writeAll(int fd, const char *data, int size)
{
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    return true;
}

// Only Missing lets userKeyMaterial() create a file; Bad covers everything else that prevents
// reading.
enum class ReadResult { Ok, Missing, Bad };

// Reads the key file when it is a regular file of this user holding exactly
// the key and the vector.
ReadResult readMaterial(const QByteArray &path, QByteArray &material)
{
    // With O_NOFOLLOW a symbolic link at this name fails with an error other than ENOENT, so it is
    // reported as Bad and not as Missing.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Bad;
    struct stat st;
    ReadResult result = ReadResult::Bad;
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == kMaterialSize) {
        // Any group or other permission bit is removed: for mode 0644, 0644 & 077 is 044, so the
        // file becomes 0600.
        if (st.st_mode & 077)
            ::fchmod(fd, 0600);
        material.resize(kMaterialSize);
        if (readAll(fd, material.data(), kMaterialSize))
            result = ReadResult::Ok;
    }
    ::close(fd);
    return result;
}

// Writes fresh random material under a temporary name and links it into
// place, so that a reader never sees a partial file and, of two processes
// making it at once, one wins and both use its content.
bool createMaterial(const QByteArray &path)
{
    QByteArray material(kMaterialSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(material.data()), kMaterialSize) != 1)
        return false;
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    // The data is synced before the link is made, so the final name does not appear ahead of the
    // content.
    const bool written = writeAll(fd, material.constData(), kMaterialSize) && ::fsync(fd) == 0;
    ::close(fd);
    OPENSSL_cleanse(material.data(), static_cast<size_t>(material.size()));
    bool placed = false;
    if (written) {
        // link() never replaces an existing file, as rename() would. EEXIST means another process
        // was first; its file stays and the material made here is dropped, which is why the caller
        // reads the file back.
        if (::link(temp.constData(), path.constData()) == 0 || errno == EEXIST)
            placed = true;
    }
    ::unlink(temp.constData());
    return placed;
}

} // namespace

namespace {

// One pass of AES-128-CBC with PKCS#7 padding in either direction, on a
// context of its own.
bool runCipher(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &in, QByteArray &out)
{
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        return false;
    // Padding adds 1 to 16 bytes, so one extra block is enough: 16 bytes of input encrypt to
    // exactly 32.
    QByteArray buffer(in.size() + ZAesEncrypt::kBlockSize, '\0');
    int written = 0;
    int tail = 0;
    auto *dst = reinterpret_cast<unsigned char *>(buffer.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &written, bytes(in), in.size()) != 1
        || EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) != 1)
        return false;
    // `written` comes from the update and `tail` from the final block, where bad padding is
    // detected on decryption. `out` is set only after both succeeded.
    buffer.resize(written + tail);
    out = buffer;
    return true;
}

} // namespace

bool ZAesEncrypt::aesEncryptCBCMode(const QByteArray &key, const QByteArray &iv, const QByteArray &plain,
                                    QString &cipher)
{
    if (!validKeyAndIv(key, iv))
        return false;
    QByteArray out;
    if (!runCipher(true, key, iv, plain, out))
        return false;
    // Base64 is plain ASCII, so Latin-1 loses nothing. A 5-byte text gives 16 cipher bytes and 24
    // characters; an empty one also gives a full block, so the result is never empty.
    cipher = QString::fromLatin1(out.toBase64());
    return true;
}

bool ZAesEncrypt::aesDecryptCBCMode(const QByteArray &key, const QByteArray &iv, const QString &cipher,
                                    QByteArray &plain)
{
    if (!validKeyAndIv(key, iv) || cipher.isEmpty())
        return false;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(cipher.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Characters outside Latin-1 turned into "?" above and fail here.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % kBlockSize != 0)
        return false;
    QByteArray out;
    if (!runCipher(false, key, iv, decoded.decoded, out) || !isValidUtf8(out))
        return false;
    plain = out;
    return true;
}

bool ZAesEncrypt::userKeyMaterial(QByteArray &key, QByteArray &iv)
{
    const QString file = keyFilePath();
    if (file.isEmpty() || !makePrivateDir(QFileInfo(file).path()))
        return false;
    const QByteArray path = QFile::encodeName(file);
    QByteArray material;
    ReadResult result = readMaterial(path, material);
    // A Bad file is left as it is: replacing it would make texts encrypted with the old pair
    // undecryptable.
    if (result == ReadResult::Missing) {
        if (!createMaterial(path)) {
            ZxLoggerLite::warn(QStringLiteral("ZAesEncrypt"), QStringLiteral("cannot create the path key file"));
            return false;
        }
        result = readMaterial(path, material);
    }
    if (result != ReadResult::Ok) {
        ZxLoggerLite::warn(QStringLiteral("ZAesEncrypt"), QStringLiteral("the path key file is not usable"));
        return false;
    }
    // left() and mid() copy the bytes, so wiping `material` afterwards leaves both results intact.
    key = material.left(kKeySize);
    iv = material.mid(kKeySize, kBlockSize);
    OPENSSL_cleanse(material.data(), static_cast<size_t>(material.size()));
    return true;
}

} // namespace zvolite
