#include "zfilefactsreader.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvolite {

namespace {

QMutex g_observerMutex;
std::function<void(const QString &)> g_fileFactsObserver;
// Whether an observer is set, so that a look at a file takes no lock
// without one.
std::atomic<bool> g_observed{false};


// The path as the file system takes it, into `out`: an ASCII path is the
// same in every locale encoding and is copied as it is.
void encodePath(const QString &path, QByteArray &out)
{
    const int n = path.size();
    const ushort *u = path.utf16();
    out.resize(n);
    char *p = out.data();
    ushort high = 0;
    for (int i = 0; i < n; ++i) {
        high |= u[i];
        p[i] = char(u[i]);
    }
    if (high >= 0x80)
        out = QFile::encodeName(path);
}

ZFileFacts factsOf(const struct stat &st)
{
    ZFileFacts facts;
    facts.exists = true;
    facts.isDir = S_ISDIR(st.st_mode);
    facts.isFile = S_ISREG(st.st_mode);
    facts.size = qint64(st.st_size);
    facts.modifiedMSecs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return facts;
}

} // namespace

ZFileFactsReader::~ZFileFactsReader()
{
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

void ZFileFactsReader::observe(const QString &path)
{
    if (!g_observed.load(std::memory_order_acquire))
        return;
    QMutexLocker lock(&g_observerMutex);
    if (g_fileFactsObserver)
        g_fileFactsObserver(path);
}

ZFileFacts ZFileFactsReader::facts(const QString &path)
{
    observe(path);
    return factsUnobserved(path);
}

ZFileFacts ZFileFactsReader::factsUnobserved(const QString &path)
{
    if (path.isEmpty())
        return ZFileFacts();
    encodePath(path, m_encoded);
    const QByteArray &encoded = m_encoded;
    // The folder part: up to the last "/", for a name after it (a path at
    // the top, or one ending in "/", is looked at whole).
    const int slash = encoded.lastIndexOf('/');
    const bool inFolder = slash > 0 && slash + 1 < encoded.size();
    const bool sameFolder = inFolder && slash == m_folder.size()
                            && std::memcmp(encoded.constData(), m_folder.constData(), size_t(slash)) == 0;
    struct stat st;
    if (sameFolder && !m_folderTried) {
        // The second path in a row in this folder: it is opened for the
        // ones that follow. A folder that cannot be opened is not looked
        // up through.
        m_folderTried = true;
        m_folderFd = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (sameFolder && m_folderFd >= 0) {
        if (::fstatat(m_folderFd, encoded.constData() + slash + 1, &st, 0) != 0)
            return ZFileFacts();
        return factsOf(st);
    }
    if (!sameFolder) {
        if (m_folderFd >= 0)
            ::close(m_folderFd);
        m_folderFd = -1;
        m_folderTried = false;
        m_folder = inFolder ? encoded.left(slash) : QByteArray();
    }
    if (::stat(encoded.constData(), &st) != 0)
        return ZFileFacts();
    return factsOf(st);
}

ZFileFacts fileFacts(const QString &path)
{
    return ZFileFactsReader().facts(path);
}

void setFileFactsObserver(std::function<void(const QString &)> observer)
{
    QMutexLocker lock(&g_observerMutex);
    g_observed.store(bool(observer), std::memory_order_release);
    g_fileFactsObserver = std::move(observer);
}

} // namespace zvolite
