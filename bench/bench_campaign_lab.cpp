// A firmware campaign of 48 simulated power supplies in the network lab, with the simulator's
// install pauses: one device after another against eight at once (wall time, the longest turn of
// the event loop, peak memory), and a campaign of the command line killed half-way and resumed
// (the devices updated twice, which must be none).

#include "ProcessMemory.h"
#include "firmware/CampaignRunner.h"
#include "support/NetLab.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void report(const QString &line)
{
    std::printf("BENCH %s\n", qPrintable(line));
    // Without the flush, lines sent to a pipe or file would wait in stdio's buffer and could come
    // out late and out of step with other output.
    std::fflush(stdout);
}

constexpr qsizetype imageBytes = 60000; // what the simulated devices take (see the lab file)

QByteArray image()
{
    // Uninitialized is enough because the loop writes every one of the bytes.
    QByteArray bytes(imageBytes, Qt::Uninitialized);
    // The i / 101 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is (9472 + 2) & 0xff = 2.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 37 + i / 101) & 0xff);
    return bytes;
}

// Keeps the order of lab.instruments. Fields not set here stay at the defaults of Device_t.
QList<Device_t> labDevices(const NetLab &lab)
{
    QList<Device_t> devices;
    for (const LabInstrument &instrument : lab.instruments) {
        Device_t device;
        device.code = instrument.code;
        device.mac = instrument.mac;
        device.ip = instrument.ip.toString();
        device.moduleId = instrument.moduleId;
        devices.append(device);
    }
    return devices;
}

// Per device address: the images it received whole, from the simulators' logs.
QHash<QString, int> uploadsByAddress(const NetLab &lab)
{
    // Group 1 is the address without its port, so uploads to one device add up under a single key.
    // Log lines without "received N bytes" do not match and are not counted.
    static const QRegularExpression received(u"upload ([0-9.]+):\\d+ <- .*: received \\d+ bytes"_s);
    QHash<QString, int> uploads;
    for (const QString &line : lab.simulatorLog()) {
        const QRegularExpressionMatch match = received.match(line);
        if (match.hasMatch())
            ++uploads[match.captured(1)];
    }
    return uploads;
}

struct CampaignFigures {
    double seconds = 0;
    double longestGapMs = 0;
    qint64 peakAddedKiB = 0;
    int updated = 0;
};

// Runs one whole campaign in a local event loop on the calling thread and returns after
// signalCampaignEnded. Each call builds its own runner with every device Pending, so a second call
// over the same lab does not continue the first.
CampaignFigures runCampaign(const NetLab &lab, const QString &path, int parallel)
{
    const QList<Device_t> devices = labDevices(lab);
    QList<UpdateTask> tasks;
    for (const Device_t &device : devices)
        tasks.append(UpdateTask::forDevice(path, device));
    CampaignRunner runner(devices, tasks, QList<CampaignDeviceState>(devices.size(), CampaignDeviceState::Pending),
                          {parallel, noFailureLimit});
    runner.setRunSetup([&lab](UpdateRun &run) { run.setPorts({lab.ports.command, lab.ports.upload}); });

    // The event loop's turns, seen as the gaps between the ticks of a 1 ms timer.
    QElapsedTimer sinceTick;
    double longestGap = 0;
    QTimer ticks;
    ticks.setInterval(1);
    // A turn that blocks the loop for 40 ms delays the next tick, so the gap reads about 40 ms.
    // The timer's own interval is part of each gap, so an idle loop still shows about 1 ms.
    QObject::connect(&ticks, &QTimer::timeout, &runner, [&] {
        longestGap = qMax(longestGap, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });

    QEventLoop loop;
    QObject::connect(&runner, &CampaignRunner::signalCampaignEnded, &loop, &QEventLoop::quit);
    const qint64 before = statusKiB("VmRSS:");
    // VmHWM otherwise keeps the highest value since the process began, and the second campaign
    // would report the peak of the first.
    resetPeakMemory();
    QElapsedTimer clock;
    clock.start();
    // Has to run before the first tick, whose handler reads the elapsed time.
    sinceTick.start();
    ticks.start();
    runner.start();
    loop.exec();
    CampaignFigures figures;
    figures.seconds = clock.nsecsElapsed() / 1e9;
    figures.longestGapMs = longestGap;
    // Peak since the reset less the resident size at the start: 60,000 KiB before and a peak of
    // 61,500 KiB give 1,500.
    figures.peakAddedKiB = statusKiB("VmHWM:") - before;
    for (const CampaignDeviceState state : runner.plan().states())
        figures.updated += state == CampaignDeviceState::Updated ? 1 : 0;
    return figures;
}

} // namespace

class bench_CampaignLab : public QObject
{
    Q_OBJECT

private slots:
    void oneAfterAnotherAgainstEightAtOnce();
    void resumedAfterKill();
};

