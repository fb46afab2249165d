#include "firmware/Pause.h"

#include <QCoreApplication>
#include <QThread>

void firmwarePause(int ms)
{
    if (ms > 0)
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
