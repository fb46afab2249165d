// The firmware worker against simulated instruments on loopback: the choice of procedure, the
// version probe, the power-supply upload with its checks and install report, and the beamline
// flash update, with the faults a device can show. Every run must end with exactly one terminal
// signal.

#include "FirmwareTestSupport.h"
#include "firmware/firmwareUpgrade.h"
#include "model/Catalogue.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Runs the firmware worker and judges the outcome from two sides: the WorkerReport, with the
// signals in order of arrival, and the simulator's InstrumentRecord, with what the device
// received. Where a test uses a simulator, it starts it before portsOf() is asked for the ports,
// and the worker gets its timings and ports before runWorker() is called. runOne() bundles the
// worker's part of this for a single device. The shared images are written once by initTestCase(),
// and the test functions use loopback addresses that do not overlap.
Device_t deviceAt(const QString &code, const QHostAddress &ip)
{
    Device_t device;
    device.code = code;
    device.ip = ip.toString();
    return device;
}

// True when `lines` holds `wanted` in this order (with anything between).
bool inOrder(const QStringList &lines, const QStringList &wanted)
{
    // The next search begins here. After a hit it moves one past it, so a line wanted twice must
    // occur twice: with lines A, B, A and wanted A, A the hits are 0 and 2, whereas wanted B, B
    // fails. Elements must be equal as a whole, and an empty wanted list gives true.
    qsizetype at = 0;
    for (const QString &line : wanted) {
        at = lines.indexOf(line, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class tst_FirmwareWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void dispatch_data();
    void dispatch();
    void onlyTheFirstSelectedDevice();
    void probeReplies_data();
    void probeReplies();
    void manualAddress();
    void nothingToUpdate();
    void nameIsNeverLookedUp();

    void powerSupply_data();
    void powerSupply();
    void uploadSizes_data();
    void uploadSizes();
    void unreadableFile();
    void deviceGoneDuringUpload();
    void watchdog_data();
    void watchdog();

    void beamline_data();
    void beamline();
    void beamlineRefusals_data();
    void beamlineRefusals();
    void beamlineSendsWhatItChecked();
    void beamlineStops_data();
    void beamlineStops();

private:
    // Runs one worker for one selected device (or a manual address when `device` has no code).
    WorkerReport runOne(const sim::SimulatorThread &simulator, const Device_t &device, const QString &path,
                        const QString &manualIp = QString(), const FirmwareTimings &timings = testTimings());

    // Removes the directory and its files when the test object goes, so the paths below are valid
    // only as long as it lives. Some tests write images of their own here, and the rows of one
    // function overwrite the same name.
    QTemporaryDir m_dir;
    QString m_updt;
    QByteArray m_updtBytes;
    QString m_flash;
    QByteArray m_flashBytes;
};

// QtTest calls this once before the other slots, and a failed check here keeps them from running,
// so the later tests may rely on both images.
void tst_FirmwareWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Rows that use this image give the simulator the same 100000 as expectBytes, so the numbers
    // must change together. In chunks of 16 KiB it makes 6 * 16384 = 98304 bytes and a seventh
    // chunk of 1696.
    m_updtBytes = imageBytes(100000);
    m_updt = m_dir.filePath(u"image.updt"_s);
    QVERIFY(writeFile(m_updt, m_updtBytes));
    // The addresses lie in sector 1, 0x10000 / 64 KiB; dispatch_data() expects EPCSER:1 for that
    // reason.
    m_flashBytes = flashImage(40, 0x10000);
    m_flash = m_dir.filePath(u"image.flash"_s);
    QVERIFY(writeFile(m_flash, m_flashBytes));
}

WorkerReport tst_FirmwareWorker::runOne(const sim::SimulatorThread &simulator, const Device_t &device,
                                        const QString &path, const QString &manualIp, const FirmwareTimings &timings)
{
    // A device without a code means no device at all: the worker then gets a count of 0 and two
    // empty lists, and manualIp is all it has to go by.
    const QList<Device_t> devices = device.code.isEmpty() ? QList<Device_t>() : QList<Device_t> {device};
    firmwareUpgrade worker(nullptr, path, int(devices.size()), QList<bool>(devices.size(), true), devices, manualIp);
    // Timings and ports are set while the worker is still idle; without these ports it would not
    // find the simulator.
    worker.setTimings(timings);
    worker.setPorts(portsOf(simulator));
    return runWorker(worker);
}

// ---- Choice of procedure ------------------------------------------------------------------------

void tst_FirmwareWorker::dispatch_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("commands"); // what the command port received
    QTest::addColumn<int>("uploads");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("line"); // a line the log must hold

    // VER is the probe, EPCSER:1 erases the one sector of m_flash, EPCSWR begins the writing and E
    // ends it. The image lines are not among the commands; the instrument keeps them in
    // writtenLines.
    const QStringList flash {u"VER"_s, u"EPCSER:1"_s, u"EPCSWR"_s, u"E"_s};
    QTest::addRow("1100 probed with VER, power supply")
        << u"1100"_s << QStringList {u"VER"_s, u"MST"_s, u"MREBOOT"_s} << 1 << true << u"Firmware Updated!"_s;
    // MRP reads the DC-link voltage and MRG:83 its limit, after the status word and before the
    // image may go out. The 1100 and 1F80 rows go without these two.
    QTest::addRow("1400 with the DC-link check")
        << u"1400"_s << QStringList {u"VER"_s, u"MST"_s, u"MRP"_s, u"MRG:83"_s, u"MREBOOT"_s} << 1 << true
        << u"\nFIRMWARE SUCCESSFULLY UPDATED!"_s;
    QTest::addRow("1F80 not probed, no DC-link check")
        << u"1F80"_s << QStringList {u"MST"_s, u"MREBOOT"_s} << 1 << true << u"Firmware Updated!"_s;
    QTest::addRow("1600 takes the flash procedure") << u"1600"_s << flash << 0 << true << u"Remote update succesful!"_s;
    QTest::addRow("2110 beamline") << u"2110"_s << flash << 0 << true << u"Remote update succesful!"_s;
    QTest::addRow("4200 probed with MVER, serial-bridge path")
        << u"4200"_s << QStringList {u"MVER"_s} << 0 << false << u"ERROR: wrong Firmware!"_s;
    QTest::addRow("4100 not probed, serial-bridge path")
        << u"4100"_s << QStringList() << 0 << false << u"ERROR: wrong Firmware!"_s;
    QTest::addRow("3100 refused before any command")
        << u"3100"_s << QStringList() << 0 << false << u"ERROR: Current Transdurers are not supported!"_s;
    QTest::addRow("MicroTCA refused") << u"5100"_s << QStringList() << 0 << false
                                      << u"ERROR: Unrecognized device family!"_s;
    // The look-up tells upper from lower case: 1f80 is refused although 1F80 is known. dispatch()
    // gives the simulated instrument the code in upper case, so the refusal is the worker's own
    // decision.
    QTest::addRow("code the catalogue does not hold")
        << u"1f80"_s << QStringList() << 0 << false << u"ERROR: Unrecognized device family!"_s;
}

