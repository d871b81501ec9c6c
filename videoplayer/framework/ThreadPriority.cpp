#include "framework/ThreadPriority.h"

#include <cerrno>
#include <cstdlib>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

int PictureNice() {
    const char* text = std::getenv("VIDEOPLAYER_PICTURE_NICE");
    if (!text || !*text) return kPictureThreadNice;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 19) return kPictureThreadNice;
    return static_cast<int>(value);
}

}  // namespace

bool LowerPictureThreadPriority() {
    const int nice = PictureNice();
    if (nice == 0) return true;
#if defined(__linux__)
    // Niceness is per thread on Linux: PRIO_PROCESS with a thread id sets
    // that thread's alone, relative to what the process runs at.
    // A thread started by a picture thread (the alpha decoder, libvpx's
    // workers) has its scheduling already and is not lowered a second time.
    if (sched_getscheduler(0) == SCHED_BATCH) return true;
    const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return false;
    const int target = current + nice > 19 ? 19 : current + nice;
    // Batch scheduling: a picture thread woken by the tick (a picture taken
    // from its queue) or by the sound's threads waits for the processor's
    // next turn instead of taking it from the thread that woke it. Every
    // thread may ask this for itself; the niceness still sets its share.
    sched_param param{};
    const bool batch = sched_setscheduler(0, SCHED_BATCH, &param) == 0;
    return setpriority(PRIO_PROCESS, thread, target) == 0 && batch;
#else
    return false;
#endif
}
