// The command line's network configuration inside the network lab: the real program sends the
// messages, the simulated instruments take them (or ignore them), and the scan that follows says
// which change took effect.

#include "support/CliProcess.h"
#include "support/NetLab.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

CliRun runCli(const QStringList &arguments, const QString &home)
{
    return runCliProgram(QStringLiteral(DM_CLI_PROGRAM), arguments, home, 60000);
}

} // namespace

class tst_CommandLineConfigLab : public QObject
{
    Q_OBJECT

private slots:
    void changesAreConfirmedByTheRescan();
};

void tst_CommandLineConfigLab::changesAreConfirmedByTheRescan()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir home;
    // A device that moves takes a moment, and answers come late, on a loaded machine (a CI runner
    // with the sanitizer builds of the other tests beside this one).
    const QStringList common {u"--wait"_s, u"2500"_s, u"--scan-time"_s, u"600"_s};

    // A power supply takes its new address; the rescan finds it there.
    const CliRun taken = runCli(
        QStringList {u"config"_s, lab.macOf(u"10.63.1.11"_s), u"--ip"_s, u"10.63.1.111"_s} + common, home.path());
    QVERIFY2(taken.exitCode == 0, qPrintable(taken.err + taken.out));
    QVERIFY2(taken.out.contains(u"PAGE (MAC "_s) && taken.out.contains(u": took effect"_s), qPrintable(taken.out));

    // A device that ignores configuration messages: sent, not applied, exit code 1.
    const CliRun ignored = runCli(
        QStringList {u"config"_s, lab.macOf(u"10.63.1.13"_s), u"--ip"_s, u"10.63.1.113"_s} + common, home.path());
    QCOMPARE(ignored.exitCode, 1);
    QVERIFY2(ignored.out.contains(u"not applied, it answers with IP address 10.63.1.13 instead of 10.63.1.113"_s),
             qPrintable(ignored.out));

    // The address of another device is refused before anything is sent.
    const CliRun duplicate = runCli(
        QStringList {u"config"_s, lab.macOf(u"10.63.1.12"_s), u"--ip"_s, u"10.63.1.10"_s} + common, home.path());
    QCOMPARE(duplicate.exitCode, 1);
    QVERIFY2(duplicate.err.contains(u"10.63.1.10 is also the address of CORE"_s), qPrintable(duplicate.err));
    QVERIFY(duplicate.err.contains(u"Nothing was sent"_s));

    // The bridged supply moves by its IP-SETUP packet; only its address can be confirmed.
    const CliRun bridge = runCli(
        QStringList {u"config"_s, lab.macOf(u"10.63.1.50"_s), u"--ip"_s, u"10.63.1.150"_s} + common, home.path());
    QVERIFY2(bridge.exitCode == 0, qPrintable(bridge.err + bridge.out));
    QVERIFY2(bridge.out.contains(u"took effect"_s), qPrintable(bridge.out));

    const CliRun unknown = runCli({u"config"_s, u"02:51:0A:3F:01:99"_s, u"--ip"_s, u"10.63.1.99"_s}, home.path());
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY2(unknown.err.contains(u"No device with MAC 02:51:0A:3F:01:99 answered the scan"_s),
             qPrintable(unknown.err));

    // The undo takes the last change that was sent (the bridged supply's, not the unknown MAC's) and
    // moves the device back; the rescan confirms it.
    const CliRun undo = runCli(QStringList {u"config"_s, u"--undo"_s} + common, home.path());
    QVERIFY2(undo.exitCode == 0, qPrintable(undo.err + undo.out));
    QVERIFY2(undo.err.contains(u"Undoing the change of "_s), qPrintable(undo.err));
    QVERIFY2(undo.out.contains(u": took effect"_s), qPrintable(undo.out));
    QVERIFY(QFile::exists(home.filePath(u".local/share/Quarnix/DeviceManager/network-changes.jsonl"_s)));
    const CliRun back = runCli({u"scan"_s, u"--scan-time"_s, u"600"_s}, home.path());
    QVERIFY2(back.out.contains(u"10.63.1.50"_s) && !back.out.contains(u"10.63.1.150"_s), qPrintable(back.out));
}

QTEST_GUILESS_MAIN(tst_CommandLineConfigLab)
#include "tst_commandline_config_lab.moc"
