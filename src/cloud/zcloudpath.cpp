/*
 * Splits, joins and compares cloud paths purely as text, without looking at the disk. The
 * functions for the last component, the parent and the folder prefix first trim trailing
 * separators, so "A\B\" and "A\B" count as the same folder there.
 */
#include "zcloudpath.h"

namespace zcloud {

namespace {

const QChar kSeparator = QLatin1Char('\\');

// `path` without trailing separators.
QString chopSeparators(const QString &path)
{
    int end = path.size();
    while (end > 0 && path.at(end - 1) == kSeparator)
        --end;
    return path.left(end);
}

} // namespace

QChar cloudPathSeparator()
{
    return kSeparator;
}

QStringList splitCloudPath(const QString &path, bool keepEmptyParts)
{
    // Splitting an empty text with empty parts kept would give one empty component; here it gives
    // none.
    if (path.isEmpty())
        return QStringList();
    return path.split(kSeparator, keepEmptyParts ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
}

QString joinCloudPath(const QStringList &parts)
{
    return parts.join(kSeparator);
}

QString joinCloudPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(kSeparator))
        return folder + name;
    return folder + kSeparator + name;
}

QString cloudFileName(const QString &path)
{
    const QString trimmed = chopSeparators(path);
    const int last = trimmed.lastIndexOf(kSeparator);
    return last < 0 ? trimmed : trimmed.mid(last + 1);
}

QString cloudParentPath(const QString &path)
{
    const QString trimmed = chopSeparators(path);
    const int last = trimmed.lastIndexOf(kSeparator);
    // The second trim handles doubled separators: the parent of "A\\B" is "A", not "A\" with its
    // separator.
    return last < 0 ? QString() : chopSeparators(trimmed.left(last));
}

QString cloudParentFolderName(const QString &path)
{
    return cloudFileName(cloudParentPath(path));
}

bool isUnderCloudFolder(const QString &path, const QString &folder, Qt::CaseSensitivity cs)
{
    const QString base = chopSeparators(folder);
    if (base.isEmpty() || !path.startsWith(base, cs))
        return false;
    // The size test must come first, since at(base.size()) would lie past the end when both are
    // equal.
    return path.size() == base.size() || path.at(base.size()) == kSeparator;
}

QString replaceCloudFolderPrefix(const QString &path, const QString &oldFolder, const QString &newFolder,
                                 Qt::CaseSensitivity cs)
{
    if (!isUnderCloudFolder(path, oldFolder, cs))
        return path;
    // With "A\B\c", old folder "A\B\" and new folder "X\", the rest is "\c" and the result "X\c".
    return chopSeparators(newFolder) + path.mid(chopSeparators(oldFolder).size());
}

} // namespace zcloud
