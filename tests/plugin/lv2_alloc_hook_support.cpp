// An allocation counter for the plugin's real-time test: this test program's own malloc,
// free and their relatives, which the plugin module resolves to as well, count every call
// made on a thread while that thread is inside run(), and hand the work to the C library.
// Sanitizer builds bring their own allocator, so there the counter is not built in.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PENDULUM_NO_ALLOC_HOOK 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PENDULUM_NO_ALLOC_HOOK 1
#endif
#endif

namespace plugintest {

namespace {
thread_local bool tCounting = false;
long gCounted = 0;
}  // namespace

void allocationCountingOn(bool on) { tCounting = on; }

#ifdef PENDULUM_NO_ALLOC_HOOK
long allocationsCounted() { return -1; }
#else
long allocationsCounted() { return __atomic_load_n(&gCounted, __ATOMIC_RELAXED); }
#endif

inline void count() {
    if (tCounting) __atomic_add_fetch(&gCounted, 1, __ATOMIC_RELAXED);
}

}  // namespace plugintest

#ifndef PENDULUM_NO_ALLOC_HOOK
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    plugintest::count();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    plugintest::count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    plugintest::count();
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (p) plugintest::count();
    __libc_free(p);
}
void* aligned_alloc(size_t alignment, size_t size) {
    plugintest::count();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    plugintest::count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    plugintest::count();
    void* p = __libc_memalign(alignment, size);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif
