// The command line's firmware update inside the network lab: the real program finds the power
// supplies by its own scan or reaches one by its address, updates them one after another, and the
// simulated devices say what they received.

#include "support/CliProcess.h"
#include "support/NetLab.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

CliRun runCli(const QStringList &arguments, const QString &home)
{
    return runCliProgram(QStringLiteral(DM_CLI_PROGRAM), arguments, home);
}

// The percentages of the progress lines of `label`, in order.
QList<int> progressOf(const QString &out, const QString &label)
{
    QList<int> values;
    const QRegularExpression line(u"^%1: (\\d+)%$"_s.arg(QRegularExpression::escape(label)),
                                  QRegularExpression::MultilineOption);
    for (QRegularExpressionMatchIterator it = line.globalMatch(out); it.hasNext();)
        values.append(it.next().captured(1).toInt());
    return values;
}

} // namespace

class tst_CommandLineUpdateLab : public QObject
{
    Q_OBJECT

private slots:
    void updatesByMacAndByAddress();
};

void tst_CommandLineUpdateLab::updatesByMacAndByAddress()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The simulated devices take an image of this size (see the lab file).
    QByteArray image(120000, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 131 + i / 977) & 0xff);
    const QString path = home.filePath(u"psu.updt"_s);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    }
    const QString sent = QString::number(image.size()) + u' '
        + QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());

    const QString macA = lab.macOf(u"10.65.1.10"_s);
    const QString macB = lab.macOf(u"10.65.1.11"_s);
    const QString a = macA + u" 10.65.1.10"_s;
    const QString b = macB + u" 10.65.1.11"_s;
    const QString c = u"- 10.65.1.12"_s;

    // One by MAC, one by address: both updated.
    const CliRun both = runCli({u"update"_s, u"--file"_s, path, macA, u"--ip"_s, u"10.65.1.12"_s}, home.path());
    QVERIFY2(both.exitCode == 0, qPrintable(both.err + both.out));
    QCOMPARE(cliResultLines(both.out), (QStringList {a + u": updated"_s, c + u": updated"_s}));
    for (const QString &label : {a, c}) {
        const QList<int> progress = progressOf(both.out, label);
        QVERIFY2(progress.size() >= 3 && progress.front() == 0 && progress.back() == 100, qPrintable(both.out));
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    }
    QVERIFY(both.out.indexOf(a + u": 100%"_s) < both.out.indexOf(c + u": 0%"_s));
    QVERIFY2(both.err.contains(u"[%1] Device name: #VER:PSU-A:2.0.1\n"_s.arg(a)), qPrintable(both.err));
    QVERIFY(both.err.contains(u"[%1] Device name: #VER:PSU-C:3.4.1\n"_s.arg(c)));
    QVERIFY(both.err.contains(u"[%1] Firmware Updated!\n"_s.arg(a)));
    QVERIFY(both.err.contains(u"[%1] Firmware Updated!\n"_s.arg(c)));
    QVERIFY(both.err.endsWith(u"2 of 2 devices updated.\n"_s));
    QCOMPARE(lab.imagesReceivedBy(u"10.65.1.10"_s), QStringList {sent});
    QCOMPARE(lab.imagesReceivedBy(u"10.65.1.12"_s), QStringList {sent});

    // The first device refuses the image; the second is updated all the same; exit code 1.
    const CliRun failing = runCli({u"update"_s, u"--file"_s, path, macB, macA}, home.path());
    QCOMPARE(failing.exitCode, 1);
    QCOMPARE(cliResultLines(failing.out), (QStringList {b + u": failed"_s, a + u": updated"_s}));
    QVERIFY2(failing.out.indexOf(b + u": failed"_s) < failing.out.indexOf(a + u": 0%"_s), qPrintable(failing.out));
    QCOMPARE(progressOf(failing.out, a).back(), 100);
    QVERIFY2(failing.err.contains(u"[%1] CRITICAL: update error: "_s.arg(b)), qPrintable(failing.err));
    QVERIFY(failing.err.endsWith(u"1 of 2 devices updated.\n"_s));
    QCOMPARE(lab.imagesReceivedBy(u"10.65.1.10"_s), (QStringList {sent, sent}));
    QCOMPARE(lab.imagesReceivedBy(u"10.65.1.11"_s), QStringList {sent}); // it received the image, then refused it

    // A device that did not answer the scan: nothing is sent to anyone.
    const CliRun missing = runCli({u"update"_s, u"--file"_s, path, macA, u"02:51:0A:41:01:99"_s}, home.path());
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains(u"No device with MAC 02:51:0A:41:01:99 answered the scan (3 devices found)."_s),
             qPrintable(missing.err));
    QCOMPARE(missing.out, a + u": not updated\n02:51:0A:41:01:99 -: not found\n"_s);
    QCOMPARE(lab.imagesReceivedBy(u"10.65.1.10"_s).size(), 2);
}

QTEST_GUILESS_MAIN(tst_CommandLineUpdateLab)
#include "tst_commandline_update_lab.moc"
