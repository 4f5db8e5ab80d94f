#include "background_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace linux_kernel {

int BackgroundNice() {
    constexpr int kDefault = 10;
    const char* text = std::getenv("VESK_BACKGROUND_NICE");
    if (text == nullptr || *text == '\0') {
        return kDefault;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 19) {
        return kDefault;
    }
    return static_cast<int>(value);
}

void EnterBackground() {
    const int nice = BackgroundNice();
    if (nice == 0) {
        return;
    }
    // SCHED_BATCH tells the scheduler the thread is not interactive: it does not preempt the
    // workload on wake-up. Both calls act on the calling thread alone (tid, not the process).
    const sched_param param{};
    (void)sched_setscheduler(0, SCHED_BATCH, &param);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

}  // namespace linux_kernel
