#include "WindowHarness.h"
#include "netconfig/NewNetwSettings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

// Markup a device may send as any of its texts. The picture names nothing, so that a fault shows
// in the walk below and never loads anything.
const QString markup = u"<b>BOLD</b><img src=\"nowhere.png\">"_s;

bool showsMarkup(const QString &text)
{
    return text.contains(u"<b>BOLD"_s);
}

// Every place where the toolkit would render device text as rich text: a label that shows it and
// is not plain text, a tooltip that looks like rich text and carries the markup unescaped, a
// message box that shows it and is not plain text.
QStringList richTextFaults()
{
    QStringList faults;
    const auto where = [](const QObject *object) {
        return QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName();
    };
    const auto checkToolTip = [&faults](const QString &tip, const QString &place) {
        if (showsMarkup(tip) && Qt::mightBeRichText(tip))
            faults.append(place + u": tooltip "_s + tip);
    };
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (const QWidget *widget : widgets) {
        checkToolTip(widget->toolTip(), where(widget));
        if (const auto *label = qobject_cast<const QLabel *>(widget);
            label && label->textFormat() != Qt::PlainText && label->text().contains(u"BOLD"_s))
            faults.append(where(label) + u": label "_s + label->text());
        if (const auto *box = qobject_cast<const QMessageBox *>(widget);
            box && box->textFormat() != Qt::PlainText && box->text().contains(u"BOLD"_s))
            faults.append(where(box) + u": message box "_s + box->text());
        if (const auto *view = qobject_cast<const QAbstractItemView *>(widget); view && view->model()) {
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                for (int column = 0; column < model->columnCount(); ++column) {
                    checkToolTip(model->index(row, column).data(Qt::ToolTipRole).toString(),
                                 where(view) + u" cell %1,%2"_s.arg(row).arg(column));
                }
            }
        }
    }
    return faults;
}

// Two pairs of devices on one address each: one with markup in every field but its code and MAC,
// one whose address and MAC are markup.
QList<Device_t> hostileScan()
{
    Device_t all;
    all.code = u"1100"_s;
    all.moduleId = all.group = all.description = all.brand = all.serialNumber = all.firmware = markup;
    all.netmask = all.gateway = all.dhcp = markup;
    all.mac = u"02:51:0A:00:00:05"_s;
    all.ip = u"10.0.0.5"_s;
    all.additionalInfo = {{{markup, markup}}};
    Device_t neighbour = makeDevice(u"1100"_s, markup, u"10.0.0.5"_s, markup);
    neighbour.mac = u"02:51:0A:00:00:06"_s;
    neighbour.serialNumber = markup;
    Device_t address = makeDevice(u"2100"_s, markup, markup, markup);
    address.mac = markup;
    Device_t other = makeDevice(u"2100"_s, u"BL-2"_s, markup);
    other.mac = u"02:51:0A:00:00:08"_s;
    return {all, neighbour, address, other};
}

} // namespace

class tst_PlainText : public QObject
{
    Q_OBJECT

private slots:
    void deviceTextIsNeverRendered();
};

void tst_PlainText::deviceTextIsNeverRendered()
{
    WindowHarness h;
    h.systemInterfaces
        = QList<SystemAddressEntry> {{u"eth0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)}};
    MainWindow &window = h.open();
    window.show();
    h.scan(hostileScan());
    QCOMPARE(h.table()->rowCount(), 4);
    QVERIFY2(richTextFaults().isEmpty(), qPrintable(richTextFaults().join(u'\n')));

    // The information page and the configure page of each device.
    for (const char *page : {"infoBtn", "configBtn"}) {
        h.find<QPushButton>(page)->click();
        for (int index = 0; index < 4; ++index) {
            h.selectDevice(index);
            const QStringList faults = richTextFaults();
            QVERIFY2(faults.isEmpty(),
                     qPrintable(u"%1, device %2:\n"_s.arg(QLatin1String(page)).arg(index) + faults.join(u'\n')));
        }
    }
    h.find<QPushButton>("updateBtn")->click();
    QVERIFY2(richTextFaults().isEmpty(), qPrintable(richTextFaults().join(u'\n')));

    // The multi-device dialog with a file of its own: named with markup, and changing the values
    // that the scan shows as markup.
    window.findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    auto *dialog = window.findChildren<NewNetwSettings *>().value(0);
    QVERIFY(dialog);
    QVERIFY2(richTextFaults().isEmpty(), qPrintable(richTextFaults().join(u'\n')));
    // A name holds no slash, so no closing tag.
    h.importPath = h.dir.filePath(u"<b>BOLD<img src=\"nowhere.png\">.csv"_s);
    QFile file(h.importPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("MAC,IP,NETMASK,GATEWAY\r\n02:51:0A:00:00:05,10.0.0.50,255.255.255.0,10.0.0.1\r\n");
    file.close();
    emit dialog->findChild<QPushButton *>(u"loadCsvBtn"_s)->released();
    const auto *wait = dialog->findChild<QLabel *>(u"labelWait"_s);
    QVERIFY2(wait->text().contains(u"BOLD"_s), qPrintable(wait->text() + h.criticals.join(u'\n')));
    const auto *table = dialog->findChild<QTableWidget *>(u"tableNetwSet"_s);
    QVERIFY(table->item(0, 4)->toolTip().contains(u"BOLD"_s));
    QVERIFY2(richTextFaults().isEmpty(), qPrintable(richTextFaults().join(u'\n')));

    // What a tooltip holds is the text itself: shown as rich text it reads as the device sent it.
    QTextDocument shown;
    shown.setHtml(table->item(0, 4)->toolTip());
    QCOMPARE(shown.toPlainText(), u"Changed: the scan shows "_s + markup);
}

QTEST_MAIN(tst_PlainText)
#include "tst_plaintext.moc"