void tst_FirmwareWorker::dispatch()
{
    QFETCH(QString, code);
    QFETCH(QStringList, commands);
    QFETCH(int, uploads);
    QFETCH(bool, completed);
    QFETCH(QString, line);

    const QHostAddress ip = loopbackAddress(10);
    sim::SimulatorThread simulator(
        serviceConfig({serviceInstrument(ip, code.toUpper(), services({{u"expectBytes"_s, 100000}}))}));
    DM_START_SIMULATOR(simulator);
    // These codes take the flash procedure and need S-records; the others get the power-supply
    // image, including those that are refused before any of it is sent.
    const bool flash = isBeamline(code) || code == u"1600"_s;
    const WorkerReport report = runOne(simulator, deviceAt(code, ip), flash ? m_flash : m_updt);

    // Exactly one terminal signal, and it must be the last event: a log line or progress step
    // after it would fail here.
    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.completions, completed ? 1 : 0);
    QCOMPARE(report.events.last(), completed ? u"completed"_s : u"error"_s);
    QVERIFY2(report.log.contains(line), qPrintable(report.log.join(u'|')));
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.commands, commands);
    QCOMPARE(record.uploads, uploads);
    if (uploads > 0)
        QCOMPARE(record.uploadSha256, sha256(m_updtBytes).toLatin1());
    // An image goes only to a device whose family the worker recognised.
    if (!completed)
        QCOMPARE(record.uploadConnections, 0);
}

// Six instruments answer at loopbackAddress(20) to loopbackAddress(25), and indexes 2 and 5 are
// selected. The worker takes index 2, reports that it is to be removed from the selection, and
// ends without going on to 5.
void tst_FirmwareWorker::onlyTheFirstSelectedDevice()
{
    QList<Device_t> devices;
    QList<sim::InstrumentConfig> instruments;
    for (int i = 0; i < 6; ++i) {
        devices.append(deviceAt(u"1100"_s, loopbackAddress(20 + i)));
        instruments.append(
            serviceInstrument(loopbackAddress(20 + i), u"1100"_s, services({{u"expectBytes"_s, 100000}})));
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    QList<bool> selected(6, false);
    selected[2] = true;
    selected[5] = true;
    firmwareUpgrade worker(nullptr, m_updt, 6, selected, devices, QString());
    worker.setTimings(testTimings());
    worker.setPorts(portsOf(simulator));
    const WorkerReport report = runWorker(worker);

    QCOMPARE(report.removed, QList<int> {2});
    QCOMPARE(report.completions, 1);
    QCOMPARE(report.terminals(), 1);
    // The flag is cleared before any traffic: the banner, then the removal, then the probe.
    QCOMPARE(report.events.mid(0, 4), (QStringList {u"log"_s, u"log"_s, u"log"_s, u"remove:2"_s}));
    // The fourth log line, the one about connecting, comes after the removal; that is why three
    // log events stand before remove:2 above while four lines are compared here.
    QCOMPARE(report.log.mid(0, 4),
             (QStringList {u" ===  U P D A T E   T H E   D E V I C E  ==="_s, u"Device IP: "_s + devices[2].ip,
                           u"Firmware : "_s + m_updt, u"Try to connect..."_s}));
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(22))->uploads, 1);
    // Counts connections, not commands: the second selected device, at 20 + 5, must not be
    // contacted at all.
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(25))->commandConnections, 0);
}

