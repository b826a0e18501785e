#pragma once

#include <QMutex>

// ThreadSanitizer does not see QMutex: its contended path waits on a futex
// inside the Qt library, which is not instrumented. Under ThreadSanitizer
// this locker tells the tool about the lock explicitly; elsewhere it is a
// QMutexLocker.
#if defined(__SANITIZE_THREAD__)
#define ZRF_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZRF_TSAN 1
#endif
#endif

#if defined(ZRF_TSAN)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

class ZMutexLocker
{
public:
    explicit ZMutexLocker(QMutex *mutex)
        : m_mutex(mutex)
    {
        m_mutex->lock();
#if defined(ZRF_TSAN)
        __tsan_acquire(m_mutex);
#endif
    }
    ~ZMutexLocker()
    {
#if defined(ZRF_TSAN)
        __tsan_release(m_mutex);
#endif
        m_mutex->unlock();
    }
    ZMutexLocker(const ZMutexLocker &) = delete;
    ZMutexLocker &operator=(const ZMutexLocker &) = delete;

private:
    QMutex *m_mutex;
};
