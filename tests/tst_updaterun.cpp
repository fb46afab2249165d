// One update run against simulated instruments on loopback: the worker's reports passed on, its
// two terminal signals and the watchdog turned into one result, a worker that will not stop given
// up on without destroying its thread, and several runs at once.

#include "FirmwareTestSupport.h"
#include "firmware/UpdateRun.h"
#include "firmware/firmwareUpgrade.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

Device_t deviceAt(const QString &code, const QHostAddress &ip)
{
    Device_t device;
    device.code = code;
    device.ip = ip.toString();
    return device;
}

// What a run reported, in order.
struct RunReport {
    QStringList log;
    QList<int> progress;
    QList<int> removed;
    int timeouts = 0;
    QList<UpdateRun::Result> results;

    explicit RunReport(UpdateRun &run)
    {
        QObject::connect(&run, &UpdateRun::signalPrintMessage, &run, [this](const QString &m) { log.append(m); });
        QObject::connect(&run, &UpdateRun::signalProgressBarUpdate, &run, [this](int v) { progress.append(v); });
        QObject::connect(&run, &UpdateRun::signalRemoveSelectedDevice, &run, [this](int i) { removed.append(i); });
        QObject::connect(&run, &UpdateRun::signalUpdateTimeoutPassed, &run, [this] { ++timeouts; });
        QObject::connect(&run, &UpdateRun::signalRunEnded, &run,
                         [this](UpdateRun::Result result) { results.append(result); });
    }
};

constexpr qint64 imageSize = 40000;

// The simulator's services with `keys`; the upload is complete when the whole image has come.
sim::ServiceConfig servicesWith(QJsonObject keys = {})
{
    keys.insert(u"expectBytes"_s, imageSize);
    return services(keys);
}

std::unique_ptr<UpdateRun> makeRun(const UpdateTask &task, const sim::SimulatorThread &simulator, int timeoutMs)
{
    auto run = std::make_unique<UpdateRun>(task);
    run->setTimings(testTimings());
    run->setPorts(portsOf(simulator));
    run->setUpdateTimeout(timeoutMs);
    return run;
}

} // namespace

class tst_UpdateRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void results_data();
    void results();
    void givesUpOnAWorkerThatDoesNotStop();
    void stopEndsTheRun();
    void destroyedWhileRunning();
    void severalAtOnce();

private:
    QTemporaryDir m_dir;
    QString m_updt;
    QString m_flash;
};

void tst_UpdateRun::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_updt = m_dir.filePath(u"fw.updt"_s);
    m_flash = m_dir.filePath(u"fw.flash"_s);
    QVERIFY(writeFile(m_updt, imageBytes(imageSize)));
    QVERIFY(writeFile(m_flash, flashImage(200)));
}

void tst_UpdateRun::results_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<bool>("byAddress");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<UpdateRun::Result>("result");
    QTest::addColumn<int>("timeouts");
    using R = UpdateRun::Result;
    QTest::addRow("power supply takes the image") << u"1100"_s << QJsonObject {} << false << 60000 << R::Succeeded << 0;
    QTest::addRow("address takes the image") << u"1100"_s << QJsonObject {} << true << 60000 << R::Succeeded << 0;
    QTest::addRow("install refused") << u"1100"_s << QJsonObject {{u"install"_s, u"nak"_s}} << false << 60000
                                     << R::Failed << 0;
    QTest::addRow("module on, refused before the upload")
        << u"1100"_s << QJsonObject {{u"status"_s, u"00000001"_s}} << false << 60000 << R::Failed << 0;
    QTest::addRow("silent install, stopped by the timeout")
        << u"1100"_s << QJsonObject {{u"install"_s, u"silent"_s}} << false << 500 << R::TimedOut << 1;
    // The beamline flash does not watch the timeout: it outlasts it and ends as it ends.
    QTest::addRow("beamline outlasts the timeout") << u"2100"_s << QJsonObject {} << false << 1 << R::Succeeded << 0;
}

void tst_UpdateRun::results()
{
    QFETCH(QString, code);
    QFETCH(QJsonObject, keys);
    QFETCH(bool, byAddress);
    QFETCH(int, timeoutMs);
    QFETCH(UpdateRun::Result, result);
    QFETCH(int, timeouts);

    const QHostAddress ip = loopbackAddress(10);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, code, servicesWith(keys))}));
    DM_START_SIMULATOR(simulator);
    const QString path = code == u"2100"_s ? m_flash : m_updt;
    const UpdateTask task
        = byAddress ? UpdateTask::forAddress(path, ip.toString()) : UpdateTask::forDevice(path, deviceAt(code, ip));
    QCOMPARE(watchesUpdateTimeout(task), code != u"2100"_s);
    const auto run = makeRun(task, simulator, timeoutMs);
    RunReport report(*run);
    QVERIFY(!run->isRunning());
    run->start();
    QVERIFY(run->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!report.results.isEmpty(), 30000);

    QCOMPARE(report.results, QList<UpdateRun::Result> {result});
    QCOMPARE(run->result(), result);
    QVERIFY(!run->isRunning());
    QCOMPARE(report.timeouts, timeouts);
    QVERIFY2(report.log.contains(u"Device IP: "_s + ip.toString()), qPrintable(report.log.join(u'\n')));
    QCOMPARE(report.removed, byAddress ? QList<int> {} : QList<int> {0});
    QCOMPARE(report.progress.contains(100), result == UpdateRun::Result::Succeeded);
    if (result == UpdateRun::Result::TimedOut)
        QVERIFY(report.log.contains(u"CRITICAL: update error: Timeout Error!"_s));
    // The result comes once the thread has ended; the worker stays with the run.
    QVERIFY(run->worker() && run->worker()->isFinished());
    QCOMPARE(run->worker()->parent(), run.get());
}