void tst_FirmwareWorker::probeReplies_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("line");

    // The reply goes into the log as received, line end included, hence the \r\n here and its
    // absence in the row without CR.
    QTest::addRow("answer") << QJsonObject {{u"versionReply"_s, u"PS-300 v2.1"_s}} << true
                            << u"Device name: PS-300 v2.1\r\n"_s;
    QTest::addRow("NAK") << QJsonObject {{u"commandFault"_s, u"nak"_s}} << false << u"No response from device"_s;
    QTest::addRow("never answers") << QJsonObject {{u"commandFault"_s, u"silent"_s}} << false
                                   << u"No response from device"_s;
    QTest::addRow("refuses the command port")
        << QJsonObject {{u"commandPort"_s, false}} << false << u"Device Unconnected! exit..."_s;
    // What came before the exchange's bound is the reply; the update goes on.
    QTest::addRow("answers without CR") << QJsonObject {{u"commandFault"_s, u"no-cr"_s}, {u"expectBytes"_s, 100000}}
                                        << true << u"Device name: #VER:M-1100:1.2.3.4"_s;
}

void tst_FirmwareWorker::probeReplies()
{
    QFETCH(QJsonObject, keys);
    QFETCH(bool, completed);
    QFETCH(QString, line);

    const QHostAddress ip = loopbackAddress(30);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    const WorkerReport report = runOne(simulator, deviceAt(u"1100"_s, ip), m_updt);

    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.completions, completed ? 1 : 0);
    QVERIFY2(report.log.contains(line), qPrintable(report.log.join(u'|')));
    // On failure the message must be the last line, so nothing may go on after a failed probe; on
    // success it stands in the midst of the log.
    if (!completed)
        QCOMPARE(report.log.last(), line);
}

void tst_FirmwareWorker::manualAddress()
{
    const QHostAddress ip = loopbackAddress(40);
    // The instrument is a 2100, which gets the flash procedure when it is chosen from the list, as
    // beamline() shows. A manual address carries no code, so that choice is not made here.
    sim::SimulatorThread simulator(
        serviceConfig({serviceInstrument(ip, u"2100"_s, services({{u"expectBytes"_s, 100000}}))}));
    DM_START_SIMULATOR(simulator);
    const WorkerReport report = runOne(simulator, Device_t(), m_updt, ip.toString());

    QCOMPARE(report.completions, 1);
    QCOMPARE(report.terminals(), 1);
    QVERIFY(report.removed.isEmpty());
    QCOMPARE(report.log.mid(0, 3),
             (QStringList {u" ===  U P D A T E   T H E   D E V I C E  ==="_s, u"Device IP: "_s + ip.toString(),
                           u"Firmware : "_s + m_updt}));
    // Whatever answers there gets the power-supply procedure, without a probe.
    QCOMPARE(simulator.instrumentRecord(ip)->commands, (QStringList {u"MST"_s, u"MREBOOT"_s}));
    QCOMPARE(simulator.instrumentRecord(ip)->uploadSha256, sha256(m_updtBytes).toLatin1());
}

void tst_FirmwareWorker::nothingToUpdate()
{
    // Two devices are listed, neither is selected and the manual address is empty. No simulator
    // runs and no ports are set, since the worker has to stop before it connects.
    firmwareUpgrade worker(nullptr, m_updt, 2, {false, false},
                           {deviceAt(u"1100"_s, loopbackAddress(41)), deviceAt(u"1100"_s, loopbackAddress(42))}, {});
    worker.setTimings(testTimings());
    const WorkerReport report = runWorker(worker);
    QCOMPARE(report.errors, 1);
    QCOMPARE(report.terminals(), 1);
    // Compares the whole log: not even the banner may come before the error.
    QCOMPARE(report.log, QStringList {u"ERROR: no device selected and no IP address given: nothing to update!"_s});
}

// An address text that is a name must not turn into a look-up on the network.
void tst_FirmwareWorker::nameIsNeverLookedUp()
{
    Device_t device;
    device.code = u"1F80"_s;
    device.ip = u"localhost"_s;
    firmwareUpgrade worker(nullptr, m_updt, 1, {true}, {device}, {});
    worker.setTimings(testTimings());
    worker.setPorts({1, 1});
    const WorkerReport report = runWorker(worker);
    QCOMPARE(report.errors, 1);
    QCOMPARE(report.terminals(), 1);
    QVERIFY2(report.log.contains(u"CRITICAL: socket error, \"localhost\" is not an IPv4 address"_s),
             qPrintable(report.log.join(u'|')));
}

// ---- Power supply -------------------------------------------------------------------------------

