#include "cli/InterruptWatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler may only write to a pipe; the event loop reads it.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int)
{
    const char byte = 'i';
    [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
}

} // namespace

InterruptWatch::InterruptWatch(QObject *parent) : QObject(parent)
{
    if (interruptPipe[0] >= 0 || ::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler serves once: the next SIGINT takes the default way and ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(SIGINT, &action, &m_previous) != 0) {
        ::close(interruptPipe[0]);
        ::close(interruptPipe[1]);
        interruptPipe[0] = interruptPipe[1] = -1;
        return;
    }
    m_active = true;
    m_notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatch::onReadable);
}

InterruptWatch::~InterruptWatch()
{
    if (!m_active)
        return;
    ::sigaction(SIGINT, &m_previous, nullptr);
    delete m_notifier;
    ::close(interruptPipe[0]);
    ::close(interruptPipe[1]);
    interruptPipe[0] = interruptPipe[1] = -1;
}

void InterruptWatch::onReadable()
{
    char bytes[16];
    bool any = false;
    while (::read(interruptPipe[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit signalInterrupted();
}
