// The firmware worker's serial-bridge path against a simulated bridge on a loopback address: the
// DSP chosen by the file's name, what reaches the flash, the log and progress of a run, and where
// each fault stops it.

#include "FirmwareTestSupport.h"
#include "firmware/serialbridge/BootProgram.h"
#include "firmware/serialbridge/dspProgMode.h"
#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString completedLine = u"Process completed! wait for restart..."_s;
const QString standInLine
    = u"WARNING: sending the simulated lab's stand-in boot program, which only a simulated DSP can run"_s;

// The lines of a successful run, from the path's first line on, after the DSP's line.
const QStringList runLines {u"Set Baudrate to 38400..."_s,
                            u"Done!"_s,
                            u"Set GPIO..."_s,
                            u"Done!"_s,
                            u"Load Bootloader..."_s,
                            u"Done!"_s,
                            u"Program..."_s,
                            u"Send Erase Packet..."_s,
                            u"Erase Timeout 20s"_s,
                            u"Memory erased!"_s,
                            u"Write memory..."_s,
                            u"Writing completed!"_s,
                            u"Done!"_s,
                            u"Set Baudrate to 921600..."_s,
                            u"Done!"_s,
                            u"Lantronix Ready!"_s,
                            u"Reset DSP..."_s,
                            completedLine};

// JSON that cannot be read gives a warning and a default bridge. A fault row with a typing mistake
// would then run without its fault and fail its checks, and the warning tells why.
sim::SerialBridgeConfig serialFromJson(const QByteArray &json)
{
    QString error;
    const std::optional<sim::SerialBridgeConfig> config
        = sim::serialBridgeFromJson(QJsonDocument::fromJson(json).object(), u"test"_s, &error);
    if (!config)
        qWarning("serial: %s", qPrintable(error));
    return config.value_or(sim::SerialBridgeConfig());
}

// The log from the path's first line on (the banner and a probe come before it).
QStringList pathLines(const WorkerReport &report)
{
    // If the first line is missing, indexOf gives -1 and mid() returns the whole log, so the
    // comparison fails and shows what was logged.
    return report.log.mid(report.log.indexOf(u"Update Kapo-Tandem Firmware:"_s));
}

// The positions among the progress values, in order (every other value is a step of 1).
QList<int> positions(const WorkerReport &report)
{
    // The worker sends both kinds of value through one signal: 1 moves the bar on by one, other
    // values set it. Dropping the ones leaves, for example, 0, 70, 100.
    QList<int> found;
    for (const int value : report.progress) {
        if (value != 1)
            found.append(value);
    }
    return found;
}

} // namespace

class tst_SerialBridgePath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void programsTheDspOfTheFile_data();
    void programsTheDspOfTheFile();
    void refusedWithoutAConnection_data();
    void refusedWithoutAConnection();
    void programsTheImageItChecked();
    void faultsStopTheRun_data();
    void faultsStopTheRun();

private:
    // With the stand-in boot program, accepted, unless `bootProgram` names another file.
    WorkerReport runPath(const BridgeRig &rig, const QString &code, const QString &path,
                         const QString &password = QString(), const QString &ip = QString(),
                         const std::optional<QString> &bootProgram = std::nullopt,
                         const std::function<void(firmwareUpgrade &)> &prepare = {});
    QString firmwareNamed(const QString &name);

    QTemporaryDir m_dir;
    // The content of each firmware file, and so what the flash must hold after a full run. The
    // first block of 2600 bytes is five segments of 512 and one of 40.
    QMap<std::uint32_t, QByteArray> m_memory;
};

void tst_SerialBridgePath::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Two blocks: one of several segments ending in a short one, one in the last segment of the
    // range.
    m_memory = {{0x3E8000, patternBytes(2600, 31)}, {0x3F8F00, patternBytes(130, 32)}};
}

