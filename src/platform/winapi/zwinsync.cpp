#include "zwinsync_p.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "winapi/zprivatedir.h"

namespace zwin {

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct KernelObject
{
    enum Kind { Mutex, Event };
    Kind kind;
    int fd = -1;        // mutex: the lock file, held shared; event: inotify
    QByteArray path;    // event: the watched file
};

// Every open handle, so that a stale or foreign pointer is refused instead
// of being dereferenced.
std::mutex g_handlesMutex;
std::unordered_set<KernelObject *> g_handles;

HANDLE registerObject(KernelObject *object)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    g_handles.insert(object);
    return object;
}

KernelObject *lookup(HANDLE handle, KernelObject::Kind kind)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto *object = static_cast<KernelObject *>(handle);
    if (!handle || !g_handles.count(object) || object->kind != kind)
        return nullptr;
    return object;
}

HANDLE fail(DWORD error)
{
    t_lastError = error;
    return nullptr;
}

DWORD errorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

QString nameText(LPCWSTR name)
{
    return name ? QString::fromUtf16(name) : QString();
}

int openObjectFile(const QByteArray &path, int flags)
{
    int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    // Only a plain file of ours stands for an object; anything else in the
    // folder was not made by this code.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Whether some process holds the lock file at `path` shared, that is has a
// handle of the mutex open. Holders take the lock shared; a probe first
// tries it exclusive: that succeeds only when nobody holds it. When it fails,
// a holder or another probe has it; a shared attempt tells them apart, since
// it fails only against an exclusive probe, which in turn had it only while
// no holder existed. On true, `probeFd` keeps the shared lock.
bool isHeld(const QByteArray &path, int *probeFd)
{
    *probeFd = openObjectFile(path, O_RDONLY);
    if (*probeFd < 0)
        return false;
    if (::flock(*probeFd, LOCK_EX | LOCK_NB) == 0) {
        ::close(*probeFd);
        *probeFd = -1;
        return false;
    }
    if (::flock(*probeFd, LOCK_SH | LOCK_NB) == 0)
        return true;
    ::close(*probeFd);
    *probeFd = -1;
    return false;
}

HANDLE openEventObject(const QByteArray &path)
{
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0)
        return fail(errorFromErrno(errno));
    if (::inotify_add_watch(inotifyFd, path.constData(), IN_CLOSE_WRITE | IN_DONT_FOLLOW) < 0) {
        const int e = errno;
        ::close(inotifyFd);
        return fail(errorFromErrno(e));
    }
    auto *object = new KernelObject{KernelObject::Event, inotifyFd, path};
    t_lastError = ERROR_SUCCESS;
    return registerObject(object);
}

void drain(int inotifyFd)
{
    alignas(struct inotify_event) char buffer[4096];
    while (::read(inotifyFd, buffer, sizeof buffer) > 0) {
    }
}

BOOL touchForWriting(const QByteArray &path)
{
    const int fd = openObjectFile(path, O_WRONLY);
    if (fd < 0) {
        t_lastError = errorFromErrno(errno);
        return 0;
    }
    ::close(fd);
    return 1;
}

} // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name)
{
    const QByteArray path = namedObjectNativePath('m', nameText(name));
    if (path.isEmpty())
        return fail(name ? ERROR_PATH_NOT_FOUND : ERROR_NOT_SUPPORTED);
    int probe = -1;
    const bool existed = isHeld(path, &probe);
    if (probe >= 0)
        ::close(probe);
    const int fd = openObjectFile(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    if (::flock(fd, LOCK_SH) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(errorFromErrno(e));
    }
    auto *object = new KernelObject{KernelObject::Mutex, fd, QByteArray()};
    HANDLE handle = registerObject(object);
    t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return handle;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    const QByteArray path = namedObjectNativePath('m', nameText(name));
    if (path.isEmpty())
        return fail(ERROR_FILE_NOT_FOUND);
    int fd = -1;
    if (!isHeld(path, &fd))
        return fail(ERROR_FILE_NOT_FOUND);
    auto *object = new KernelObject{KernelObject::Mutex, fd, QByteArray()};
    t_lastError = ERROR_SUCCESS;
    return registerObject(object);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (!name || !manualReset || initialState)
        return fail(ERROR_NOT_SUPPORTED);
    const QByteArray path = namedObjectNativePath('e', nameText(name));
    if (path.isEmpty())
        return fail(ERROR_PATH_NOT_FOUND);
    // Read-only: closing a descriptor opened for writing is what signals
    // the event, and creating it must not.
    const int fd = openObjectFile(path, O_RDONLY | O_CREAT);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    ::close(fd);
    return openEventObject(path);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name)
{
    const QByteArray path = namedObjectNativePath('e', nameText(name));
    if (path.isEmpty())
        return fail(ERROR_FILE_NOT_FOUND);
    const int fd = openObjectFile(path, O_RDONLY);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    ::close(fd);
    return openEventObject(path);
}

BOOL SetEvent(HANDLE event)
{
    KernelObject *object = lookup(event, KernelObject::Event);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    return touchForWriting(object->path);
}

BOOL ResetEvent(HANDLE event)
{
    KernelObject *object = lookup(event, KernelObject::Event);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    drain(object->fd);
    return 1;
}

BOOL PulseEvent(HANDLE event)
{
    KernelObject *object = lookup(event, KernelObject::Event);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    if (!touchForWriting(object->path))
        return 0;
    // The notification of the close is queued before close() returns, so
    // this drops exactly the pulse's own signal on this handle.
    drain(object->fd);
    return 1;
}

BOOL CloseHandle(HANDLE handle)
{
    KernelObject *object = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        auto it = g_handles.find(static_cast<KernelObject *>(handle));
        if (it == g_handles.end()) {
            t_lastError = ERROR_INVALID_HANDLE;
            return 0;
        }
        object = *it;
        g_handles.erase(it);
    }
    if (object->fd >= 0)
        ::close(object->fd);
    delete object;
    return 1;
}

DWORD GetLastError()
{
    return t_lastError;
}

namespace detail {

int waitableDescriptor(HANDLE object)
{
    KernelObject *event = lookup(object, KernelObject::Event);
    return event ? event->fd : -1;
}

} // namespace detail

} // namespace zwin