void tst_FirmwareWorker::powerSupply_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QStringList>("lines"); // in this order, the last one last
    QTest::addColumn<bool>("imageSent");

    const QJsonObject whole {{u"expectBytes"_s, 100000}};
    // Copies whole and adds the keys to the copy, so the rows do not affect each other; insert()
    // replaces a key that is there already. whole is captured by reference, so the lambda must not
    // outlive this function.
    auto with = [&whole](std::initializer_list<QPair<QString, QJsonValue>> more) {
        QJsonObject keys = whole;
        for (const auto &[key, value] : more)
            keys.insert(key, value);
        return keys;
    };
    const QString ok = u"Firmware Updated!"_s;

    QTest::addRow("status word off") << u"1F80"_s << with({{u"status"_s, u"00000000"_s}}) << true
                                     << QStringList {u"\nFIRMWARE SUCCESSFULLY UPDATED!"_s} << true;
    // Bit 0 alone decides: 00000001 stops the run before the image is sent, while FFFFFFFE below
    // lets it go on. A status word that cannot be read does not stop the run either.
    QTest::addRow("status word on")
        << u"1F80"_s << with({{u"status"_s, u"00000001"_s}}) << false
        << QStringList {u"CRITICAL: module is in ON mode! PLEASE PUT IT IN OFF BEFORE TO PERFORM A FIRMWARE UPDATE"_s}
        << false;
    QTest::addRow("status word other bits")
        << u"1F80"_s << with({{u"status"_s, u"FFFFFFFE"_s}}) << true << QStringList {ok} << true;
    QTest::addRow("status word not hexadecimal")
        << u"1F80"_s << with({{u"status"_s, u"ON"_s}}) << true << QStringList {ok} << true;
    QTest::addRow("status word empty") << u"1F80"_s << with({{u"status"_s, u""_s}}) << true << QStringList {ok} << true;
    // Equal values pass and 12.6 against 12.5 does not: the voltage is refused only above the
    // limit.
    QTest::addRow("DC link equal to its limit")
        << u"1400"_s << with({{u"dcLinkVoltage"_s, u"12.5"_s}, {u"dcLinkLimit"_s, u"12.5"_s}}) << true
        << QStringList {ok} << true;
    QTest::addRow("DC link above its limit")
        << u"1400"_s << with({{u"dcLinkVoltage"_s, u"12.6"_s}, {u"dcLinkLimit"_s, u"12.5"_s}}) << false
        << QStringList {u"CRITICAL: the DC link voltage 12.6V should be less than 12.5V"_s} << false;
    // With six significant digits 52.5000001 becomes 52.5 and 48.123456789 becomes 48.1235; the
    // log shows these, not the texts the device sent.
    QTest::addRow("DC link printed with 6 digits")
        << u"1400"_s << with({{u"dcLinkVoltage"_s, u"52.5000001"_s}, {u"dcLinkLimit"_s, u"48.123456789"_s}}) << false
        << QStringList {u"CRITICAL: the DC link voltage 52.5V should be less than 48.1235V"_s} << false;
    // Unlike the status word, an unreadable voltage ends the run. The message quotes the texts as
    // received: n/a for the voltage and 50 for the limit, which this row leaves at the simulator's
    // own value.
    QTest::addRow("DC link unreadable")
        << u"1400"_s << with({{u"dcLinkVoltage"_s, u"n/a"_s}}) << false
        << QStringList {u"WARNING: there are some errors reading DC link voltage. n/a, 50"_s} << false;
    // The probe takes the only answer. The unanswered status check is passed, then both DC-link
    // texts are empty, which leaves just the comma and the space between them in the message.
    QTest::addRow("command port silent after the probe, DC link")
        << u"1400"_s << with({{u"silentAfter"_s, 1}}) << false
        << QStringList {u"WARNING: there are some errors reading DC link voltage. , "_s} << false;
    // The 1F80 has no DC-link check, so silence gets through to the upload. The image travels on a
    // port of its own, and the unanswered reboot only adds a warning.
    QTest::addRow("silent command port passes the status check")
        << u"1F80"_s << with({{u"commandFault"_s, u"silent"_s}}) << true
        << QStringList {ok, u"\nFIRMWARE SUCCESSFULLY UPDATED!"_s,
                        u"\nWARNING: CANNOT REBOOT! PLEASE REBOOT MANUALLY"_s}
        << true;
    // The two Installing lines must appear exactly so: a progress token such as $:25 left in the
    // text would make them different lines.
    QTest::addRow("install report") << u"1F80"_s << with({{u"installStepMs"_s, 20}}) << true
                                    << QStringList {u"\nInstall new firmware:"_s, u"Installing 25%\r\n"_s,
                                                    u"Installing 100%\r\n"_s, u"Update Socket Closed!"_s, ok}
                                    << true;
    QTest::addRow("NAK with reason") << u"1F80"_s << with({{u"install"_s, u"nak"_s}, {u"nakReason"_s, u"CRC"_s}})
                                     << false
                                     << QStringList {u"Update Socket Closed!"_s, u"CRITICAL: update error: CRC\r\n"_s,
                                                     u"\nERROR: Unexpected Error"_s}
                                     << true;
    // By now the firmware is installed, so a reboot that is unanswered or refused adds a warning
    // and does not change the result.
    QTest::addRow("no reboot answer") << u"1F80"_s << with({{u"reboot"_s, u"silent"_s}}) << true
                                      << QStringList {ok, u"\nFIRMWARE SUCCESSFULLY UPDATED!"_s,
                                                      u"\nWARNING: CANNOT REBOOT! PLEASE REBOOT MANUALLY"_s}
                                      << true;
    QTest::addRow("reboot refused") << u"1F80"_s << with({{u"reboot"_s, u"nak"_s}}) << true
                                    << QStringList {u"\nWARNING: CANNOT REBOOT! PLEASE REBOOT MANUALLY"_s} << true;
    QTest::addRow("connection lost during install")
        << u"1F80"_s << with({{u"install"_s, u"drop"_s}}) << false
        << QStringList {u"\nInstall new firmware:"_s,
                        u"CRITICAL: socket error, The remote host closed the connection"_s}
        << true;
    // The command port still works here, and the failure comes with the second connection, so the
    // image is never sent.
    QTest::addRow("update port refused")
        << u"1F80"_s << with({{u"uploadPort"_s, false}}) << false
        << QStringList {u"\nCreate socket to update firmware..."_s, u"CRITICAL: socket error, Connection refused"_s,
                        u"Please check that your device is connected and try again..."_s}
        << false;
    QTest::addRow("garbage instead of an install report")
        << u"1F80"_s << with({{u"install"_s, u"garbage"_s}}) << false
        << QStringList {u"\nInstall new firmware:"_s, u"\nERROR: Unexpected Error"_s} << true;
}