void bench_CampaignLab::oneAfterAnotherAgainstEightAtOnce()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"psu.updt"_s);
    {
        // The inner block closes the file, which writes out QFile's buffer, before a campaign
        // reads it by its path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image()) == imageBytes);
    }
    const qsizetype devices = lab.instruments.size();
    const auto reportCampaign = [devices](const QString &how, const CampaignFigures &figures) {
        report(u"campaign of %1 supplies, %2: %3 s, longest event-loop gap %4 ms, peak memory added %5 KiB, "
               u"%6 updated"_s.arg(devices)
                   .arg(how)
                   .arg(figures.seconds, 0, 'f', 2)
                   .arg(figures.longestGapMs, 0, 'f', 1)
                   .arg(figures.peakAddedKiB)
                   .arg(figures.updated));
    };
    const CampaignFigures serial = runCampaign(lab, path, 1);
    reportCampaign(u"one at a time"_s, serial);
    const CampaignFigures eight = runCampaign(lab, path, 8);
    reportCampaign(u"eight at once"_s, eight);
    // With 80 s for one at a time and 10.5 s for eight at once the ratio is 0.131, within the goal
    // of 0.1375. The ratio is only reported; the test fails on the updated counts below, which are
    // checked after the figures are printed.
    const double ratio = eight.seconds / serial.seconds;
    report(u"wall time ratio eight at once / one at a time: %1 (goal: within 10 % of 1/8, at most %2)"_s
               .arg(ratio, 0, 'f', 3)
               .arg(0.125 * 1.1, 0, 'f', 4));
    QCOMPARE(serial.updated, int(devices));
    QCOMPARE(eight.updated, int(devices));
}

void bench_CampaignLab::resumedAfterKill()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir home;
    const QString path = home.filePath(u"psu.updt"_s);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image()) == imageBytes);
    }
    // The baseline for the counts at the end, so that uploads already in the log are not charged
    // to this test.
    const QHash<QString, int> before = uploadsByAddress(lab);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The command line keeps its files under the temporary home, away from the user's own. The
    // resume must get the same environment, because it is given neither the image nor the
    // addresses and depends on what the first run stored.
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u".config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u".local/share"_s));
    process.setProcessEnvironment(environment);
    QStringList arguments {u"update"_s, u"--file"_s, path, u"--parallel"_s, u"8"_s};
    for (const LabInstrument &instrument : lab.instruments)
        arguments.append(instrument.mac);
    const qsizetype devices = lab.instruments.size();
    process.start(QStringLiteral(DM_CLI_PROGRAM), arguments);
    QVERIFY(process.waitForStarted(10000));
    QByteArray out;
    QDeadlineTimer deadline(600000);
    // For 48 devices the loop ends at 24 updated lines or somewhat more, since several can arrive
    // in one read. It also ends when the process exits or ten minutes pass. Counting over all the
    // output so far finds a line that was split between two reads.
    while (out.count(": updated\n") < devices / 2 && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
    }
    // On Linux this is SIGKILL, so the process gets no chance to save or tidy up; the resume has
    // only what was stored before this moment.
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    const int updatedBeforeKill = int(out.count(": updated\n"));

    QProcess resume;
    resume.setProcessEnvironment(environment);
    resume.start(QStringLiteral(DM_CLI_PROGRAM), {u"update"_s, u"--resume"_s, u"--parallel"_s, u"8"_s});
    QVERIFY(resume.waitForStarted(10000));
    QVERIFY(resume.waitForFinished(600000));
    const QString resumed = QString::fromUtf8(resume.readAllStandardOutput());
    const int interrupted = int(resumed.count(u": interrupted: check it\n"_s));
    const int updatedByResume = int(resumed.count(u": updated\n"_s));

    const QHash<QString, int> after = uploadsByAddress(lab);
    int twice = 0;
    int never = 0;
    for (const LabInstrument &instrument : lab.instruments) {
        // An address missing from a hash counts as 0. With 1 upload before and 2 after the device
        // was sent one image; with 3 after it was sent two and counts as updated twice.
        const int count = after.value(instrument.ip.toString()) - before.value(instrument.ip.toString());
        twice += count > 1 ? 1 : 0;
        // Only reported, not checked, as a device interrupted by the kill may not have received a
        // whole image.
        never += count == 0 ? 1 : 0;
    }
    report(u"campaign of %1 supplies killed after %2 were updated: the resume updated %3, left %4 interrupted; "
           u"devices updated twice: %5 (goal 0), devices never sent an image: %6"_s.arg(devices)
               .arg(updatedBeforeKill)
               .arg(updatedByResume)
               .arg(interrupted)
               .arg(twice)
               .arg(never));
    QCOMPARE(twice, 0);
    // Each device must end in exactly one group, for example 24 updated before the kill, 16 by the
    // resume and 8 interrupted, 48 in all.
    QCOMPARE(updatedBeforeKill + updatedByResume + interrupted, int(devices));
}

// Gives the test a QCoreApplication, enough for timers, sockets and processes, so no display is
// needed.
QTEST_GUILESS_MAIN(bench_CampaignLab)
#include "bench_campaign_lab.moc"
