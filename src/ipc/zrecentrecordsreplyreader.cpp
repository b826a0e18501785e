#include "zrecentrecordsreplyreader.h"

#include <cstring>
#include <string>
#include <utility>

using mira::recentfile::GetRecentRecordsResult;
using mira::recentfile::RecentRecordItem;

namespace {

// The compact protocol's type codes (field headers, container headers).
enum CompactType : uint8_t {
    Stop = 0,
    BoolTrue = 1,
    BoolFalse = 2,
    I32 = 5,
    I64 = 6,
    Binary = 8,
    List = 9,
    Map = 11,
    Struct = 12,
};

const char kMethod[] = "getRecentRecords";

// A zigzag-coded number: its low bit the sign.
template <class Signed, class Unsigned>
Signed unzigzag(Unsigned n)
{
    return static_cast<Signed>((n >> 1) ^ (~(n & 1) + 1));
}

// Reads forward through the bytes; every read fails at their end instead
// of going past it.
class Cursor
{
public:
    Cursor(const uint8_t *data, uint32_t size)
        : m_p(data)
        , m_end(data + size)
    {
    }

    bool byte(uint8_t &value)
    {
        if (m_p == m_end)
            return false;
        value = *m_p++;
        return true;
    }

    // Varints as the library reads them: 7 bits a byte, low bits first, at
    // most 10 bytes. A 32-bit one takes at most 5 bytes and 32 bits here
    // (the library would cut longer ones down; they are left to it).
    bool varint64(uint64_t &value)
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (m_p == m_end)
                return false;
            const uint8_t b = *m_p++;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                value = v;
                return true;
            }
        }
        return false;
    }
    bool varint32(uint32_t &value)
    {
        const uint8_t *start = m_p;
        uint64_t v = 0;
        if (!varint64(v) || m_p - start > 5 || v > 0xffffffffULL)
            return false;
        value = static_cast<uint32_t>(v);
        return true;
    }
    // (On failure the value is of no use, as is the whole result then.)
    bool i32(int32_t &value)
    {
        uint32_t n = 0;
        const bool ok = varint32(n);
        value = unzigzag<int32_t>(n);
        return ok;
    }
    bool i64(int64_t &value)
    {
        uint64_t n = 0;
        const bool ok = varint64(n);
        value = unzigzag<int64_t>(n);
        return ok;
    }
    // A size that the bytes left can hold, one byte an element at least.
    bool size(uint32_t &value)
    {
        uint32_t n = 0;
        if (!varint32(n) || n > 0x7fffffffu || n > left())
            return false;
        value = n;
        return true;
    }
    bool string(std::string &value)
    {
        uint32_t n = 0;
        if (!size(n))
            return false;
        // Most fields of a record are empty: no call for those.
        if (n == 0)
            value.clear();
        else
            value.assign(reinterpret_cast<const char *>(m_p), n);
        m_p += n;
        return true;
    }
    bool stringIs(const char *expected, size_t length)
    {
        uint32_t n = 0;
        if (!size(n) || n != length || std::memcmp(m_p, expected, length) != 0)
            return false;
        m_p += n;
        return true;
    }

    // A field header: its compact type (Stop at the struct's end) and id,
    // the id taken as a delta from `lastId` or given in full.
    bool field(int16_t &lastId, uint8_t &type, int16_t &id)
    {
        uint8_t b = 0;
        if (!byte(b))
            return false;
        type = b & 0x0f;
        if (type == Stop)
            return true;
        const int delta = b >> 4;
        if (delta == 0) {
            int32_t full = 0;
            if (!i32(full))
                return false;
            id = static_cast<int16_t>(full);
        } else {
            id = static_cast<int16_t>(lastId + delta);
        }
        lastId = id;
        return true;
    }

    // The header of the field after the last one read, as the writer puts
    // it (the next id, a delta of one) with `type`.
    bool next(uint8_t type)
    {
        if (m_p == m_end || *m_p != ((1 << 4) | type))
            return false;
        ++m_p;
        return true;
    }
    // The same for a bool field, whose value is its header's type.
    bool nextBool(bool &value)
    {
        if (m_p == m_end || (*m_p != ((1 << 4) | BoolTrue) && *m_p != ((1 << 4) | BoolFalse)))
            return false;
        value = *m_p++ == ((1 << 4) | BoolTrue);
        return true;
    }
    bool stop()
    {
        if (m_p == m_end || *m_p != Stop)
            return false;
        ++m_p;
        return true;
    }

    // A list header with elements of `elementType`; its size.
    bool listOf(uint8_t elementType, uint32_t &count)
    {
        uint8_t b = 0;
        if (!byte(b) || (b & 0x0f) != elementType)
            return false;
        count = b >> 4;
        if (count == 15)
            return size(count);
        return count <= left();
    }

    uint32_t left() const { return static_cast<uint32_t>(m_end - m_p); }