void tst_FirmwareWorker::powerSupply()
{
    QFETCH(QString, code);
    QFETCH(QJsonObject, keys);
    QFETCH(bool, completed);
    QFETCH(QStringList, lines);
    QFETCH(bool, imageSent);

    const QHostAddress ip = loopbackAddress(50);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, code, services(keys))}));
    DM_START_SIMULATOR(simulator);
    FirmwareTimings timings = testTimings();
    timings.installReportMaxBytes = 64 * 1024;
    const WorkerReport report = runOne(simulator, deviceAt(code, ip), m_updt, QString(), timings);

    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.events.last(), completed ? u"completed"_s : u"error"_s);
    QVERIFY2(inOrder(report.log, lines), qPrintable(report.log.join(u'|')));
    // Only a failed run is held to its last line. A successful one may log more than the row
    // lists: Firmware Updated! is followed by the success line, as the row without a reboot answer
    // shows.
    if (!completed)
        QCOMPARE(report.log.last(), lines.last());
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.uploads > 0, imageSent);
    if (imageSent)
        QCOMPARE(record.uploadSha256, sha256(m_updtBytes).toLatin1());
    // Counts the reboot commands received, not answered: it is 1 even where the device keeps
    // silent or refuses, and 0 after a failure, when the worker must not ask for a reboot.
    QCOMPARE(record.reboots, completed ? 1 : 0);
    // Progress: 0 when the upload starts, 100 only after "#ACK".
    QCOMPARE(report.progress.contains(100), completed);
}

void tst_FirmwareWorker::uploadSizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("uploadSteps"); // one per 200 chunks of 16 KiB

    QTest::addRow("empty file") << qint64(0) << 0;
    QTest::addRow("one chunk") << qint64(16384) << 0;
    QTest::addRow("one byte more") << qint64(16385) << 0;
    QTest::addRow("200 chunks") << qint64(200 * 16384) << 1;
    // The last chunk holds a single byte. Steps stand for whole blocks of 200 chunks, so 201
    // chunks still give 1.
    QTest::addRow("201 chunks") << qint64(200 * 16384 + 1) << 1;
    // With two steps the progress during the upload reads 0, 1, 2, 1, 1: the steps are sent as the
    // value 1 each, not as a growing percentage.
    QTest::addRow("400 chunks") << qint64(400 * 16384) << 2;
}

void tst_FirmwareWorker::uploadSizes()
{
    QFETCH(qint64, size);
    QFETCH(int, uploadSteps);

    const QByteArray bytes = imageBytes(size);
    const QString path = m_dir.filePath(u"size.updt"_s);
    QVERIFY(writeFile(path, bytes));
    const QHostAddress ip = loopbackAddress(60);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(
        ip, u"1F80"_s, services({{u"expectBytes"_s, double(size)}, {u"installProgress"_s, QJsonArray()}}))}));
    DM_START_SIMULATOR(simulator);
    const WorkerReport report = runOne(simulator, deviceAt(u"1F80"_s, ip), path);

    QCOMPARE(report.completions, 1);
    QCOMPARE(report.terminals(), 1);
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.uploadBytes, size);
    // Compares all the bytes, not just a digest. The empty file takes part as well: it must end as
    // completed with 0 bytes received.
    QCOMPARE(record.upload, bytes);
    // 0 at the start, 1 when the file opens, 2 when the update port connects, then the steps.
    QCOMPARE(report.progressBetween(u"\nFIRMWARE UPDATE..."_s, u"Fiwmware uploaded!"_s),
             QList<int>({0, 1, 2}) + QList<int>(uploadSteps, 1));
    QCOMPARE(report.progress.last(), 100);
}

void tst_FirmwareWorker::unreadableFile()
{
    const QHostAddress ip = loopbackAddress(61);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1F80"_s)}));
    DM_START_SIMULATOR(simulator);
    // No file of that name exists. The worker opens the file before it connects to the update
    // port, so the device sees no connection there.
    const WorkerReport report = runOne(simulator, deviceAt(u"1F80"_s, ip), m_dir.filePath(u"missing.updt"_s));

    QCOMPARE(report.errors, 1);
    QCOMPARE(report.terminals(), 1);
    QVERIFY2(report.log.last().startsWith(u"CRITICAL: error in file opening, "_s), qPrintable(report.log.last()));
    QCOMPARE(simulator.instrumentRecord(ip)->uploadConnections, 0);
}

// The device drops the connection early in a long upload: the next chunk cannot be written.
void tst_FirmwareWorker::deviceGoneDuringUpload()
{
    const QString path = m_dir.filePath(u"long.updt"_s);
    // 8 MiB are 512 chunks of 16 KiB, and the device leaves after 20000 bytes, within the second.
    // A short file could fit whole into the socket buffers, and then no write would fail.
    QVERIFY(writeFile(path, imageBytes(8 * 1024 * 1024)));
    const QHostAddress ip = loopbackAddress(63);
    sim::SimulatorThread simulator(serviceConfig(
        {serviceInstrument(ip, u"1F80"_s, services({{u"dropAfterBytes"_s, 20000}, {u"keepUploads"_s, false}}))}));
    DM_START_SIMULATOR(simulator);
    const WorkerReport report = runOne(simulator, deviceAt(u"1F80"_s, ip), path);

    QCOMPARE(report.errors, 1);
    QCOMPARE(report.terminals(), 1);
    QVERIFY2(inOrder(report.log, {u"\nFirmware upload in progress..."_s, u"CRITICAL: Packet transmitted with erros"_s}),
             qPrintable(report.log.join(u'|')));
    // The run stops at the failed chunk: no install phase may add a line after it.
    QCOMPARE(report.log.last(), u"CRITICAL: Packet transmitted with erros"_s);
}