QString tst_SerialBridgePath::firmwareNamed(const QString &name)
{
    const QString path = m_dir.filePath(name);
    // The name may contain a directory, as in fw/, which has to exist before the file can be
    // written.
    QDir().mkpath(QFileInfo(path).path());
    if (!writeHexFile(path, m_memory))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

WorkerReport tst_SerialBridgePath::runPath(const BridgeRig &rig, const QString &code, const QString &path,
                                           const QString &password, const QString &ip,
                                           const std::optional<QString> &bootProgram,
                                           const std::function<void(firmwareUpgrade &)> &prepare)
{
    Device_t device;
    device.code = code;
    device.ip = ip.isEmpty() ? rig.ip() : ip;
    firmwareUpgrade worker(nullptr, path, 1, {true}, {device}, QString());
    FirmwareTimings timings = testTimings();
    timings.serialBridge = fastTimings();
    // A prompt that never shows ends its step after two presses.
    timings.serialBridge.setupMaxEnterPresses = 2;
    // Time for a dropped connection to show before the next segment, as the product's pause gives.
    timings.serialBridge.segmentPauseMs = 50;
    worker.setTimings(timings);
    worker.setPorts(rig.firmwarePorts());
    if (!password.isEmpty())
        worker.setSetupPassword(password);
    worker.setBootProgram(bootProgram.value_or(standInBootProgramPath()));
    worker.setStandInBootProgramAccepted(!bootProgram);
    if (prepare)
        prepare(worker);
    return runWorker(worker, 60000);
}

// ---- Successful runs -----------------------------------------------------------------------------

void tst_SerialBridgePath::programsTheDspOfTheFile_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("dsp");
    QTest::addColumn<QString>("dspLine");

    const QString communication = u"The 'Communication DSP' will be programmed..."_s;
    const QString control = u"The 'Control DSP' will be programmed..."_s;
    // The device code differs between this row and the next, while the DSP follows from the file
    // name alone.
    QTest::addRow("communication DSP, bridge module")
        << u"4100"_s << u"Kapo_Tandem_Communication_DSP_1.2.hex"_s << 1 << communication;
    // The tag is found although the name has a directory before it and a version after it.
    QTest::addRow("control DSP, probed device") << u"4200"_s << u"fw/Kapo_Tandem_Control_DSP_1.2.hex"_s << 2 << control;
    // The first tag of the table wins, wherever each stands in the path.
    QTest::addRow("both tags") << u"4100"_s << u"Kapo_Tandem_Control_DSP/Kapo_Tandem_Communication_DSP.hex"_s << 1
                               << communication;
}

void tst_SerialBridgePath::programsTheDspOfTheFile()
{
    QFETCH(QString, code);
    QFETCH(QString, fileName);
    QFETCH(int, dsp);
    QFETCH(QString, dspLine);

    // A password of the user's own: the worker sends the one it is given.
    sim::SerialBridgeConfig serial;
    serial.setup.password = u"Zq7wort"_s;
    BridgeRig rig(serial);
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));

    const WorkerReport report = runPath(rig, code, firmwareNamed(fileName), u"Zq7wort\r"_s);

    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.completions, 1);
    QCOMPARE(report.events.last(), u"completed"_s);
    QCOMPARE(pathLines(report), QStringList({u"Update Kapo-Tandem Firmware:"_s, dspLine, standInLine}) + runLines);
    QVERIFY(!report.log.join(u'\n').contains(u"Zq7wort"_s));

    // 0 before anything else, 70 once the flash is written, 100 just before the end.
    QCOMPARE(positions(report), QList<int>({0, 70, 100}));
    QCOMPARE(report.progressBetween(u"Writing completed!"_s, u"Set Baudrate to 921600..."_s), QList<int>({70}));
    const qsizetype hundred = report.events.lastIndexOf(u"progress"_s);
    QCOMPARE(report.progress.last(), 100);
    QCOMPARE(report.events.mid(hundred), QStringList({u"progress"_s, u"log"_s, u"completed"_s}));
    QVERIFY(report.progress.count(1) > 20);

    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    const sim::DspSnapshot &programmed = bridge.dsps[size_t(dsp - 1)];
    const sim::DspSnapshot &other = bridge.dsps[size_t(2 - dsp)];
    QVERIFY2(programmed.imageOk, qPrintable(programmed.imageError));
    QCOMPARE(programmed.erases, 1);
    QCOMPARE(programmed.protocolErrors, QStringList());
    QCOMPARE(programmed.flash, m_memory);
    QCOMPARE(other.boots, 0);
    QCOMPARE(other.erases, 0);
    // The programming mode of that DSP, then both back to normal operation.
    const QByteArray target = pinCommand(0x1B, 0x07, dsp == 1 ? 0x05 : 0x06);
    QCOMPARE(bridge.pinCommands.count(target), 1);
    QCOMPARE(bridge.pinCommands.last(), pinCommand(0x1B, 0x07, 0x07));
    QCOMPARE(bridge.pinStates, 0x07u);
    QCOMPARE(bridge.baudRate, 921600u);
    QCOMPARE(bridge.setupSaves, 2);
    QVERIFY(bridge.setupReceived.startsWith("Zq7wort\r\r\n"));
}

// ---- Refusals and faults -----------------------------------------------------------------------

