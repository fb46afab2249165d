// Firmware campaigns of the command line inside the network lab: several power supplies updated at
// once by the real program, one of them refusing the image and one never ending its install, and
// a campaign resumed after the program was killed half-way.

#include "settings/SettingsStore.h"
#include "support/CliProcess.h"
#include "support/NetLab.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

CliRun runCli(const QStringList &arguments, const QString &home)
{
    return runCliProgram(QStringLiteral(DM_CLI_PROGRAM), arguments, home);
}

struct Campaign {
    QTemporaryDir home;
    QString image;
    QStringList macs; // of 10.66.1.10 to 10.66.1.14
    QStringList labels;

    explicit Campaign(const NetLab &lab, int updateTimeoutMs)
    {
        // The simulated devices take an image of this size (see the lab file).
        QByteArray bytes(120000, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 71 + i / 313) & 0xff);
        image = home.filePath(u"psu.updt"_s);
        QFile file(image);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        QSettings settings(home.filePath(u".config/Quarnix/DeviceManager/"_s) + QLatin1String(settingsFileName),
                           QSettings::IniFormat);
        writeUpdateTimeout(settings, updateTimeoutMs);
        for (int host = 10; host <= 14; ++host) {
            const QString ip = u"10.66.1.%1"_s.arg(host);
            macs.append(lab.macOf(ip));
            labels.append(macs.constLast() + u' ' + ip);
        }
    }
};

} // namespace

class tst_CommandLineCampaignLab : public QObject
{
    Q_OBJECT

private slots:
    void fourAtOnce();
    void resumeAfterKill();
};

// Four at once: two are updated, one refuses the image, one is stopped by the update timeout; a
// failure does not stop the others, which were all running.
void tst_CommandLineCampaignLab::fourAtOnce()
{
    DM_NETLAB_OR_SKIP(lab);
    Campaign campaign(lab, 4000);
    QVERIFY(campaign.home.isValid() && !campaign.macs.contains(QString()));
    const CliRun run = runCli({u"update"_s, u"--file"_s, campaign.image, u"--parallel"_s, u"4"_s, campaign.macs.at(0),
                               campaign.macs.at(1), campaign.macs.at(2), campaign.macs.at(3)},
                              campaign.home.path());
    QVERIFY2(run.exitCode == 1, qPrintable(run.err + run.out));
    QStringList results = cliResultLines(run.out);
    results.sort();
    QCOMPARE(results,
             (QStringList {campaign.labels.at(0) + u": updated"_s, campaign.labels.at(1) + u": updated"_s,
                           campaign.labels.at(2) + u": failed"_s, campaign.labels.at(3) + u": failed"_s}));
    QVERIFY2(run.err.contains(u"[%1] CRITICAL: update error: "_s.arg(campaign.labels.at(2))), qPrintable(run.err));
    QVERIFY(run.err.contains(u"[%1] The update timeout of 4000 ms has passed"_s.arg(campaign.labels.at(3))));
    QVERIFY(run.err.contains(u"2 of 4 devices updated."_s));
    // Every device had begun before the first was done.
    const qsizetype firstDone = run.err.indexOf(u"] Firmware Updated!"_s);
    QVERIFY(firstDone > 0);
    for (int i = 0; i < 4; ++i) {
        const qsizetype begun = run.err.indexOf(u'[' + campaign.labels.at(i) + u"] "_s);
        QVERIFY2(begun >= 0 && begun < firstDone, qPrintable(run.err));
    }
    // Each line of the combined log names its device.
    for (const QString &line : run.err.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'['))
            QVERIFY2(std::any_of(campaign.labels.cbegin(), campaign.labels.cend(),
                                 [&line](const QString &label) { return line.startsWith(u'[' + label + u"] "_s); }),
                     qPrintable(line));
    }
    for (int host = 10; host <= 13; ++host)
        QCOMPARE(int(lab.imagesReceivedBy(u"10.66.1.%1"_s.arg(host)).size()), 1);
}

// The program is killed while the second of three devices is being updated: a resume updates the
// third, lists the second as interrupted and leaves the first alone; no device is updated twice.
void tst_CommandLineCampaignLab::resumeAfterKill()
{
    DM_NETLAB_OR_SKIP(lab);
    Campaign campaign(lab, 120000);
    QVERIFY(campaign.home.isValid());
    const QList<int> devices {0, 1, 4};

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, campaign.home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, campaign.home.filePath(u".config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, campaign.home.filePath(u".local/share"_s));
    process.setProcessEnvironment(environment);
    QStringList arguments {u"update"_s, u"--file"_s, campaign.image};
    for (const int i : devices)
        arguments.append(campaign.macs.at(i));
    const QMap<int, int> uploadsBefore {{0, int(lab.imagesReceivedBy(u"10.66.1.10"_s).size())},
                                        {1, int(lab.imagesReceivedBy(u"10.66.1.11"_s).size())},
                                        {4, int(lab.imagesReceivedBy(u"10.66.1.14"_s).size())}};
    process.start(QStringLiteral(DM_CLI_PROGRAM), arguments);
    QVERIFY(process.waitForStarted(10000));
    // The second device has begun once its first progress line is out.
    QByteArray out;
    const QByteArray begun = (campaign.labels.at(1) + u": 0%\n"_s).toUtf8();
    QDeadlineTimer deadline(90000);
    while (!out.contains(begun) && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
    }
    QVERIFY2(out.contains(begun), out.constData());
    QVERIFY(out.contains((campaign.labels.at(0) + u": updated\n"_s).toUtf8()));
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);

    const CliRun resumed = runCli({u"update"_s, u"--resume"_s}, campaign.home.path());
    QVERIFY2(resumed.exitCode == 1, qPrintable(resumed.err + resumed.out));
    QCOMPARE(
        cliResultLines(resumed.out),
        (QStringList {campaign.labels.at(0) + u": updated before"_s,
                      campaign.labels.at(1) + u": interrupted: check it"_s, campaign.labels.at(4) + u": updated"_s}));
    QCOMPARE(int(lab.imagesReceivedBy(u"10.66.1.10"_s).size()), uploadsBefore.value(0) + 1);
    QCOMPARE(int(lab.imagesReceivedBy(u"10.66.1.14"_s).size()), uploadsBefore.value(4) + 1);

    // Checked, the interrupted one is updated on the user's word; nothing else is sent.
    const CliRun retried = runCli({u"update"_s, u"--resume"_s, u"--retry-interrupted"_s}, campaign.home.path());
    QVERIFY2(retried.exitCode == 0, qPrintable(retried.err + retried.out));
    QVERIFY(cliResultLines(retried.out).contains(campaign.labels.at(1) + u": updated"_s));
    QCOMPARE(int(lab.imagesReceivedBy(u"10.66.1.10"_s).size()), uploadsBefore.value(0) + 1);
    QCOMPARE(int(lab.imagesReceivedBy(u"10.66.1.14"_s).size()), uploadsBefore.value(4) + 1);
    QVERIFY(int(lab.imagesReceivedBy(u"10.66.1.11"_s).size()) >= uploadsBefore.value(1) + 1);
}

QTEST_GUILESS_MAIN(tst_CommandLineCampaignLab)
#include "tst_commandline_campaign_lab.moc"
