#include "firmware/Pause.h"

#include <QCoreApplication>
#include <QThread>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// A thread's sleeps end up to its timer slack late (50 us by default), and thousands of 1 ms
// pauses between flash lines would add that much each: the least slack the kernel allows keeps
// the pauses what they say.
constexpr unsigned long pauseSlackNs = 1;
#endif

} // namespace

void firmwarePause(int ms)
{
    if (ms <= 0)
        return;
#ifdef Q_OS_LINUX
    thread_local const bool slackSet = ::prctl(PR_SET_TIMERSLACK, pauseSlackNs, 0, 0, 0) == 0;
    Q_UNUSED(slackSet);
#endif
    QThread::msleep(static_cast<unsigned long>(ms));
}

void firmwareWait(int rounds, int eventsMs, int sleepMs)
{
    for (int round = 0; round < rounds; ++round) {
        if (eventsMs > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, eventsMs);
        firmwarePause(sleepMs);
    }
}