void tst_SerialBridgePath::refusedWithoutAConnection_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("image"); // the file's text; the good image when empty
    QTest::addColumn<QString>("ip");
    QTest::addColumn<std::optional<QString>>("bootProgram");
    QTest::addColumn<QStringList>("lines");

    const std::optional<QString> standIn;
    const QStringList wrong {u"Update Kapo-Tandem Firmware:"_s, u"ERROR: wrong Firmware!"_s};
    QTest::addRow("control tag in lower case")
        << u"kapo_tandem_control_dsp.hex"_s << QByteArray() << QString() << standIn << wrong;
    QTest::addRow("no tag") << u"firmware.hex"_s << QByteArray() << QString() << standIn << wrong;
    const QStringList control {u"Update Kapo-Tandem Firmware:"_s, u"The 'Control DSP' will be programmed..."_s};
    // A name would be looked up on the network.
    QTest::addRow("address that is a name")
        << u"Kapo_Tandem_Control_DSP.hex"_s << QByteArray() << u"bridge.example"_s << standIn
        << control + QStringList {u"ERROR: \"bridge.example\" is not an IPv4 address!"_s};
    // Images the flash stage would fail on once the bridge is at 38400 baud, the DSP in its boot
    // program and its flash erased.
    const QString dsp = u"Kapo_Tandem_Control_DSP.hex"_s;
    const QByteArray low = hexFileText({{0x000100, patternBytes(64, 33)}});
    const QString lowError = u"ERROR: address are outside the programmable address range (a segment at word "
                             "address 0x000100), the flash was not erased!"_s;
    QTest::addRow("block at 0x000100") << dsp << low << QString() << standIn << control + QStringList {lowError};
    const QByteArray overlapping
        = hexFileText({{0x3E8000, patternBytes(64, 34)}}) + hexFileText({{0x3E8008, patternBytes(64, 35)}});
    const QString overlapError
        = u"ERROR: records of the firmware file overlap at word address 0x3E8008, the flash was not erased!"_s;
    QTest::addRow("overlapping records") << dsp << overlapping << QString() << standIn
                                         << control + QStringList {overlapError};
    QTest::addRow("not a HEX file") << dsp << QByteArray("firmware\n") << QString() << standIn
                                    << control + QStringList {u"ERROR: Parsing Failed!"_s};
    // The DSP would be left in programming mode and the bridge at the boot rate.
    QTest::addRow("no boot program") << dsp << QByteArray() << QString() << std::optional(QString())
                                     << control + QStringList {loadBootProgram(QString(), false).error};
    QTest::addRow("the stand-in, not accepted")
        << dsp << QByteArray() << QString() << std::optional(standInBootProgramPath())
        << control + QStringList {loadBootProgram(standInBootProgramPath(), false).error};
}

void tst_SerialBridgePath::refusedWithoutAConnection()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, image);
    QFETCH(QString, ip);
    QFETCH(std::optional<QString>, bootProgram);
    QFETCH(QStringList, lines);

    BridgeRig rig;
    QVERIFY(rig.start());
    QString path = firmwareNamed(fileName);
    if (!image.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(image), image.size());
    }
    const WorkerReport report = runPath(rig, u"4100"_s, path, QString(), ip, bootProgram);

    QCOMPARE(pathLines(report), lines);
    QCOMPARE(report.errors, 1);
    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.progress, QList<int>({0}));
    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    QCOMPARE(bridge.setupConnections, 0);
    QCOMPARE(bridge.pinConnections, 0);
    QCOMPARE(rig.commandConnections(), 0);
}

// The file is replaced by one the flash stage would refuse once the bridge is being set up: the
// DSP still gets the image that was checked.
void tst_SerialBridgePath::programsTheImageItChecked()
{
    BridgeRig rig;
    QVERIFY(rig.start());
    const QString path = firmwareNamed(u"Kapo_Tandem_Control_DSP.hex"_s);
    bool replaced = false;
    const auto replaceOnSetup = [&](firmwareUpgrade &worker) {
        // In the worker's thread, after the check and before the flash stage.
        connect(
            &worker, &firmwareUpgrade::signalPrintMessage, &worker,
            [&](const QString &message) {
                if (message == u"Set Baudrate to 38400..."_s)
                    replaced = writeHexFile(path, {{0x000100, patternBytes(64, 36)}});
            },
            Qt::DirectConnection);
    };
    const WorkerReport report = runPath(rig, u"4100"_s, path, QString(), QString(), std::nullopt, replaceOnSetup);

    QVERIFY(replaced);
    QCOMPARE(report.completions, 1);
    QCOMPARE(rig.snapshot().dsps[1].flash, m_memory);
}

