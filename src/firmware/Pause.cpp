#include "firmware/Pause.h"

#include <QThread>

void firmwarePause(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}