private:
    const uint8_t *m_p;
    const uint8_t *m_end;
};

bool readStrings(Cursor &in, std::vector<std::string> &list)
{
    uint32_t count = 0;
    if (!in.listOf(Binary, count))
        return false;
    list.resize(count);
    for (std::string &s : list) {
        if (!in.string(s))
            return false;
    }
    return true;
}

bool readStringMap(Cursor &in, std::map<std::string, std::string> &map)
{
    uint32_t count = 0;
    if (!in.size(count))
        return false;
    map.clear();
    if (count == 0)
        return true;
    uint8_t types = 0;
    if (!in.byte(types) || types != ((Binary << 4) | Binary))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string key;
        if (!in.string(key) || !in.string(map[std::move(key)]))
            return false;
    }
    return true;
}

// The record's fields by id, one table per kind of value: a field is found
// by a look-up, not by a jump per id, which costs a record of 19 fields as
// many mispredicted branches.
using Item = RecentRecordItem;
std::string Item::*const kStringFields[] = {
    nullptr,          nullptr,           &Item::appName,        &Item::fullPath,        &Item::id,
    nullptr,          nullptr,           nullptr,               nullptr,                nullptr,
    &Item::cloudPath, &Item::favoriteId, &Item::favoriteFileId, &Item::favoriteGroupId, &Item::originFileType,
};
int32_t Item::*const kI32Fields[] = {
    nullptr, &Item::type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,     nullptr, nullptr, nullptr, nullptr, nullptr, &Item::recentPos,
    &Item::favoritePos,
};
int64_t Item::*const kI64Fields[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, &Item::fileSize, &Item::fileTime, nullptr, nullptr, &Item::fixedTime,
};
bool Item::*const kBoolFields[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Item::exist, &Item::fixed,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,      &Item::associatDevice,
};
const int16_t kAccountsField = 18;
const int16_t kExtraField = 19;

template <class T, size_t N>
T Item::*fieldOf(T Item::*const (&table)[N], int16_t id)
{
    return id >= 0 && static_cast<size_t>(id) < N ? table[id] : nullptr;
}

// The fields read, as the generated reader marks them.
void markRead(Item &item, uint32_t seen)
{
    auto has = [seen](int id) { return (seen >> id) & 1u; };
    if (has(1)) item.__isset.type = true;
    if (has(2)) item.__isset.appName = true;
    if (has(3)) item.__isset.fullPath = true;
    if (has(4)) item.__isset.id = true;
    if (has(5)) item.__isset.fileSize = true;
    if (has(6)) item.__isset.fileTime = true;
    if (has(7)) item.__isset.exist = true;
    if (has(8)) item.__isset.fixed = true;
    if (has(9)) item.__isset.fixedTime = true;
    if (has(10)) item.__isset.cloudPath = true;
    if (has(11)) item.__isset.favoriteId = true;
    if (has(12)) item.__isset.favoriteFileId = true;
    if (has(13)) item.__isset.favoriteGroupId = true;
    if (has(14)) item.__isset.originFileType = true;
    if (has(15)) item.__isset.recentPos = true;
    if (has(16)) item.__isset.favoritePos = true;
    if (has(17)) item.__isset.associatDevice = true;
    if (has(18)) item.__isset.associateAccountList = true;
    if (has(19)) item.__isset.extraParam = true;
}

// A record as the generated reader starts it (its defaults), keeping the
// storage of its strings and lists for what is read next.
void resetItem(Item &item)
{
    static const Item fresh;
    for (std::string Item::*field : kStringFields) {
        if (field)
            (item.*field).clear();
    }
    for (int32_t Item::*field : kI32Fields) {
        if (field)
            item.*field = fresh.*field;
    }
    for (int64_t Item::*field : kI64Fields) {
        if (field)
            item.*field = fresh.*field;
    }
    for (bool Item::*field : kBoolFields) {
        if (field)
            item.*field = fresh.*field;
    }
    item.associateAccountList.clear();
    item.extraParam.clear();
    item.__isset = fresh.__isset;
}