void tst_SerialBridgePath::faultsStopTheRun_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QStringList>("lastLines");
    QTest::addColumn<bool>("flashWritten");
    QTest::addColumn<int>("progressPositions"); // how many of 0, 70, 100 went out

    const QString gpio = u"ERROR: GPIO not configured correctly!"_s;
    // The last pin command (the programming mode) is not taken.
    QTest::addRow("GPIO mismatch") << QByteArray(R"({"pins": {"replies": {"1B": "1B00000000"}}})")
                                   << QStringList {u"Set GPIO..."_s, gpio} << false << 1;
    QTest::addRow("autobaud echo in upper case")
        << QByteArray(R"({"dsp": {"autobaudEcho": "A"}})")
        << QStringList {u"Load Bootloader..."_s, u"ERROR: autobaud failed!"_s} << false << 1;
    QTest::addRow("erase answered NAK") << QByteArray(R"({"dsp": {"eraseReply": "nak"}})")
                                        << QStringList {u"Erase Timeout 20s"_s, u"ERROR: Flash Erase failed!"_s}
                                        << false << 1;
    QTest::addRow("CMD? after the erase ACK")
        << QByteArray(R"({"dsp": {"eraseReply": "ack-cmd", "lateReplyMs": 50}})")
        << QStringList {u"Erase Timeout 20s"_s, u"ERROR: Flash Erase failed!"_s} << false << 1;
    QTest::addRow("connection dropped while writing")
        << QByteArray(R"({"dsp": {"dropAfterSegments": 2}})")
        << QStringList {u"Write memory..."_s, u"ERROR: Connection lost while writing the memory!"_s} << false << 1;
    QTest::addRow("setup password refused")
        << QByteArray(R"({"setup": {"password": "Other"}})")
        << QStringList {u"Set Baudrate to 38400..."_s,
                        u"ERROR: Serial bridge setup failed, the bridge refused the setup password!"_s}
        << false << 1;
    // The firmware is in the flash; the channel cannot be set back.
    QTest::addRow("921600 setup gets no prompts")
        << QByteArray(R"({"setup": {"silentFromConnection": 2}})")
        << QStringList {u"Set Baudrate to 921600..."_s,
                        u"ERROR: Serial bridge setup failed, no \"Password  :\" prompt, the setup password was not sent!"_s}
        << true << 2;
    QTest::addRow("final pin sequence not taken")
        << QByteArray(R"({"pins": {"replies": {"1B": "1B00000000"}, "repliesFromConnection": 2}})")
        << QStringList {u"Lantronix Ready!"_s, u"Reset DSP..."_s, gpio} << true << 2;
}

void tst_SerialBridgePath::faultsStopTheRun()
{
    QFETCH(QByteArray, serial);
    QFETCH(QStringList, lastLines);
    QFETCH(bool, flashWritten);
    QFETCH(int, progressPositions);

    BridgeRig rig(serialFromJson(serial));
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));
    // The file is for the control DSP, so the checks below read dsps[1] as the target and dsps[0]
    // as the one to leave alone.
    const WorkerReport report = runPath(rig, u"4100"_s, firmwareNamed(u"Kapo_Tandem_Control_DSP.hex"_s));

    QCOMPARE(report.terminals(), 1);
    // The full log is printed on failure, because the count alone would not tell which stage went
    // wrong.
    QVERIFY2(report.errors == 1, qPrintable(report.log.join(u'\n')));
    QCOMPARE(report.events.last(), u"error"_s);
    // The size is compared first, since sliced() must not be given a negative start. Only the end
    // of the log is checked; the stages before it are covered by the successful runs.
    QVERIFY2(report.log.size() >= lastLines.size()
                 && report.log.sliced(report.log.size() - lastLines.size()) == lastLines,
             qPrintable(report.log.join(u'\n')));
    QVERIFY(!report.log.contains(completedLine));
    // The row gives how far the bar got: 1 keeps the first entry, {0}, and 2 keeps {0, 70}. No
    // fault row may reach 100.
    QCOMPARE(positions(report), QList<int>({0, 70, 100}).mid(0, progressPositions));
    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    // Compares the complete flash, so a partly written one counts as not written. The two late
    // faults expect it to be complete although the run ends in an error.
    QCOMPARE(bridge.dsps[1].flash == m_memory, flashWritten);
    QCOMPARE(bridge.dsps[0].boots, 0);
}

QTEST_GUILESS_MAIN(tst_SerialBridgePath)
#include "tst_serialbridgepath.moc"