// A power supply that never answers the version probe, a wait that does not look at the timeout:
// the run gives up at the timeout and its grace, and the worker ends later on its own.
void tst_UpdateRun::givesUpOnAWorkerThatDoesNotStop()
{
    const QHostAddress ip = loopbackAddress(20);
    sim::SimulatorThread simulator(
        serviceConfig({serviceInstrument(ip, u"1100"_s, servicesWith({{u"silentAfter"_s, 0}}))}));
    DM_START_SIMULATOR(simulator);
    const auto run = makeRun(UpdateTask::forDevice(m_updt, deviceAt(u"1100"_s, ip)), simulator, 1);
    run->setStopGrace(1);
    RunReport report(*run);
    run->start();
    const QPointer<firmwareUpgrade> worker = run->worker();
    QTRY_VERIFY_WITH_TIMEOUT(!report.results.isEmpty(), eventWaitMs);
    QCOMPARE(report.results, QList<UpdateRun::Result> {UpdateRun::Result::Abandoned});
    QCOMPARE(report.timeouts, 1);
    QVERIFY(!run->worker());
    // Not destroyed while it runs: it is no longer the run's and goes once it has ended.
    QVERIFY(worker);
    QVERIFY(worker->parent() == nullptr);
    const qsizetype lines = report.log.size();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), eventWaitMs);
    // What it said after it was given up went nowhere.
    QCOMPARE(report.log.size(), lines);
    QCOMPARE(report.results.size(), 1);
}

void tst_UpdateRun::stopEndsTheRun()
{
    const QHostAddress ip = loopbackAddress(30);
    sim::SimulatorThread simulator(
        serviceConfig({serviceInstrument(ip, u"1100"_s, servicesWith({{u"install"_s, u"silent"_s}}))}));
    DM_START_SIMULATOR(simulator);
    const auto run = makeRun(UpdateTask::forDevice(m_updt, deviceAt(u"1100"_s, ip)), simulator, 600000);
    RunReport report(*run);
    run->stop(); // before the start: nothing to stop
    run->start();
    QTRY_VERIFY_WITH_TIMEOUT(report.log.join(u'\n').contains(u"Install new firmware:"_s), 20000);
    run->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!report.results.isEmpty(), eventWaitMs);
    // Stopped, not timed out: the timeout never passed.
    QCOMPARE(report.results, QList<UpdateRun::Result> {UpdateRun::Result::Failed});
    QCOMPARE(report.timeouts, 0);
}

// A run destroyed while its worker waits on a silent device: no report, no destroyed running
// thread, and the worker gone once it has stopped.
void tst_UpdateRun::destroyedWhileRunning()
{
    const QHostAddress ip = loopbackAddress(40);
    sim::SimulatorThread simulator(
        serviceConfig({serviceInstrument(ip, u"1100"_s, servicesWith({{u"install"_s, u"silent"_s}}))}));
    DM_START_SIMULATOR(simulator);
    auto run = makeRun(UpdateTask::forDevice(m_updt, deviceAt(u"1100"_s, ip)), simulator, 600000);
    QSignalSpy ended(run.get(), &UpdateRun::signalRunEnded);
    bool installing = false;
    connect(run.get(), &UpdateRun::signalPrintMessage, run.get(), [&installing](const QString &line) {
        installing = installing || line.contains(u"Install new firmware:"_s);
    });
    run->start();
    const QPointer<firmwareUpgrade> worker = run->worker();
    QTRY_VERIFY_WITH_TIMEOUT(installing, 20000);
    run.reset();
    // The install loop looks at the interruption request after each wait, well inside the
    // shutdown wait: the worker ended and went with the run.
    QVERIFY(worker.isNull());
    QCOMPARE(ended.size(), 0);
}

// Runs share nothing: three at once, each with its own device, reports and result.
void tst_UpdateRun::severalAtOnce()
{
    QList<sim::InstrumentConfig> instruments;
    for (int i = 0; i < 3; ++i) {
        QJsonObject keys {{u"installStepMs"_s, 20}};
        if (i == 1)
            keys.insert(u"install"_s, u"nak"_s);
        instruments.append(serviceInstrument(loopbackAddress(50 + i), u"1100"_s, servicesWith(keys)));
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    std::vector<std::unique_ptr<UpdateRun>> runs;
    std::vector<std::unique_ptr<RunReport>> reports;
    for (const sim::InstrumentConfig &instrument : std::as_const(instruments)) {
        runs.push_back(makeRun(UpdateTask::forDevice(m_updt, deviceAt(u"1100"_s, instrument.ip)), simulator, 60000));
        reports.push_back(std::make_unique<RunReport>(*runs.back()));
    }
    for (const auto &run : runs)
        run->start();
    QVERIFY(std::all_of(runs.cbegin(), runs.cend(), [](const auto &run) { return run->isRunning(); }));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(reports.cbegin(), reports.cend(), [](const auto &report) { return !report->results.isEmpty(); }),
        30000);
    using R = UpdateRun::Result;
    const QList<R> expected {R::Succeeded, R::Failed, R::Succeeded};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(reports[i]->results, QList<R> {expected[i]});
        // Each run's log is about its own device only.
        for (int j = 0; j < 3; ++j)
            QCOMPARE(reports[i]->log.contains(u"Device IP: "_s + instruments[j].ip.toString()), i == j);
    }
    QCOMPARE(simulator.instrumentRecord(instruments[0].ip)->uploads, 1);
    QCOMPARE(simulator.instrumentRecord(instruments[2].ip)->uploads, 1);
}

QTEST_GUILESS_MAIN(tst_UpdateRun)
#include "tst_updaterun.moc"