// A record as the writer puts it: every field, in the order of their ids.
// Read without a look-up per field; every field is set, so nothing of an
// earlier record stays.
bool readItemInOrder(Cursor &in, Item &item)
{
    const bool read = in.next(I32) && in.i32(item.type) && in.next(Binary) && in.string(item.appName)
                      && in.next(Binary) && in.string(item.fullPath) && in.next(Binary) && in.string(item.id)
                      && in.next(I64) && in.i64(item.fileSize) && in.next(I64) && in.i64(item.fileTime)
                      && in.nextBool(item.exist) && in.nextBool(item.fixed) && in.next(I64) && in.i64(item.fixedTime)
                      && in.next(Binary) && in.string(item.cloudPath) && in.next(Binary) && in.string(item.favoriteId)
                      && in.next(Binary) && in.string(item.favoriteFileId) && in.next(Binary)
                      && in.string(item.favoriteGroupId) && in.next(Binary) && in.string(item.originFileType)
                      && in.next(I32) && in.i32(item.recentPos) && in.next(I32) && in.i32(item.favoritePos)
                      && in.nextBool(item.associatDevice) && in.next(List)
                      && readStrings(in, item.associateAccountList) && in.next(Map)
                      && readStringMap(in, item.extraParam) && in.stop();
    if (read)
        markRead(item, 0xffffeu); // ids 1 to 19
    return read;
}

// Reads a struct's fields up to its stop, each by `field(type, id)`;
// false when a header or a field cannot be read.
template <class Field>
bool readFields(Cursor &in, Field &&field)
{
    int16_t lastId = 0;
    for (;;) {
        uint8_t type = 0;
        int16_t id = 0;
        if (!in.field(lastId, type, id))
            return false;
        if (type == Stop)
            return true;
        if (!field(type, id))
            return false;
    }
}

// A record with its fields in any order, some left out.
bool readItemAnyOrder(Cursor &in, Item &item)
{
    resetItem(item);
    uint32_t seen = 0;
    const bool read = readFields(in, [&](uint8_t type, int16_t id) {
        bool ok = false;
        if (type == Binary) {
            std::string Item::*field = fieldOf(kStringFields, id);
            ok = field && in.string(item.*field);
        } else if (type == I32) {
            int32_t Item::*field = fieldOf(kI32Fields, id);
            ok = field && in.i32(item.*field);
        } else if (type == I64) {
            int64_t Item::*field = fieldOf(kI64Fields, id);
            ok = field && in.i64(item.*field);
        } else if (type == BoolTrue || type == BoolFalse) {
            bool Item::*field = fieldOf(kBoolFields, id);
            ok = field != nullptr;
            if (ok)
                item.*field = type == BoolTrue;
        } else if (type == List) {
            ok = id == kAccountsField && readStrings(in, item.associateAccountList);
        } else if (type == Map) {
            ok = id == kExtraField && readStringMap(in, item.extraParam);
        }
        if (ok)
            seen |= 1u << id;
        return ok;
    });
    if (read)
        markRead(item, seen);
    return read;
}

bool readItem(Cursor &in, Item &item)
{
    const Cursor start = in;
    if (readItemInOrder(in, item))
        return true;
    in = start;
    return readItemAnyOrder(in, item);
}

bool readResult(Cursor &in, GetRecentRecordsResult &result)
{
    bool haveType = false;
    bool haveList = false;
    const bool read = readFields(in, [&](uint8_t type, int16_t id) {
        if (id == 1 && type == I32) {
            haveType = true;
            return in.i32(result.type);
        }
        if (id != 2 || type != List)
            return false;
        uint32_t count = 0;
        if (!in.listOf(Struct, count))
            return false;
        // Records already there are read into again, their storage
        // reused.
        result.itemList.resize(count);
        for (RecentRecordItem &item : result.itemList) {
            if (!readItem(in, item))
                return false;
        }
        haveList = true;
        return true;
    });
    // Both fields are required.
    return read && haveType && haveList;
}

} // namespace

bool ZRecentRecordsReplyReader::read(const uint8_t *data, uint32_t size, GetRecentRecordsResult &result)
{
    if (!data)
        return false;
    Cursor in(data, size);
    // The message header: protocol id, version 1 with type T_REPLY, the
    // sequence id, the method's name.
    uint8_t protocolId = 0;
    uint8_t versionAndType = 0;
    uint32_t seqid = 0;
    if (!in.byte(protocolId) || protocolId != 0x82 || !in.byte(versionAndType) || versionAndType != 0x41
        || !in.varint32(seqid) || !in.stringIs(kMethod, sizeof kMethod - 1))
        return false;
    // The result struct: its field 0, the answer, and nothing else.
    bool haveSuccess = false;
    const bool read = readFields(in, [&](uint8_t type, int16_t id) {
        haveSuccess = true;
        return id == 0 && type == Struct && readResult(in, result);
    });
    return read && haveSuccess;
}
