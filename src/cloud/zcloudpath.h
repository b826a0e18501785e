#pragma once

// Cloud paths ("云文档\Team\Plans\budget.xlsx") keep "\" as their separator
// on every platform: they name places in the cloud, not on this disk, so
// QDir and the native separator never apply to them. Every split, join and
// prefix test of a cloud path goes through these helpers, so that the code
// that writes a cloud path and the code that reads it back agree.

#include <QString>
#include <QStringList>

namespace zcloud {

// The separator of cloud paths.
QChar cloudPathSeparator();

// The components of `path` split at "\". Empty components (a leading,
// trailing or doubled separator) are dropped unless `keepEmptyParts`, which
// keeps the positions of the components as they stand in the text.
QStringList splitCloudPath(const QString &path, bool keepEmptyParts = false);

// The components joined with "\".
QString joinCloudPath(const QStringList &parts);
// `name` inside the cloud folder `folder`: folder "\" name, with exactly one
// separator between them; an empty folder gives the name alone.
QString joinCloudPath(const QString &folder, const QString &name);

// The last component ("budget.xlsx"); the whole text when it holds no
// separator. Trailing separators are ignored.
QString cloudFileName(const QString &path);
// Everything before the last component ("云文档\Team\Plans"); empty when the
// path has a single component. Trailing separators are ignored.
QString cloudParentPath(const QString &path);
// The name of the folder that holds the item ("Plans"); empty at the top.
QString cloudParentFolderName(const QString &path);

// Whether `path` is `folder` itself or lies inside it. The prefix must end
// at a separator: "A\B" is under "A" but "AB\C" is not.
bool isUnderCloudFolder(const QString &path, const QString &folder,
                        Qt::CaseSensitivity cs = Qt::CaseSensitive);
// `path` with its leading `oldFolder` replaced by `newFolder` when it lies
// under `oldFolder` (as isUnderCloudFolder tells); otherwise `path`
// unchanged.
QString replaceCloudFolderPrefix(const QString &path, const QString &oldFolder, const QString &newFolder,
                                 Qt::CaseSensitivity cs = Qt::CaseSensitive);

} // namespace zcloud
