#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

// One pinned file: its path and when it was pinned.
struct ZRecentFixedFileItem
{
    QString path;
    QDateTime fixedTime;
};

// The pinned files of one application, newest pin first as the pin writer
// keeps them. Entries are identified by their exact path.
class ZRecentFixedFiles
{
public:
    void append(const QString &path, const QDateTime &fixedTime);
    void prepend(const QString &path, const QDateTime &fixedTime);
    bool contains(const QString &path) const;
    // The first entry with `path`; an empty item (invalid time) and found
    // false when there is none.
    ZRecentFixedFileItem find(const QString &path, bool &found) const;
    // Removes every entry with `path`.
    void remove(const QString &path);
    // Removes every entry whose path equals `path` ignoring letter case;
    // true when one was removed.
    bool removeAnyCase(const QString &path);

    const QList<ZRecentFixedFileItem> &items() const { return m_items; }
    int size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }

private:
    QList<ZRecentFixedFileItem> m_items;
};

typedef QMap<QString, ZRecentFixedFiles> RecentFixedFileMap;

Q_DECLARE_METATYPE(ZRecentFixedFiles)
Q_DECLARE_METATYPE(RecentFixedFileMap)

namespace zrecentfile {
// Registers the pinned-file types under the names signatures spell
// ("ZRecentFixedFiles", "RecentFixedFileMap", "QMap<QString,
// ZRecentFixedFiles>"). Cheap after the first call.
void registerFixedFileMetaTypes();
} // namespace zrecentfile
