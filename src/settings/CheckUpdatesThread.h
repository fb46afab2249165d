#pragma once

// Runs the maintenance tool that is installed beside the application once, on its own thread, and
// hands back the process error code (QProcess::ProcessError; 5, "unknown error", means that none
// occurred) and everything the tool printed on its standard output. The tool gets a bounded time;
// one that runs longer is stopped and reported as timed out. Its output is only ever data.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

// How long the tool may run before it is stopped.
inline constexpr int maintenanceToolTimeoutMs = 30000;

// Output kept from the tool; anything beyond is read and dropped. Its answer is a short XML text.
inline constexpr qsizetype maintenanceToolOutputLimit = 16 * 1024 * 1024;

class CheckUpdatesThread : public QThread
{
    Q_OBJECT

public:
    explicit CheckUpdatesThread(QObject *parent = nullptr);
    // Stops a tool that is still running and waits for the thread.
    ~CheckUpdatesThread() override;

    // Set before `start`.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    QString program;
    QStringList arguments;

signals:
    void signalResultReady(int error, QByteArray data);

protected:
    void run() override;

private:
    int m_timeoutMs = maintenanceToolTimeoutMs;
};
