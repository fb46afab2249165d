#include "settings/CheckUpdatesThread.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

// The wait is cut into slices so that the thread notices an interruption (the window closing)
// and drains the output pipe while the tool runs.
constexpr int waitSliceMs = 50;

void appendBounded(QByteArray &data, const QByteArray &more)
{
    const qsizetype room = maintenanceToolOutputLimit - data.size();
    if (room > 0)
        data.append(more.left(room));
}

} // namespace

CheckUpdatesThread::CheckUpdatesThread(QObject *parent) : QThread(parent)
{
}

CheckUpdatesThread::~CheckUpdatesThread()
{
    requestInterruption();
    wait();
}

void CheckUpdatesThread::run()
{
    QProcess process;
    // Only the standard output is read; what the tool says on its error output is not kept.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadWrite);

    const QDeadlineTimer deadline(qMax(0, m_timeoutMs));
    if (!process.waitForStarted(int(qMax<qint64>(0, deadline.remainingTime())))) {
        emit signalResultReady(int(process.error()), QByteArray());
        return;
    }

    QByteArray data;
    bool timedOut = false;
    while (process.state() != QProcess::NotRunning) {
        if (isInterruptionRequested())
            return; // the process object stops the tool as it goes
        if (deadline.hasExpired()) {
            timedOut = true;
            break;
        }
        const int slice = int(qMin<qint64>(waitSliceMs, deadline.remainingTime()));
        // A closed output channel makes the read wait return at once: then wait for the end.
        if (!process.waitForReadyRead(slice) && process.state() != QProcess::NotRunning)
            process.waitForFinished(slice);
        appendBounded(data, process.readAllStandardOutput());
    }
    appendBounded(data, process.readAllStandardOutput());

    // The slices' own time-outs leave QProcess::Timedout behind; the outcome is decided here.
    int error = int(QProcess::UnknownError);
    if (timedOut) {
        process.kill();
        process.waitForFinished(1000);
        error = int(QProcess::Timedout);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        error = int(QProcess::Crashed);
    } else if (process.error() == QProcess::ReadError || process.error() == QProcess::WriteError) {
        error = int(process.error());
    }
    emit signalResultReady(error, data);
}
