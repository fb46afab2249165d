// The firmware queue end to end, inside the network lab: the window finds three power supplies of
// one code by its own scan, the user selects them and presses Update, and each simulated device
// confirms that the bytes it received are the file, byte for byte (size and SHA-256).

#include "FirmwareTestSupport.h"
#include "WindowHarness.h"
#include "support/NetLab.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

class tst_FirmwareLab : public QObject
{
    Q_OBJECT

private slots:
    void queueOfThreePowerSupplies();
};

void tst_FirmwareLab::queueOfThreePowerSupplies()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The simulated devices take an image of this size (see the lab file).
    const QByteArray image = imageBytes(300000);
    const QString path = dir.filePath(u"psu.updt"_s);
    QVERIFY(writeFile(path, image));
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());

    WindowHarness h;
    QStringList boxes;
    MainWindowSeams seams = h.seams();
    seams.scan = nullptr; // the real engine, on the lab's interfaces
    seams.critical = [&boxes](QWidget *, const QString &title, const QString &text) {
        boxes.append(u"critical|"_s + title + u'|' + text);
    };
    seams.information = [&boxes](QWidget *, const QString &title, const QString &text) {
        boxes.append(u"information|"_s + title + u'|' + text);
    };
    seams.firmwarePorts = {lab.ports.command, lab.ports.upload};
    h.window = std::make_unique<MainWindow>(nullptr, seams); // the product's timings

    h.find<QPushButton>("scanBtn")->click();
    h.find<QPushButton>("updateBtn")->click();
    QStringList targets;
    for (int row = 0; row < h.table()->rowCount(); ++row) {
        const QString ip = h.table()->item(row, 4)->text();
        const auto instrument = std::find_if(lab.instruments.cbegin(), lab.instruments.cend(),
                                             [&ip](const LabInstrument &i) { return i.ip.toString() == ip; });
        QVERIFY2(instrument != lab.instruments.cend(), qPrintable(ip));
        if (instrument->code == u"1100"_s) {
            qobject_cast<QCheckBox *>(h.table()->cellWidget(row, 0))->setChecked(true);
            targets.append(ip);
        }
    }
    QCOMPARE(targets.size(), 3);
    h.find<QLineEdit>("lineEditFirmware1")->setText(path);
    h.find<QPushButton>("updateFwBtn")->click();

    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 120000);
    const QString log = h.find<QPlainTextEdit>("plainTextEditFirmware")->toPlainText();
    QVERIFY2(boxes == QStringList {u"information|Firmware Upgrade|Device succesfuly updated!"_s},
             qPrintable(boxes.join(u'|') + u'\n' + log.right(800)));
    QCOMPARE(log.count(u"Firmware Updated!"_s), 3);
    QCOMPARE(log.count(u"\nWARNING: CANNOT REBOOT! PLEASE REBOOT MANUALLY"_s), 0);

    // What each device received, from the simulators' own logs.
    const QStringList simulatorLog = lab.simulatorLog(u"u"_s);
    for (const QString &ip : std::as_const(targets)) {
        const QRegularExpression received(
            u"upload %1:%2 <- .*: received (\\d+) bytes, sha256 ([0-9a-f]+)"_s.arg(QRegularExpression::escape(ip))
                .arg(lab.ports.upload));
        QStringList uploads;
        for (const QString &line : simulatorLog) {
            const QRegularExpressionMatch match = received.match(line);
            if (match.hasMatch())
                uploads.append(match.captured(1) + u' ' + match.captured(2));
        }
        QCOMPARE(uploads, QStringList {QString::number(image.size()) + u' ' + sha});
    }
    // The success started a new scan: the table is back with all devices, none selected.
    QCOMPARE(h.table()->rowCount(), 5);
    for (int row = 0; row < h.table()->rowCount(); ++row)
        QVERIFY(!qobject_cast<QCheckBox *>(h.table()->cellWidget(row, 0))->isChecked());
}

QTEST_MAIN(tst_FirmwareLab)
#include "tst_firmware_lab.moc"
