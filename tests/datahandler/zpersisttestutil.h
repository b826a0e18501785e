/*
 * Lets tests write and read the current user's registry directly, and compare that with what the
 * module's own reader makes of it. RawRegistry turns typed values into stored bytes and back, and
 * the dump and entry helpers build on its one shared instance. readPaths() takes the other way in,
 * through a new ZRecentFileReader per call. Two further helpers watch or drive the module: a
 * recorder that counts file checks while it is alive, and a function that runs the helper program
 * and blocks until it ends or a time limit passes.
 */
#pragma once

// Helpers shared by the persistence tests: building records, dumping a
// registry key tree, reading lists back and running the helper process.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtEndian>
#include <QtTest>
#include <QVector>
#include <optional>
#include <algorithm>

#include "zrecentfile.h"
#include "zrecentfilereader.h"
#include "zrecentpersistentutil.h"
#include "winapi/zwinreg.h"
#include "zrt/zbasesettings.h"
#include "zvolite/zvolitehelpers.h"

namespace ztestpersist {

// The registry as the tests look at it: through the registry calls of the
// platform layer, as every other part of the module does.
enum class RegType { String = 1, Binary = 3, Dword = 4, MultiString = 7, Qword = 11 };

// The type decides how data is converted: setValue() reads the QVariant according to it, and
// decode() fills in the matching kind.
struct RegValue
{
    RegType type = RegType::String;
    QVariant data; // QString, quint32, quint64, QStringList or QByteArray
};

// Holds no state. Each call opens the key it needs and closes it before returning, so no handle
// stays open between calls.
class RawRegistry
{
public:
    // Creates the key if it is missing, so tests need no separate step for that. Returns false if
    // either the key or the value cannot be written.
    bool setValue(const QString &path, const QString &name, const RegValue &value)
    {
        zwin::HKEY key = nullptr;
        if (zwin::RegCreateKeyExW(zwin::HKEY_CURRENT_USER, wide(path), 0, nullptr, zwin::REG_OPTION_NON_VOLATILE,
                                  zwin::KEY_ALL_ACCESS, nullptr, &key, nullptr)
            != zwin::ERROR_SUCCESS)
            return false;
        QByteArray bytes;
        switch (value.type) {
        case RegType::Dword:
            // Written as four little-endian bytes whatever the host's byte order: 258 becomes 02
            // 01 00 00.
            bytes.resize(4);
            qToLittleEndian<quint32>(value.data.toUInt(), bytes.data());
            break;
        case RegType::Qword:
            bytes.resize(8);
            qToLittleEndian<quint64>(value.data.toULongLong(), bytes.data());
            break;
        case RegType::Binary:
            bytes = value.data.toByteArray();
            break;
        case RegType::MultiString:
            // Each string brings its own two-byte terminator and one more closes the list: "a" and
            // "b" take 4 + 4 + 2 = 10 bytes. An empty list is stored as the closing terminator
            // alone.
            for (const QString &s : value.data.toStringList())
                bytes += utf16z(s);
            bytes.append(2, '\0');
            break;
        case RegType::String:
            bytes = utf16z(value.data.toString());
            break;
        }
        const zwin::LONG rc = zwin::RegSetValueExW(key, wide(name), 0, zwin::DWORD(value.type),
                                                   reinterpret_cast<const zwin::BYTE *>(bytes.constData()),
                                                   zwin::DWORD(bytes.size()));
        zwin::RegCloseKey(key);
        return rc == zwin::ERROR_SUCCESS;
    }

    // Gives nullopt when the key cannot be opened or the value cannot be read, so an absent value
    // stays distinct from an empty one.
    std::optional<RegValue> queryValue(const QString &path, const QString &name)
    {
        zwin::HKEY key = open(path);
        if (!key)
            return std::nullopt;
        zwin::DWORD type = 0;
        zwin::DWORD size = 0;
        std::optional<RegValue> out;
        // Asks twice: the first call passes no buffer and learns the size, the second fetches the
        // data into a buffer of that size.
        if (zwin::RegQueryValueExW(key, wide(name), nullptr, &type, nullptr, &size) == zwin::ERROR_SUCCESS) {
            QByteArray bytes(int(size), '\0');
            if (zwin::RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<zwin::BYTE *>(bytes.data()),
                                       &size)
                == zwin::ERROR_SUCCESS)
                out = decode(type, bytes.left(int(size)));
        }
        zwin::RegCloseKey(key);
        return out;
    }

    bool keyExists(const QString &path)
    {
        // Opens with full access, so a key that exists but cannot be opened that way also counts
        // as missing.
        zwin::HKEY key = open(path);
        if (key)
            zwin::RegCloseKey(key);
        return key != nullptr;
    }