// The page's watchdog requests interruption: the upload stops after the chunk it is sending, and
// the install phase after the pass it is in; both end as a time-out.
void tst_FirmwareWorker::watchdog_data()
{
    QTest::addColumn<bool>("duringUpload");
    QTest::addRow("during the upload") << true;
    QTest::addRow("during a silent install") << false;
}

void tst_FirmwareWorker::watchdog()
{
    QFETCH(bool, duringUpload);

    // Larger than the block of chunks that is in flight when the upload stops.
    const QString path = m_dir.filePath(u"watchdog.updt"_s);
    QVERIFY(writeFile(path, imageBytes(2 * 1024 * 1024)));
    const QHostAddress ip = loopbackAddress(62);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(
        ip, u"1F80"_s, services({{u"install"_s, u"silent"_s}, {u"expectBytes"_s, 2 * 1024 * 1024}}))}));
    DM_START_SIMULATOR(simulator);
    // Built by hand instead of through runOne(), because the connection to signalPrintMessage has
    // to exist before the worker starts.
    firmwareUpgrade worker(nullptr, path, 1, {true}, {deviceAt(u"1F80"_s, ip)}, {});
    worker.setTimings(testTimings());
    worker.setPorts(portsOf(simulator));
    // Lives in the test's thread and ties the connection to this function. With the default
    // connection type the call would be queued to that thread while the worker ran on past the
    // line; the direct one runs it where the signal is emitted. Declared after worker, context is
    // destroyed first and cuts the connection.
    QObject context;
    // In the worker's thread, at the line itself, so that the moment is exact.
    connect(
        &worker, &firmwareUpgrade::signalPrintMessage, &context,
        [&worker, duringUpload](const QString &line) {
            // requestInterruption() only sets a flag that the worker has to look at, and it has no
            // effect before the thread runs, hence the request from within the run. The first line
            // comes before the first chunk, the second after the upload.
            if (line == (duringUpload ? u"\nFIRMWARE UPDATE..."_s : u"\nInstall new firmware:"_s))
                worker.requestInterruption();
        },
        Qt::DirectConnection);
    const WorkerReport report = runWorker(worker);
    const QStringList &log = report.log;

    QCOMPARE(report.errors, 1);
    QCOMPARE(report.terminals(), 1);
    // Both cases end alike: even an upload that was cut off logs the uploaded line, enters the
    // install phase and closes the socket before the time-out is reported.
    QVERIFY2(inOrder(log,
                     {u"Fiwmware uploaded!"_s, u"\nInstall new firmware:"_s, u"Update Socket Closed!"_s,
                      u"CRITICAL: update error: Timeout Error!"_s, u"\nERROR: Unexpected Error"_s}),
             qPrintable(log.join(u'|')));
    // Interrupted at the first chunk, the upload stops after the block in flight: the image does
    // not go out whole.
    if (duringUpload)
        QCOMPARE(simulator.instrumentRecord(ip)->uploads, 0);
    else
        QCOMPARE(simulator.instrumentRecord(ip)->uploads, 1);
}

// ---- Beamline -----------------------------------------------------------------------------------

void tst_FirmwareWorker::beamline_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QList<int>>("sectors");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QStringList>("lines"); // in this order, the last one last
    QTest::addColumn<int>("writeSteps"); // progress steps while the lines go out

    const QStringList success {u"Done!\n"_s,
                               u"Erasing Kelvane memory..."_s,
                               u"Erased!\n"_s,
                               u"Programming Device memory..."_s,
                               u"Device succesfuly updated!\n"_s,
                               u"Wait restart..."_s,
                               u"Remote update succesful!"_s,
                               u"Device manager has finished to update the device with success."_s};
    // Literal records: sectors 2, 1, 2 again.
    const QByteArray threeSectors = "S00600004844521B\r\n"
                                    "S20A020000000102030405E4\r\n"
                                    "S20A010000000102030405E5\r\n"
                                    "S209020010AABBCCDDEEE8\r\n"
                                    "S804000000FB\r\n";
    QTest::addRow("below 64 KiB: sector 0 only")
        << flashImage(10) << QJsonObject() << QList<int> {0} << true << success << 12;
    QTest::addRow("sectors in order of first use")
        << threeSectors << QJsonObject() << QList<int> {2, 1} << true << success << 5;
    const QByteArray noAddress = "S00600004844521B\n"
                                 "S5030003F9\n"
                                 "S1130000000102030405060708090A0B0C0D0E0F74\n"
                                 "S70500000000FA\n"
                                 "S804000000FB\n"
                                 "S9030000FC\n";
    QTest::addRow("S0, S5, S7 to S9 are sent but erase nothing")
        << noAddress << QJsonObject() << QList<int> {0} << true << success << 6;
    QTest::addRow("7,000 lines: a step per 100")
        << flashImage(6998, 0x20000) << QJsonObject() << QList<int> {2, 3} << true << success << 70;
    QTest::addRow("answers without CR") << flashImage(5) << QJsonObject {{u"commandFault"_s, u"no-cr"_s}}
                                        << QList<int> {0} << true << success << 7;
    QTest::addRow("no answer to the end command")
        << flashImage(5) << QJsonObject {{u"answerEnd"_s, false}} << QList<int> {0} << false
        << QStringList {u"Device succesfuly updated!\n"_s, u"Wait restart..."_s,
                        u"ERROR: No response from the device!"_s}
        << 7;
    QTest::addRow("stops answering while writing")
        << flashImage(20) << QJsonObject {{u"silentAfter"_s, 6}} << QList<int> {0} << false
        << QStringList {u"Programming Device memory..."_s, u"ERROR: No response from the device!"_s} << 4;
    QTest::addRow("silent after the probe")
        << flashImage(5) << QJsonObject {{u"silentAfter"_s, 1}} << QList<int> {0} << false
        << QStringList {u"Erasing Kelvane memory..."_s, u"ERROR: No response from the device!"_s} << 0;
    QTest::addRow("refuses the connection after the probe")
        << flashImage(5) << QJsonObject {{u"commandConnections"_s, 1}} << QList<int>() << false
        << QStringList {u"ERROR: Device unconnected"_s, u"Erasing Kelvane memory..."_s,
                        u"ERROR: No response from the device!"_s}
        << 0;
}

void tst_FirmwareWorker::beamline()
{
    QFETCH(QByteArray, image);
    QFETCH(QJsonObject, keys);
    QFETCH(QList<int>, sectors);
    QFETCH(bool, completed);
    QFETCH(QStringList, lines);
    QFETCH(int, writeSteps);

    const QString path = m_dir.filePath(u"beamline.flash"_s);
    QVERIFY(writeFile(path, image));
    const QHostAddress ip = loopbackAddress(70);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"2100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    const WorkerReport report = runOne(simulator, deviceAt(u"2100"_s, ip), path);

    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.events.last(), completed ? u"completed"_s : u"error"_s);
    QVERIFY2(inOrder(report.log, lines), qPrintable(report.log.join(u'|')));
    if (!completed)
        QCOMPARE(report.log.last(), lines.last());
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.erasedSectors, sectors);
    if (completed) {
        QCOMPARE(record.writtenLines, imageLines(image));
        QCOMPARE(record.endCommands, 1);
        QCOMPARE(report.progress.last(), 100);
    }
    QCOMPARE(report.progressBetween(u"Programming Device memory..."_s, u"Device succesfuly updated!\n"_s).count(1),
             writeSteps);
    // A warning, once, for replies that never end in CR.
    QCOMPARE(report.log.count(u"WARNING: the device answers without a line end; each answer is taken as it stands "
                              u"when its wait of 900 ms ends"_s),
             keys.value(u"commandFault"_s) == u"no-cr"_s ? 1 : 0);
}

void tst_FirmwareWorker::beamlineRefusals_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("line"); // the last line

    QTest::addRow("an address from 8 MiB up")
        << (flashImage(3) + srecord('3', 0x00800000, QByteArray(4, 'x')))
        << u"ERROR: line 6 of the image lies beyond the first 8 MiB of flash, which cannot be erased: nothing erased!"_s;
    QTest::addRow("an address beyond 2 GiB")
        << srecord('3', 0x80000000u, QByteArray(4, 'x'))
        << u"ERROR: line 1 of the image lies beyond the first 8 MiB of flash, which cannot be erased: nothing erased!"_s;
    QTest::addRow("a line longer than a record")
        << (flashImage(2) + "S1" + QByteArray(120, '0') + "\r\n")
        << u"ERROR: line 5 of the image is longer than 99 bytes: not a valid image, nothing erased!"_s;
    QTest::addRow("an address that is not hexadecimal")
        << QByteArray("S1130G00000102030405060708090A0B0C0D0E0F74\n")
        << u"ERROR: line 1 of the image has no valid address: not a valid image, nothing erased!"_s;
    // Each line goes out as it stands once the sectors are erased; the device takes none of these.
    QTest::addRow("a record with a wrong checksum")
        << (flashImage(3) + "S1130000000102030405060708090A0B0C0D0E0F75\r\n")
        << u"ERROR: line 6 of the image has a wrong checksum: not a valid image, nothing erased!"_s;
    QTest::addRow("a blank line")
        << (flashImage(3) + "\r\n")
        << u"ERROR: line 6 of the image is not an S-record: not a valid image, nothing erased!"_s;
    QTest::addRow("a last record without its line end")
        << flashImage(3).chopped(2)
        << u"ERROR: line 5 of the image has no line end: not a valid image, nothing erased!"_s;
    QTest::addRow("no address record at all")
        << QByteArray("S00600004844521B\nS9030000FC\n") << u"Erasing Kelvane memory..."_s;
    QTest::addRow("empty file") << QByteArray() << u"Erasing Kelvane memory..."_s;
}

void tst_FirmwareWorker::beamlineRefusals()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, line);

    const QString path = m_dir.filePath(u"refused.flash"_s);
    QVERIFY(writeFile(path, image));
    const QHostAddress ip = loopbackAddress(71);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"2100"_s)}));
    DM_START_SIMULATOR(simulator);
    const WorkerReport report = runOne(simulator, deviceAt(u"2100"_s, ip), path);

    QCOMPARE(report.errors, 1);
    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.log.last(), line);
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QVERIFY(record.erasedSectors.isEmpty());
    // VER alone: the image is looked through to its end before the first erase command, so a bad
    // last line leaves the flash as it was.
    QCOMPARE(record.commands, QStringList {u"VER"_s});
}

void tst_FirmwareWorker::beamlineStops_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<int>("boundMs"); // the whole bound, as its fixed part; 0: the default
    QTest::addColumn<QString>("last"); // the start of the last log line
    QTest::addColumn<int>("writeCommands"); // -1: the test leaves how far it came open
    QTest::addColumn<int>("writtenLines"); // -1: not all
    QTest::addColumn<int>("endCommands");

    const auto refusing = [](const QString &command) {
        return QJsonObject {{u"nakCommands"_s, QJsonArray {command}}, {u"nakReason"_s, u"ERROR flash write failed"_s}};
    };
    QTest::addRow("erase refused") << refusing(u"EPCSER:"_s) << 0
                                   << u"ERROR: the device refused the erase of sector 0: ERROR flash write failed"_s
                                   << 0 << 0 << 0;
    QTest::addRow("write refused") << refusing(u"EPCSWR"_s) << 0
                                   << u"ERROR: the device refused the start of the write: ERROR flash write failed"_s
                                   << 1 << 0 << 0;
    QTest::addRow("first line refused") << refusing(u"image"_s) << 0
                                        << u"ERROR: the device refused line 1 of the image: ERROR flash write failed"_s
                                        << 1 << 1 << 0;
    QTest::addRow("end refused") << refusing(u"E"_s) << 0
                                 << u"ERROR: the device refused the end command: ERROR flash write failed"_s << 1 << 12
                                 << 1;
    QTest::addRow("bare #NAK") << QJsonObject {{u"nakCommands"_s, QJsonArray {u"EPCSER:"_s}}, {u"nakReason"_s, u""_s}}
                               << 0 << u"ERROR: the device refused the erase of sector 0: no reason given"_s << 0 << 0
                               << 0;
    // Every answer comes well inside its own wait, but the image as a whole takes too long.
    QTest::addRow("slow device, past the bound")
        << QJsonObject {{u"replyDelayMs"_s, 100}} << 600
        << u"ERROR: the update has run past its bound of 0.612 s (0.6 s, 0 s for each of 1 sectors, 1 ms for each "
           u"of 12 image lines): the device answers too slowly, update stopped!"_s
        << -1 << -1 << 0;
}

void tst_FirmwareWorker::beamlineStops()
{
    QFETCH(QJsonObject, keys);
    QFETCH(int, boundMs);
    QFETCH(QString, last);
    QFETCH(int, writeCommands);
    QFETCH(int, writtenLines);
    QFETCH(int, endCommands);

    const QByteArray image = flashImage(10);
    const QString path = m_dir.filePath(u"stops.flash"_s);
    QVERIFY(writeFile(path, image));
    const QHostAddress ip = loopbackAddress(72);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"2100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    FirmwareTimings timings = testTimings();
    if (boundMs > 0) {
        timings.flashBaseAllowanceMs = boundMs;
        timings.flashSectorAllowanceMs = 0;
        timings.flashLineAllowanceMs = 1;
    }
    const WorkerReport report = runOne(simulator, deviceAt(u"2100"_s, ip), path, QString(), timings);

    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.events.last(), u"error"_s);
    QCOMPARE(report.log.last(), last);
    QVERIFY(!report.log.contains(u"Remote update succesful!"_s));
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    if (writeCommands >= 0) {
        QCOMPARE(record.erasedSectors, QList<int> {0});
        QCOMPARE(record.writeCommands, writeCommands);
    }
    if (writtenLines >= 0)
        QCOMPARE(record.writtenLines.size(), writtenLines);
    else
        QVERIFY(record.writtenLines.size() < imageLines(image).size());
    QCOMPARE(record.endCommands, endCommands);
}

// The file is rewritten once the plan is made, before the first erase: the device still gets
// the lines that were checked and planned, not a second reading of the file.
void tst_FirmwareWorker::beamlineSendsWhatItChecked()
{
    const QString path = m_dir.filePath(u"rewritten.flash"_s);
    const QByteArray checked = flashImage(5);
    QVERIFY(writeFile(path, checked));
    const QHostAddress ip = loopbackAddress(72);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"2100"_s)}));
    DM_START_SIMULATOR(simulator);

    firmwareUpgrade worker(nullptr, path, 1, {true}, {deviceAt(u"2100"_s, ip)}, QString());
    worker.setTimings(testTimings());
    worker.setPorts(portsOf(simulator));
    // In the worker's thread, between the plan and the erase.
    bool rewritten = false;
    connect(
        &worker, &firmwareUpgrade::signalPrintMessage, &worker,
        [&](const QString &message) {
            if (message == u"Erasing Kelvane memory..."_s)
                rewritten = writeFile(path, flashImage(5, 0x50000) + "S9030000FC\r\n");
        },
        Qt::DirectConnection);
    const WorkerReport report = runWorker(worker);

    QVERIFY(rewritten);
    QCOMPARE(report.completions, 1);
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.erasedSectors, QList<int> {0});
    QCOMPARE(record.writtenLines, imageLines(checked));
}

QTEST_GUILESS_MAIN(tst_FirmwareWorker)
#include "tst_firmwareworker.moc"
