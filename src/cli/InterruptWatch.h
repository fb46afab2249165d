#pragma once

// Ctrl+C during a firmware campaign of the command line. While a watch lives, the first SIGINT
// is not the end of the program but a request: `signalInterrupted` reaches the event loop, and
// the campaign starts no further device while the devices being updated finish (a device is
// never left in the middle of writing its flash). A second SIGINT ends the program as SIGINT
// does. The previous handling comes back when the watch ends. One watch at a time; POSIX only.

#include <QObject>

#include <signal.h>

class QSocketNotifier;

class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

    bool isActive() const { return m_active; }

signals:
    void signalInterrupted();

private:
    void onReadable();

    bool m_active = false;
    struct sigaction m_previous {
    };
    QSocketNotifier *m_notifier = nullptr;
};
