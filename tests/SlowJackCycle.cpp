#include "SlowJackCycle.h"

#include <dlfcn.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nq480::test {
namespace {
std::atomic<bool> slow{false};
}

void SlowJackCycles(bool on) { slow = on; }

}  // namespace nq480::test

// RtMidi's JACK output drains its ring buffer in the process cycle through this libjack call; the
// program's own definition comes first for every library it loads, and hands on to libjack's.
extern "C" size_t jack_ringbuffer_peek(jack_ringbuffer_t* buffer, char* destination, size_t count) {
    using Peek = size_t (*)(jack_ringbuffer_t*, char*, size_t);
    static const auto libjack = reinterpret_cast<Peek>(dlsym(RTLD_NEXT, "jack_ringbuffer_peek"));
    if (nq480::test::slow) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return libjack(buffer, destination, count);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Freed memory reads as garbage, as it does once the allocator reuses it: a cycle that reads a
// freed ring buffer then follows a wild pointer that AddressSanitizer reports, instead of finding
// the buffer's old, empty state.
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=4096:free_fill_byte=190";
}
#endif
#endif
