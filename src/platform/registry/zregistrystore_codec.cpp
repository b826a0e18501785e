// The stored form of values and texts: a key's values column (the count,
// then each value's name, type and number or bytes), texts kept as their
// Latin-1 bytes where every unit fits and as UTF-16 where not (the test and
// the narrowing take eight and sixteen units at a time with SSE2), and the
// reading of it back.

#include "zregistrystore_p.h"

#include <QDataStream>
#include <QStringList>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zreg {
namespace detail {

QByteArray encodeValue(const ZRegValue &value, qint64 *number, bool *isNumber)
{
    *isNumber = false;
    switch (value.type) {
    case ZRegType::Dword:
        *isNumber = true;
        *number = static_cast<qint64>(value.data.toUInt());
        return QByteArray();
    case ZRegType::Qword:
        *isNumber = true;
        *number = static_cast<qint64>(value.data.toULongLong());
        return QByteArray();
    case ZRegType::Binary:
        return value.data.toByteArray();
    case ZRegType::MultiString: {
        // A length-prefixed form: unlike the registry's terminator-separated
        // one it keeps empty elements anywhere in the list.
        QByteArray out;
        QDataStream ds(&out, QIODevice::WriteOnly);
        ds.setVersion(QDataStream::Qt_5_0);
        ds << value.data.toStringList();
        return out;
    }
    case ZRegType::String:
        break;
    }
    // Strings are kept as their UTF-16 code units, exactly as given.
    const QString s = value.data.toString();
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// A value from its stored columns: the number for a DWORD or QWORD, else
// the bytes (a null array for none, as SQLite gives a zero-length blob).
ZRegValue decodeStored(int type, qint64 number, const QByteArray &blob)
{
    ZRegValue v;
    switch (static_cast<ZRegType>(type)) {
    case ZRegType::Dword:
        v.type = ZRegType::Dword;
        v.data = QVariant::fromValue(static_cast<quint32>(number));
        break;
    case ZRegType::Qword:
        v.type = ZRegType::Qword;
        v.data = QVariant::fromValue(static_cast<quint64>(number));
        break;
    case ZRegType::Binary:
        v.type = ZRegType::Binary;
        v.data = blob;
        break;
    case ZRegType::MultiString: {
        v.type = ZRegType::MultiString;
        QStringList list;
        QDataStream ds(blob);
        ds.setVersion(QDataStream::Qt_5_0);
        ds >> list;
        v.data = list;
        break;
    }
    case ZRegType::String:
    default:
        v.type = ZRegType::String;
        v.data = QString(reinterpret_cast<const QChar *>(blob.constData()), blob.size() / 2);
        break;
    }
    return v;
}

// Whether every one of the `n` units at `u` is below 256. Paths are long
// enough for the units to be taken eight at a time.
bool fitsLatin1(const ushort *u, int n)
{
    int i = 0;
    ushort all = 0;
#ifdef __SSE2__
    __m128i wide = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8)
        wide = _mm_or_si128(wide, _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i)));
    const __m128i high = _mm_and_si128(wide, _mm_set1_epi16(short(0xFF00)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
#endif
    for (; i < n; ++i)
        all |= u[i];
    return all < 0x100;
}

// The `n` units at `u`, every one below 256, as bytes at `p`.
void narrowToLatin1(char *p, const ushort *u, int n)
{
    int i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i)
        p[i] = char(u[i]);
}

// A text value: strings are kept as their UTF-16 code units (or their
// Latin-1 bytes), exactly as given.
void writeText(BlobWriter &w, const QString &name, const QString &s)
{
    const TextForm nameForm(name);
    const TextForm form(s);
    char *p = BlobWriter::putText(w.extend(4 + nameForm.bytes() + 8 + form.bytes()), name, nameForm);
    qToBigEndian(quint32(qint32(ZRegType::String)), p);
    qToBigEndian(form.length(), p + 4);
    p += 8;
    if (form.latin1)
        narrowToLatin1(p, s.utf16(), form.units);
    else if (form.bytes() > 0)
        std::memcpy(p, s.utf16(), size_t(form.bytes()));
}

void writeValue(BlobWriter &w, const QString &name, const ZRegValue &value)
{
    if (value.type == ZRegType::String) {
        if (value.data.userType() == QMetaType::QString)
            writeText(w, name, *static_cast<const QString *>(value.data.constData()));
        else
            writeText(w, name, value.data.toString());
        return;
    }
    w.text(name);
    w.u32(quint32(qint32(value.type)));
    switch (value.type) {
    case ZRegType::Dword:
        w.i64(static_cast<qint64>(value.data.toUInt()));
        return;
    case ZRegType::Qword:
        w.i64(static_cast<qint64>(value.data.toULongLong()));
        return;
    case ZRegType::String:
    case ZRegType::Binary:
    case ZRegType::MultiString:
        break;
    }
    qint64 number = 0;
    bool isNumber = false;
    const QByteArray b = encodeValue(value, &number, &isNumber);
    w.bytes(b.constData(), b.size(), b.isNull());
}

QByteArray encodeValues(const std::vector<CachedValue> &values)
{
    quint32 count = 0;
    int size = 4;
    for (const CachedValue &v : values) {
        if (!v.deleted) {
            ++count;
            size += 16 + v.name.size() * 2 + (v.value.type == ZRegType::String ? v.value.byteSize() : 8);
        }
    }
    if (count == 0)
        return QByteArray();
    BlobWriter w;
    w.reserve(size);
    w.u32(count);
    for (const CachedValue &v : values) {
        if (!v.deleted)
            writeValue(w, v.name, v.value);
    }
    return w.take();
}

// About the size of the values column of `values`.
int namedValuesSize(const QVector<ZRegNamedValue> &values)
{
    int size = 4;
    for (const ZRegNamedValue &v : values)
        size += 16 + v.name.size() * 2 + (v.value.type == ZRegType::String ? v.value.byteSize() : 8);
    return size;
}

namespace {

// The values column of `values`, appended to `w`; nothing for none.
void writeNamedValues(BlobWriter &w, const QVector<ZRegNamedValue> &values)
{
    if (values.isEmpty())
        return;
    w.u32(quint32(values.size()));
    for (const ZRegNamedValue &v : values)
        writeValue(w, v.name, v.value);
}

} // namespace

QByteArray encodeNamedValues(const QVector<ZRegNamedValue> &values)
{
    if (values.isEmpty())
        return QByteArray();
    BlobWriter w;
    w.reserve(namedValuesSize(values));
    writeNamedValues(w, values);
    return w.take();
}

// The value that follows a name in a values column: made into `*v`, or
// passed over when `v` is null.
bool readValue(BlobReader &r, ZRegValue *v)
{
    const qint32 type = qint32(r.u32());
    if (type == int(ZRegType::Dword) || type == int(ZRegType::Qword)) {
        const qint64 n = r.i64();
        if (v && r.ok())
            *v = decodeStored(type, n, QByteArray());
        return r.ok();
    }
    if (type == int(ZRegType::String) || (type != int(ZRegType::Binary) && type != int(ZRegType::MultiString))) {
        const StoredText text = r.storedText();
        if (!v || !r.ok())
            return r.ok();
        v->type = ZRegType::String;
        // An empty (or null) text reads as an empty one, which needs no
        // memory of its own.
        static const QString empty = QStringLiteral("");
        v->data = text.units == 0 ? empty : text.text();
        return true;
    }
    int length = 0;
    bool null = false;
    const char *bytes = r.bytes(&length, &null);
    if (!v || !r.ok())
        return r.ok();
    *v = decodeStored(type, 0, length > 0 ? QByteArray(bytes, length) : QByteArray());
    return true;
}

bool decodeValues(const QByteArray &blob, std::vector<CachedValue> *values)
{
    values->clear();
    return parseValues(blob.constData(), blob.size(), {}, [values](QString name, ZRegValue value) {
        CachedValue v;
        v.lname = ZRegistryStore::lowerName(name);
        v.name = std::move(name);
        v.value = std::move(value);
        values->push_back(std::move(v));
    });
}

} // namespace detail

int ZRegValue::byteSize() const
{
    switch (type) {
    case ZRegType::Dword:
        return 4;
    case ZRegType::Qword:
        return 8;
    case ZRegType::Binary:
        return data.toByteArray().size();
    case ZRegType::MultiString: {
        int size = 2; // the closing terminator
        for (const QString &s : data.toStringList())
            size += (s.size() + 1) * 2;
        return size;
    }
    case ZRegType::String:
        break;
    }
    return (data.toString().size() + 1) * 2;
}

} // namespace zreg
