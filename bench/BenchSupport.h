#pragma once

// Helpers of the window benchmarks: "BENCH" lines, minimum and median of runs, and a clock from a
// piece of work started inside an event loop to the frame it caused.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>

inline void report(const QString &line)
{
    std::printf("BENCH %s\n", qPrintable(line));
    std::fflush(stdout);
}

struct Figures {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Figures figures(QList<double> ms)
{
    if (ms.isEmpty())
        return {};
    std::sort(ms.begin(), ms.end());
    return {ms.first(), ms.at(ms.size() / 2), ms.last()};
}

inline QString describe(const Figures &f)
{
    return QStringLiteral("min %1 ms, median %2 ms, max %3 ms")
        .arg(f.min, 0, 'f', 1)
        .arg(f.median, 0, 'f', 1)
        .arg(f.max, 0, 'f', 1);
}

// Counts the paint events of one widget.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    int paints = 0;
    QWidget *widget() const { return m_widget; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            ++paints;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
};

inline bool waitForPaint(PaintWatch &watch, int before, int timeoutMs = 10000)
{
    QElapsedTimer guard;
    guard.start();
    while (watch.paints == before && guard.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return watch.paints > before;
}

struct TimedWork {
    double worked = -1; // ms the work took
    double painted = -1; // ms from its start to the next frame of the watched widget; -1: none
};

// Runs `work` from inside an event loop, as a button press runs in the application (objects it
// deletes later are deleted when it returns), and returns once `watch` has seen a frame after it.
inline TimedWork timedInEventLoop(const std::function<void()> &work, PaintWatch &watch, int timeoutMs = 30000)
{
    QEventLoop loop;
    QElapsedTimer clock;
    TimedWork result;
    int before = 0;
    QTimer::singleShot(0, &loop, [&] {
        before = watch.paints;
        clock.start();
        work();
        result.worked = double(clock.nsecsElapsed()) / 1e6;
        // Frames drawn inside the work (its own event processing) do not count: the table is
        // complete only afterwards.
        before = watch.paints;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (result.worked >= 0 && watch.paints > before) {
            result.painted = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    poll.start(0);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}
