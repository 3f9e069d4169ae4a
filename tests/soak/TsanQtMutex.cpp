// For the ThreadSanitizer build only: QMutexLocker locks and unlocks through
// QMutex::lock() and QMutex::unlock(), which live in the uninstrumented
// QtCore library, so ThreadSanitizer would see no synchronisation at all and
// report every access under a QMutex as a race. These definitions in the test
// program take precedence over QtCore's for the code linked into it (the
// driver's included): each forwards to QtCore and tells ThreadSanitizer about
// the lock, which also lets it check the lock order.
#include <QMutex>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

template <typename Fn>
Fn qtCore(const char *name)
{
    void *fn = dlvsym(RTLD_NEXT, name, "Qt_5");
    if (!fn)
        fn = dlsym(RTLD_NEXT, name);
    return reinterpret_cast<Fn>(fn);
}

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCore<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCore<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = real(this, timeout);
    __tsan_mutex_post_lock(this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto real = qtCore<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}