    bool deleteTree(const QString &path)
    {
        return zwin::RegDeleteTreeW(zwin::HKEY_CURRENT_USER, wide(path)) == zwin::ERROR_SUCCESS;
    }

    bool deleteValue(const QString &path, const QString &name)
    {
        zwin::HKEY key = open(path);
        if (!key)
            return false;
        const bool ok = zwin::RegDeleteValueW(key, wide(name)) == zwin::ERROR_SUCCESS;
        zwin::RegCloseKey(key);
        return ok;
    }

    QStringList subKeys(const QString &path) { return names(path, true); }
    QStringList valueNames(const QString &path) { return names(path, false); }

private:
    // Returns a pointer into the string's own buffer, not a copy. It is valid only while that
    // string lives unchanged, so it is used directly within a call and not stored.
    static const zwin::WCHAR *wide(const QString &text) { return reinterpret_cast<const zwin::WCHAR *>(text.utf16()); }

    static QByteArray utf16z(const QString &s)
    {
        // The size counts UTF-16 units, two bytes each: "ab" gives 4 bytes, and 6 with the
        // terminator.
        QByteArray out(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
        out.append(2, '\0');
        return out;
    }

    // Never creates the key. Returns null on failure; otherwise the caller has to close the
    // handle.
    static zwin::HKEY open(const QString &path)
    {
        zwin::HKEY key = nullptr;
        if (zwin::RegOpenKeyExW(zwin::HKEY_CURRENT_USER, wide(path), 0, zwin::KEY_ALL_ACCESS, &key)
            != zwin::ERROR_SUCCESS)
            return nullptr;
        return key;
    }

    // The reverse of setValue(). A type code outside RegType matches no case and leaves data as an
    // invalid QVariant.
    static RegValue decode(zwin::DWORD type, const QByteArray &bytes)
    {
        RegValue v;
        v.type = RegType(type);
        switch (v.type) {
        case RegType::Dword:
            v.data = QVariant::fromValue(qFromLittleEndian<quint32>(bytes.constData()));
            break;
        case RegType::Qword:
            v.data = QVariant::fromValue(qFromLittleEndian<quint64>(bytes.constData()));
            break;
        case RegType::Binary:
            v.data = bytes;
            break;
        case RegType::MultiString: {
            QString text(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
            // Removes the last string's terminator together with the one closing the list, so a,
            // null, b, null, null is cut to a, null, b and splits into two strings.
            while (text.endsWith(QChar()))
                text.chop(1);
            // The empty case is handled apart because splitting an empty text would give one empty
            // string instead of an empty list.
            v.data = text.isEmpty() ? QStringList() : text.split(QChar());
            break;
        }
        case RegType::String: {
            QString text(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
            // Drops a single terminator only, so extra nulls stored in the value stay visible to
            // the test.
            if (text.endsWith(QChar()))
                text.chop(1);
            v.data = text;
            break;
        }
        }
        return v;
    }

    // Serves both subKeys() and valueNames(). A key that cannot be opened gives an empty list, the
    // same as a key with no entries.
    static QStringList names(const QString &path, bool keys)
    {
        QStringList out;
        zwin::HKEY key = open(path);
        if (!key)
            return out;
        QVector<zwin::WCHAR> buffer(256);
        for (zwin::DWORD i = 0;; ++i) {
            // Set anew on each round, because the call takes the buffer's capacity in this
            // variable and returns the name's length in it.
            zwin::DWORD length = zwin::DWORD(buffer.size());
            zwin::LONG rc = keys ? zwin::RegEnumKeyExW(key, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                                 : zwin::RegEnumValueW(key, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (rc == zwin::ERROR_MORE_DATA) {
                buffer.resize(int(length));
                // Cancels the loop's ++i so the same entry is asked for again with the larger
                // buffer. At index 0 the unsigned value wraps round and the increment brings it
                // back to 0.
                --i;
                continue;
            }
            if (rc != zwin::ERROR_SUCCESS)
                break;
            // The length is passed explicitly, since the buffer may still hold the tail of an
            // earlier, longer name.
            out << QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer.constData()), int(length));
        }
        zwin::RegCloseKey(key);
        return out;
    }
};

inline RawRegistry &rawRegistry()
{
    static RawRegistry registry;
    return registry;
}

// Derives name and folder from the path: "/tmp/a/one.txt" gives "one.txt" and "/tmp/a". With
// seconds at 0 or below, accessTime is left as RecordInfo creates it.
inline RecordInfo localFile(const QString &app, const QString &path, qint64 seconds = 0)
{
    RecordInfo r;
    r.recordType = RecentLocalFile;
    r.appName = app;
    r.filePath = path;
    r.fileName = QFileInfo(path).fileName();
    r.folderPath = QFileInfo(path).absolutePath();
    if (seconds > 0)
        r.accessTime = QDateTime::fromSecsSinceEpoch(seconds);
    return r;
}

// The type prefix makes a change of type show up in a dump even when the content reads the same:
// the number 5 is "DWORD:5", the text "SZ:5".
inline QString valueText(const RegValue &v)
{
    switch (v.type) {
    case RegType::Dword:
        return QStringLiteral("DWORD:%1").arg(v.data.toUInt());
    case RegType::Qword:
        return QStringLiteral("QWORD:%1").arg(v.data.toULongLong());
    case RegType::Binary:
        return QStringLiteral("BINARY:") + QString::fromLatin1(v.data.toByteArray().toHex());
    case RegType::MultiString:
        return QStringLiteral("MULTI:") + v.data.toStringList().join(QLatin1Char('|'));
    case RegType::String:
        break;
    }
    return QStringLiteral("SZ:") + v.data.toString();
}

// Every value below `path` as "sub\key : name = TYPE:value", sorted.
inline void dumpInto(const QString &path, const QString &relative, QStringList &out)
{
    RawRegistry &store = rawRegistry();
    // The three texts are filled in by one arg() call, so a "%1" inside a name or value is not
    // taken for a placeholder.
    for (const QString &name : store.valueNames(path))
        out << QStringLiteral("%1 : %2 = %3").arg(relative, name, valueText(*store.queryValue(path, name)));
    // The top level is shown as ".", which is dropped below it: the paths go from "." to "sub" and
    // then "sub\inner". A key without values adds no line of its own.
    for (const QString &sub : store.subKeys(path))
        dumpInto(path + QLatin1Char('\\') + sub, relative == QLatin1String(".") ? sub : relative + QLatin1Char('\\') + sub,
                 out);
}

inline QStringList dumpKeyTree(const QString &path)
{
    QStringList out;
    dumpInto(path, QStringLiteral("."), out);
    // Makes two dumps comparable regardless of the order in which the registry lists its entries.
    std::sort(out.begin(), out.end());
    return out;
}

inline QString appKey(const QString &app)
{
    return zrecentpersist::recentFilesKeyPath(app);
}

// The list of `app` as the reader returns it, as sorted paths.
inline QStringList readPaths(const QString &app, bool encryptionOn, bool plainTextSave,
                             QMap<QString, RecordInfo> *recordsOut = nullptr)
{
    // A new reader for each call, so the result cannot come from what an earlier call had loaded
    // into one.
    ZRecentFileReader reader(encryptionOn, plainTextSave);
    reader.readFixedFiles(app);
    QMap<QString, RecordInfo> records;
    reader.constructRecentLocalFiles(records, app);
    // Replaces whatever the caller's map held before; nothing is merged.
    if (recordsOut)
        *recordsOut = records;
    QStringList paths = records.keys();
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Looks in the numbered subkey of an array: "List" and 2 lead to "List\2" below the app's key. The
// "<absent>" text tells a missing value from one that is stored empty.
inline QString entryValue(const QString &app, const QString &array, int number, const QString &name)
{
    const std::optional<RegValue> v = rawRegistry().queryValue(
        appKey(app) + QStringLiteral("\\%1\\%2").arg(array).arg(number), name);
    return v ? v->data.toString() : QStringLiteral("<absent>");
}

// Counts the file-system looks of the readers while it exists, and those
// made inside a registry write transaction.
struct FileCheckRecorder
{
    int checks = 0;
    int insideWrite = 0;
    FileCheckRecorder()
    {
        // The observer holds a pointer to this object, which is why copying is deleted below.
        zvolite::setFileFactsObserver([this](const QString &) {
            ++checks;
            insideWrite += zwin::ZRegTransaction::inWriteTransaction() ? 1 : 0;
        });
    }
    // Sets an empty observer rather than putting back an earlier one, so two recorders should not
    // be alive at the same time.
    ~FileCheckRecorder() { zvolite::setFileFactsObserver({}); }
    FileCheckRecorder(const FileCheckRecorder &) = delete;
    FileCheckRecorder &operator=(const FileCheckRecorder &) = delete;
};

inline QString helperPath()
{
    return QStringLiteral(ZRF_PERSIST_HELPER);
}

// Runs the helper to completion with extra environment; returns its output.
inline QString runHelper(const QStringList &args, const QStringList &env = QStringList(), int *exitCode = nullptr)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env) {
        // Splits at the first "=" only, so the value may contain more of them: "A=b=c" sets A to
        // "b=c". An entry replaces an inherited variable of the same name.
        const int eq = kv.indexOf(QLatin1Char('='));
        e.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(e);
    // Error output is passed through to the test's own, so the returned text holds standard output
    // alone.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(helperPath(), args);
    // After 60 seconds it only warns and carries on, so the caller then gets whatever the helper
    // had printed by that time.
    if (!p.waitForFinished(60000))
        qWarning("helper did not finish");
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace ztestpersist
