#pragma once

#include <QByteArray>
#include <QString>

#include "zvolitehelpers.h"

namespace zvolite {

// Looks at many files one after the other, as a list of recent files is
// read: once two paths in a row lie in one folder, that folder stays open
// and the files in it are looked up from there, instead of walking every
// folder of each path again. What it gives for a path is what fileFacts()
// gives (the test observer sees every path as well), except that a folder
// renamed or removed while it is open is still looked into: a reader is for
// one pass over a list.
class ZFileFactsReader
{
public:
    ZFileFactsReader() = default;
    ~ZFileFactsReader();
    ZFileFactsReader(const ZFileFactsReader &) = delete;
    ZFileFactsReader &operator=(const ZFileFactsReader &) = delete;

    ZFileFacts facts(const QString &path);
    // facts() without telling the test observer (for callers that told it).
    ZFileFacts factsUnobserved(const QString &path);
    // Tells the test observer, when one is set, that `path` is looked at.
    static void observe(const QString &path);

private:
    QByteArray m_encoded; // the path looked at, encoded (kept for its buffer)
    QByteArray m_folder;  // of the path before, encoded
    int m_folderFd = -1; // m_folder opened, or -1
    bool m_folderTried = false;
};

} // namespace zvolite
