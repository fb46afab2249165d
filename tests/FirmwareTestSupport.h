#pragma once

// Helpers of the firmware tests: short timings, per-process loopback addresses, images, a
// simulated instrument with services, and a recorder of what a worker reports.

#include "firmware/FirmwareTimings.h"
#include "firmware/firmwareUpgrade.h"
#include "simulator/SimulatorThread.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QtTest/QTest>

#include <unistd.h>

// Every pause and wait short; the bounds keep their kind.
inline FirmwareTimings testTimings()
{
    FirmwareTimings t;
    t.connectMs = 2000; // loopback connects at once; this only bounds a failure
    t.commandWaitMs = 300;
    t.commandTotalMs = 900;
    t.chunkWrittenMs = 500;
    t.installWaitMs = 300;
    t.connectPauseMs = 1;
    t.erasePauseMs = 1;
    t.linePauseMs = 0;
    t.replyWaitMs = 300;
    t.uploadStallMs = 5000;
    t.shutdownWaitMs = 5000;
    return t;
}

// 127.A.B.host with A.B taken from the process id, so that parallel tests never share an address.
inline QHostAddress loopbackAddress(int host)
{
    const int pid = int(::getpid());
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

// `size` bytes that differ from chunk to chunk, so that a lost or repeated chunk shows.
inline QByteArray imageBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 0x2545F491u;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One S-record line with its count and checksum: type '0' to '9', the address in as many digits
// as the type has, the data bytes.
inline QByteArray srecord(char type, quint32 address, const QByteArray &data, const char *lineEnd = "\r\n")
{
    const int addressBytes = type == '2' || type == '8' ? 3 : type == '3' || type == '7' ? 4 : 2;
    QByteArray body;
    body.append(char(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.append(char((address >> (8 * i)) & 0xff));
    body.append(data);
    quint8 sum = 0;
    for (const char c : body)
        sum += quint8(c);
    body.append(char(~sum));
    return QByteArray("S") + type + body.toHex().toUpper() + lineEnd;
}

// An image of `records` S2 data records of 16 bytes from `start` on, between an S0 header and an
// S8 end record.
inline QByteArray flashImage(int records, quint32 start = 0)
{
    QByteArray image = srecord('0', 0, QByteArray("HDR"));
    for (int i = 0; i < records; ++i)
        image += srecord('2', start + quint32(i) * 16, QByteArray(16, char(i)));
    image += srecord('8', 0, QByteArray());
    return image;
}

inline QList<QByteArray> imageLines(const QByteArray &image)
{
    QList<QByteArray> lines;
    for (QByteArray line : image.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// Services from a JSON object of the simulator's keys (see tools/simulator/ServiceConfig.h).
inline sim::ServiceConfig services(const QJsonObject &keys = {})
{
    std::optional<sim::ServiceConfig> parsed;
    QString error;
    if (!sim::servicesFromJson(keys.isEmpty() ? QJsonValue(true) : QJsonValue(keys), parsed, QStringLiteral("test"),
                               &error))
        qWarning("services: %s", qPrintable(error));
    return parsed.value_or(sim::ServiceConfig());
}

inline sim::InstrumentConfig serviceInstrument(const QHostAddress &ip, const QString &code,
                                               const sim::ServiceConfig &s = services())
{
    sim::InstrumentConfig instrument;
    instrument.ip = ip;
    instrument.mac = QStringLiteral("02:51:00:00:00:%1").arg(ip.toIPv4Address() & 0xff, 2, 16, QLatin1Char('0'));
    instrument.code = code;
    instrument.moduleId = QStringLiteral("M-") + code;
    instrument.firmware = QStringLiteral("1.2.3.4");
    instrument.services = s;
    return instrument;
}

inline sim::SimulatorConfig serviceConfig(const QList<sim::InstrumentConfig> &instruments)
{
    sim::SimulatorConfig config;
    config.ports = {0, 0, 0, 0, 0, 0};
    config.listenWildcard = false;
    config.instruments = instruments;
    return config;
}

inline FirmwarePorts portsOf(const sim::SimulatorThread &simulator)
{
    const sim::Ports ports = simulator.ports();
    return {ports.command, ports.upload, ports.setup, ports.pinControl};
}

// Starts a simulator in a test function; fails the test with the simulator's reason.
#define DM_START_SIMULATOR(simulator)                                                                                  \
    do {                                                                                                               \
        QString startError;                                                                                            \
        QVERIFY2((simulator).start(&startError), qPrintable(startError));                                              \
    } while (false)

// What a worker reported, in order.
struct WorkerReport {
    QStringList log;
    QList<int> progress;
    QStringList events; // "log", "progress", "error", "completed", "remove:<i>" in the order received
    QList<int> removed;
    int errors = 0;
    int completions = 0;

    int terminals() const { return errors + completions; }
    // The progress values between the log lines `from` and `to` (the first of each).
    QList<int> progressBetween(const QString &from, const QString &to) const
    {
        QList<int> values;
        int logIndex = 0;
        int progressIndex = 0;
        bool inside = false;
        for (const QString &event : events) {
            if (event == QLatin1String("log")) {
                const QString &line = log.at(logIndex++);
                if (!inside && line == from)
                    inside = true;
                else if (inside && line == to)
                    return values;
            } else if (event == QLatin1String("progress")) {
                const int value = progress.at(progressIndex++);
                if (inside)
                    values.append(value);
            }
        }
        return values;
    }
};

// Runs `worker` to its end and returns what it reported; fails the calling test on a time-out.
inline WorkerReport runWorker(firmwareUpgrade &worker, int timeoutMs = 30000)
{
    WorkerReport report;
    QObject context;
    QObject::connect(&worker, &firmwareUpgrade::signalPrintMessage, &context, [&](const QString &message) {
        report.log.append(message);
        report.events.append(QStringLiteral("log"));
    });
    QObject::connect(&worker, &firmwareUpgrade::signalProgressBarUpdate, &context, [&](int value) {
        report.progress.append(value);
        report.events.append(QStringLiteral("progress"));
    });
    QObject::connect(&worker, &firmwareUpgrade::signalErrorDetected, &context, [&] {
        ++report.errors;
        report.events.append(QStringLiteral("error"));
    });
    QObject::connect(&worker, &firmwareUpgrade::signalProcedureCompleted, &context, [&] {
        ++report.completions;
        report.events.append(QStringLiteral("completed"));
    });
    QObject::connect(&worker, &firmwareUpgrade::signalRemoveSelectedDevice, &context, [&](int index) {
        report.removed.append(index);
        report.events.append(QStringLiteral("remove:%1").arg(index));
    });
    worker.start();
    if (!worker.wait(timeoutMs)) {
        worker.requestInterruption();
        worker.wait();
        qWarning("the worker did not end within %d ms", timeoutMs);
    }
    (void)worker.hasEnded();
    // The worker's signals were queued to this thread before it ended.
    QCoreApplication::sendPostedEvents();
    return report;
}
