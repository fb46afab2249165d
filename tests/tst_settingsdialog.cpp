// The settings dialog: its form, what Apply emits, the address fields, the unicast range check,
// keys on its buttons, and the window's handlers that take the values live and into the file.

#include "WindowHarness.h"
#include "firmware/serialbridge/BootProgram.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// Every signal of a dialog, in order, as "name value".
struct Recorder {
    // The connected lambdas reach this list through the captured this pointer, so a recorder must
    // stay where it was built and must not be copied or moved while its dialog can still emit.
    QStringList log;

    // Build the recorder after open(), so that whatever the setters cause on a fresh dialog stays
    // out of the log.
    explicit Recorder(Settings &d)
    {
        // Each factory returns a slot that keeps the bare name pointer. That works because the
        // callers below pass string literals, which live as long as the program.
        const auto number = [this](const char *name) {
            return [this, name](int value) { log.append(QString::fromLatin1(name) + u' ' + QString::number(value)); };
        };
        const auto flag = [this](const char *name) {
            return [this, name](bool on) { log.append(QString::fromLatin1(name) + (on ? u" true"_s : u" false"_s)); };
        };
        // A null address has an empty text, which would be hard to see in a log line, so it is
        // written as "null".
        const auto address = [this](const char *name) {
            return [this, name](const QHostAddress &ip) {
                log.append(QString::fromLatin1(name) + u' ' + (ip.isNull() ? u"null"_s : ip.toString()));
            };
        };
        // The dialog is the context object and everything runs in one thread, so a slot runs
        // inside the emit and the log is complete when click() returns. The log shows the order of
        // emission, not the order of these connects.
        QObject::connect(&d, &Settings::signalChangeBroadcastTime, &d, number("BroadcastTime"));
        QObject::connect(&d, &Settings::signalChangeTimeout, &d, number("Timeout"));
        QObject::connect(&d, &Settings::signalChangeFlagManualIP, &d, flag("FlagManualIP"));
        QObject::connect(&d, &Settings::signalChangeFlagUnicast, &d, flag("FlagUnicast"));
        QObject::connect(&d, &Settings::signalChangeStartIp, &d, address("StartIp"));
        QObject::connect(&d, &Settings::signalChangeEndIp, &d, address("EndIp"));
        QObject::connect(&d, &Settings::signalChangeNumbeOfThreads, &d, number("NumbeOfThreads"));
        QObject::connect(&d, &Settings::signalChangeWaitForBytesWritten, &d, number("WaitForBytesWritten"));
        QObject::connect(&d, &Settings::signalChangeWaitForReadyRead, &d, number("WaitForReadyRead"));
        QObject::connect(&d, &Settings::signalChangeWaitForConnected, &d, number("WaitForConnected"));
        // An empty path is logged as the name with a trailing space, which keeps "cleared" apart
        // from "not emitted".
        QObject::connect(&d, &Settings::signalChangeBootProgram, &d,
                         [this](const QString &path) { log.append(u"BootProgram "_s + path); });
        QObject::connect(&d, &Settings::signalClose, &d, [this] { log.append(u"Close"_s); });
    }
};

struct Opening {
    int scanTime = 200;
    int timeout = 120000;
    bool manualIp = false;
    bool unicast = false;
    QString start = u"192.168.0.1"_s;
    QString end = u"192.168.0.254"_s;
    int threads = 10;
    // One value serves all three TCP waits.
    int waits = 1000;
};

// What the window hands a new dialog, in the window's order.
void open(Settings &d, const Opening &o)
{
    d.setBroadcastTime(o.scanTime);
    d.setTimeout(o.timeout);
    d.setFlagManualIP(o.manualIp);
    d.setFlagUnicast(o.unicast);
    // A null or unreadable text gives a null QHostAddress, which is how a test hands the dialog a
    // range that is no address.
    d.setStartIp(QHostAddress(o.start));
    d.setEndIp(QHostAddress(o.end));
    d.setNumberOfThreads(o.threads);
    d.setWaitForBytesWritten(o.waits);
    d.setWaitForReadyRead(o.waits);
    d.setWaitForConnected(o.waits);
}

// Applies "objectName=value" as a user would: a box value, a tick or a field text.
void edit(QWidget &dialog, const QString &change)
{
    const QString name = change.section(u'=', 0, 0);
    // Everything after the first equals sign is the value, so a file path may contain further
    // ones, and "name=" gives an empty text that clears a field.
    const QString value = change.section(u'=', 1);
    QObject *w = dialog.findChild<QObject *>(name);
    // A failed check returns from this helper alone. The calling test is marked as failed but runs
    // on.
    QVERIFY2(w, qPrintable(name));
    // QDoubleSpinBox and QSpinBox are siblings, neither derived from the other, so each needs its
    // own cast. Both clamp a value to their range, so 40 set in a box that ends at 16 becomes 16.
    if (auto *box = qobject_cast<QDoubleSpinBox *>(w))
        box->setValue(value.toDouble());
    else if (auto *spin = qobject_cast<QSpinBox *>(w))
        spin->setValue(value.toInt());
    else if (auto *check = qobject_cast<QCheckBox *>(w))
        check->setChecked(value == u"true"_s);
    else if (auto *line = qobject_cast<QLineEdit *>(w))
        line->setText(value);
}

// Both the type and the object name must match. Most callers use the result without a check, so
// the warning tells which name was wrong.
template<typename T> T *child(QWidget &parent, const char *name)
{
    T *w = parent.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no widget %s", name);
    return w;
}

} // namespace

// The tests up to bootProgram() drive a bare dialog and read its signals from a Recorder; the
// later ones open the main window through WindowHarness and check the live scan options and the
// settings file. Qt Test runs the slots in the order declared here and feeds each one from the
// slot of the same name ending in _data.
class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void boxes_data();
    void boxes();

    void applyEmits_data();
    void applyEmits();
    void cancelAndTitleBarClose();
    void addressFieldCheck_data();
    void addressFieldCheck();
    void invalidStartThenValidEnd();
    void untickingUnicast();
    void unicastRange_data();
    void unicastRange();
    void keysOnButtons();

    void bootProgram_data();
    void bootProgram();
    void appliedValuesGoLiveAndIntoTheFile();
    void bootProgramIntoTheFile();
    void campaignLimitsIntoTheFile();
    void cancelChangesNothing();

private:
    // A member, so that bootProgram_data() can put paths into its rows and bootProgram() can write
    // the files under the same paths. The directory goes away with the test object.
    QTemporaryDir m_dir;
};

void tst_SettingsDialog::form()
{
    Settings d;
    QCOMPARE(d.windowTitle(), u"Settings"_s);
    // Equal minimum and maximum sizes make the dialog impossible to resize.
    QCOMPARE(d.minimumSize(), QSize(600, 440));
    QCOMPARE(d.maximumSize(), QSize(600, 440));
    // Not being modal is what lets two dialogs be open at the same time, as cancelChangesNothing()
    // does.
    QVERIFY(!d.isModal());

    // findChildren() walks the object tree, so this order follows how the labels are created and
    // parented. The comparison is exact: a new label, a moved one or a lost trailing space, as in
    // "Scan Timeout [s] ", fails it.
    const QStringList labels {u"Scan Options"_s,
                              u"Scan Timeout [s] "_s,
                              u"Enable Unicast Scan"_s,
                              u"Unicast Scan Range"_s,
                              u"Firmware Update Options"_s,
                              u"Update Timeout [s]"_s,
                              u"Enable Manual IP Option*"_s,
                              u"*This option works only for Power Supplies in Recovery Mode"_s,
                              u"DSP Boot Program"_s,
                              u"Devices updated at once"_s,
                              u"Stop starting devices after failures"_s,
                              u"TCP Options"_s,
                              u"Number of Threads"_s,
                              u"Wait for bytes written [ms]"_s,
                              u"Wait for ready read [ms]"_s,
                              u"Wait for connected [ms]"_s};
    QStringList shown;
    const QList<QLabel *> found = d.findChildren<QLabel *>();
    for (const QLabel *label : found)
        shown.append(label->text());
    QCOMPARE(shown, labels);
    // Index 7 is the asterisked note; inserting a label before it in the list shifts this check
    // too.
    QCOMPARE(child<QLabel>(d, "labelWarning")->text(), labels.at(7));

    // Sections top to bottom, in the frames the style sheet draws as cards.
    const char *const frames[] = {"frameBroadcast", "frameTimeout", "frameTcpOptions", "btnFrame"};
    // Starting below zero lets the first frame sit at y = 0.
    int lastY = -1;
    // The layout gives the frames their final positions when the dialog is shown, so the y values
    // mean nothing before this.
    d.show();
    for (const char *name : frames) {
        const QFrame *frame = child<QFrame>(d, name);
        QVERIFY2(frame->y() > lastY, name);
        lastY = frame->y();
    }

    // These are the form's own texts, seen because no setter has run yet. They differ from the
    // range in Opening, so a test can tell whether setStartIp() and setEndIp() took effect.
    QCOMPARE(child<QLineEdit>(d, "lineEditStart")->text(), u"192.168.0.10"_s);
    QCOMPARE(child<QLineEdit>(d, "lineEditStop")->text(), u"192.168.0.20"_s);
    // The captions of the two check boxes are separate labels, so the boxes themselves carry no
    // text and depend on the accessible name checked further down.
    QVERIFY(child<QCheckBox>(d, "checkBoxEnableUnicast")->text().isEmpty());
    QVERIFY(child<QCheckBox>(d, "checkBoxEnable")->text().isEmpty());

    const struct {
        const char *name;
        const char *text;
    } buttons[] = {{"closeBtn", "Cancel"}, {"applyBtn", "Apply"}};
    for (const auto &b : buttons) {
        const auto *button = child<QPushButton>(d, b.name);
        QCOMPARE(button->text(), QString::fromLatin1(b.text));
        QVERIFY(!button->icon().isNull());
        // In a QDialog a default or auto-default button is pressed by Return from elsewhere in the
        // form. With both off, Return in an address field cannot apply or cancel by accident.
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        QCOMPARE(button->parentWidget()->objectName(), u"btnFrame"_s);
    }

    const QList<QWidget *> widgets = d.findChildren<QWidget *>();
    for (const QWidget *w : widgets) {
        const bool control = qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
            || qobject_cast<const QLineEdit *>(w);
        // Skips the parts Qt builds into its own widgets: children named with the "qt_" prefix and
        // the line edit inside a spin box. Every other button, check box, spin box and line edit
        // must have a name for screen readers.
        if (control && !w->objectName().startsWith(u"qt_"_s) && !qobject_cast<const QAbstractSpinBox *>(w->parent()))
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
}

void tst_SettingsDialog::boxes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("step");
    // The one box with decimals: steps of 0.01 s are 10 ms, and the maximum of 99.99 s is 99990
    // ms, the figure the rows of applyEmits_data() expect.
    QTest::addRow("scan time") << u"doubleSpinBoxBroadcastTime"_s << 2 << 99.99 << 1.0;
    QTest::addRow("update timeout") << u"doubleSpinBoxTimeout"_s << 0 << 1000.0 << 1.0;
    QTest::addRow("threads") << u"doubleSpinBoxThreadsNumber"_s << 0 << 50.0 << 1.0;
    QTest::addRow("bytes written") << u"doubleSpinBoxWaitForBytesWritten"_s << 0 << 10000.0 << 100.0;
    QTest::addRow("ready read") << u"doubleSpinBoxWaitForReadyRead"_s << 0 << 10000.0 << 100.0;
    QTest::addRow("connected") << u"doubleSpinBoxWaitForConnected"_s << 0 << 10000.0 << 100.0;
}

void tst_SettingsDialog::boxes()
{
    QFETCH(QString, name);
    QFETCH(int, decimals);
    QFETCH(double, maximum);
    QFETCH(double, step);
    Settings d;
    const auto *box = d.findChild<QDoubleSpinBox *>(name);
    QVERIFY(box);
    QCOMPARE(box->decimals(), decimals);
    // Zero is within the range of every box here, so a user can enter a 0 that the settings file
    // later refuses; see appliedValuesGoLiveAndIntoTheFile().
    QCOMPARE(box->minimum(), 0.0);
    QCOMPARE(box->maximum(), maximum);
    QCOMPARE(box->singleStep(), step);
}

void tst_SettingsDialog::applyEmits_data()
{
    QTest::addColumn<int>("scanTime");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("unicast");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("emitted");

    // Holds the unicast entry alone; each row adds "Close" itself. The flag is emitted on every
    // successful Apply, changed or not, unlike the numbers.
    const QString offAndClose = u"FlagUnicast false"_s;
    // Numbers equal to those the dialog was opened with are not emitted, and with unicast off the
    // two addresses are left out as well.
    QTest::addRow("nothing touched") << 200 << 10 << false << QStringList() << QStringList {offAndClose, u"Close"_s};
    QTest::addRow("nothing touched, unicast on")
        << 200 << 10 << true << QStringList()
        << QStringList {u"FlagUnicast true"_s, u"StartIp 192.168.0.1"_s, u"EndIp 192.168.0.254"_s, u"Close"_s};
    // The box shows 1.23 s; the working value follows the box, not the stored 1234 ms.
    QTest::addRow("1234 ms") << 1234 << 10 << false << QStringList()
                             << QStringList {u"BroadcastTime 1230"_s, offAndClose, u"Close"_s};
    // 4.35 has no exact binary form, so the row makes sure the conversion to milliseconds ends at
    // 4350.
    QTest::addRow("4.35 s typed") << 200 << 10 << false << QStringList {u"doubleSpinBoxBroadcastTime=4.35"_s}
                                  << QStringList {u"BroadcastTime 4350"_s, offAndClose, u"Close"_s};
    // 1000 s is the top of the box and must come out as 1,000,000 ms without being cut.
    QTest::addRow("update timeout of 1000 s") << 200 << 10 << false << QStringList {u"doubleSpinBoxTimeout=1000"_s}
                                              << QStringList {u"Timeout 1000000"_s, offAndClose, u"Close"_s};
    // A box set to the value it already shows fires nothing: the working value keeps its start.
    QTest::addRow("thread count 0 from the file")
        << 200 << 0 << false << QStringList() << QStringList {u"NumbeOfThreads 10"_s, offAndClose, u"Close"_s};
    // The box already shows 0, so setting 0 changes nothing and the working value stays at its
    // initial 200. That differs from the stored 0, so Apply emits 200 although the user touched
    // nothing.
    QTest::addRow("scan time 0 from the file")
        << 0 << 10 << false << QStringList() << QStringList {u"BroadcastTime 200"_s, offAndClose, u"Close"_s};
    // 200000 ms would be 200 s; the box clamps it to 99.99 s, and the working value follows the
    // box to 99990.
    QTest::addRow("scan time beyond the box")
        << 200000 << 10 << false << QStringList() << QStringList {u"BroadcastTime 99990"_s, offAndClose, u"Close"_s};
    // Here the boxes first show 0.2, 10 and 1000, so going to 0 is a real change and the zeros are
    // emitted, unlike a 0 that was there from the start.
    QTest::addRow("zeros typed") << 200 << 10 << false
                                 << QStringList {u"doubleSpinBoxBroadcastTime=0"_s, u"doubleSpinBoxThreadsNumber=0"_s,
                                                 u"doubleSpinBoxWaitForConnected=0"_s}
                                 << QStringList {u"BroadcastTime 0"_s, u"NumbeOfThreads 0"_s, u"WaitForConnected 0"_s,
                                                 offAndClose, u"Close"_s};
    // The edits run roughly from the bottom of the form to the top, while the expected signals run
    // the other way: the order is set by Apply and not by what the user touched first.
    QTest::addRow("everything changed, in order") << 200 << 10 << false
                                                  << QStringList {u"doubleSpinBoxWaitForConnected=300"_s,
                                                                  u"doubleSpinBoxWaitForReadyRead=200"_s,
                                                                  u"doubleSpinBoxWaitForBytesWritten=100"_s,
                                                                  u"doubleSpinBoxThreadsNumber=50"_s,
                                                                  u"checkBoxEnable=true"_s,
                                                                  u"doubleSpinBoxTimeout=5"_s,
                                                                  u"doubleSpinBoxBroadcastTime=99.99"_s,
                                                                  u"checkBoxEnableUnicast=true"_s,
                                                                  u"lineEditStart=10.0.0.1"_s,
                                                                  u"lineEditStop=10.0.0.50"_s}
                                                  << QStringList {u"BroadcastTime 99990"_s,
                                                                  u"Timeout 5000"_s,
                                                                  u"FlagManualIP true"_s,
                                                                  u"NumbeOfThreads 50"_s,
                                                                  u"WaitForBytesWritten 100"_s,
                                                                  u"WaitForReadyRead 200"_s,
                                                                  u"WaitForConnected 300"_s,
                                                                  u"FlagUnicast true"_s,
                                                                  u"StartIp 10.0.0.1"_s,
                                                                  u"EndIp 10.0.0.50"_s,
                                                                  u"Close"_s};
}

void tst_SettingsDialog::applyEmits()
{
    QFETCH(int, scanTime);
    QFETCH(int, threads);
    QFETCH(bool, unicast);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, emitted);

    Settings d;
    Opening o;
    o.scanTime = scanTime;
    o.threads = threads;
    o.unicast = unicast;
    open(d, o);
    Recorder r(d);
    // as_const keeps the loop from detaching the shared list.
    for (const QString &change : std::as_const(edits))
        edit(d, change);
    // Editing alone must emit nothing; every value waits for Apply.
    QVERIFY(r.log.isEmpty());
    child<QPushButton>(d, "applyBtn")->click();
    QCOMPARE(r.log, emitted);
}

void tst_SettingsDialog::cancelAndTitleBarClose()
{
    Settings d;
    open(d, {});
    Recorder r(d);
    edit(d, u"doubleSpinBoxTimeout=7"_s);
    d.show();
    // close() stands for the title-bar button. It hides the dialog without signalClose, so whoever
    // listens to that signal is not told.
    d.close();
    QVERIFY(d.isHidden());
    QVERIFY(r.log.isEmpty());
    // click() works on a hidden button too. Cancel emits "Close" alone and drops the pending
    // timeout of 7 s.
    child<QPushButton>(d, "closeBtn")->click();
    QCOMPARE(r.log, QStringList {u"Close"_s});
}

void tst_SettingsDialog::addressFieldCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("address") << u"10.0.0.1"_s << true;
    // The field check asks whether the text is an IPv4 address. Whether the address makes a useful
    // range is decided when Apply is clicked; see the .255 row of unicastRange_data().
    QTest::addRow("subnet broadcast") << u"192.168.0.255"_s << true;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("half typed") << u"192.168.1"_s << false;
    QTest::addRow("octet too large") << u"192.168.0.256"_s << false;
    // Some parsers read a leading zero as octal, which would make 010 an 8, so the ambiguous form
    // is refused.
    QTest::addRow("octal form") << u"010.0.0.1"_s << false;
    QTest::addRow("IPv6") << u"fe80::1"_s << false;
    QTest::addRow("name") << u"lab-switch"_s << false;
}

void tst_SettingsDialog::addressFieldCheck()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    for (const char *field : {"lineEditStart", "lineEditStop"}) {
        // A new dialog for each field, so that the other one still holds its valid address and the
        // result depends on the field under test.
        Settings d;
        Opening o;
        // With unicast off the fields do not hold Apply back, so every row would look accepted.
        o.unicast = true;
        open(d, o);
        // setText() emits textChanged but not textEdited, so the check has to react to the former
        // to see this.
        child<QLineEdit>(d, field)->setText(text);
        QCOMPARE(child<QPushButton>(d, "applyBtn")->isEnabled(), accepted);
    }
}

void tst_SettingsDialog::invalidStartThenValidEnd()
{
    Settings d;
    Opening o;
    o.unicast = true;
    open(d, o);
    Recorder r(d);
    auto *apply = child<QPushButton>(d, "applyBtn");
    QTest::keyClicks(child<QLineEdit>(d, "lineEditStart"), u"x"_s);
    QVERIFY(!apply->isEnabled());
    child<QLineEdit>(d, "lineEditStop")->setText(u"192.168.0.200"_s);
    // Apply follows the field that changed last: the valid end enables it while the start is still
    // unreadable. The start then goes out as a null address, and the range check raises no
    // objection.
    QVERIFY(apply->isEnabled());
    apply->click();
    QCOMPARE(r.log, (QStringList {u"FlagUnicast true"_s, u"StartIp null"_s, u"EndIp 192.168.0.200"_s, u"Close"_s}));
}

void tst_SettingsDialog::untickingUnicast()
{
    Settings d;
    Opening o;
    o.unicast = true;
    open(d, o);
    Recorder r(d);
    auto *apply = child<QPushButton>(d, "applyBtn");
    auto *start = child<QLineEdit>(d, "lineEditStart");
    auto *end = child<QLineEdit>(d, "lineEditStop");
    QVERIFY(start->isEnabled() && end->isEnabled());
    // A reversed range and an unparsable field: neither matters once unicast is off.
    end->setText(u"192.168.0.0"_s);
    start->setText(u"nonsense"_s);
    QVERIFY(!apply->isEnabled());

    child<QCheckBox>(d, "checkBoxEnableUnicast")->setChecked(false);
    // Unticking has to enable Apply itself, since the disabled fields can no longer be corrected.
    QVERIFY(apply->isEnabled());
    QVERIFY(!start->isEnabled() && !end->isEnabled());
    apply->click();
    QCOMPARE(r.log, (QStringList {u"FlagUnicast false"_s, u"Close"_s}));

    // Opening with unicast off leaves the fields disabled, and a range that is no address (a
    // null end taken live by an earlier Apply) does not hold Apply back.
    Settings off;
    Opening o2;
    // A null text becomes a null end address in open().
    o2.end = QString();
    open(off, o2);
    QVERIFY(!child<QLineEdit>(off, "lineEditStart")->isEnabled());
    QVERIFY(!child<QLineEdit>(off, "lineEditStop")->isEnabled());
    QVERIFY(child<QPushButton>(off, "applyBtn")->isEnabled());
}

void tst_SettingsDialog::unicastRange_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("warning"); // empty: applied

    // Both ends belong to the range, so equal addresses mean one query and not an empty range.
    QTest::addRow("one address") << u"10.0.0.7"_s << u"10.0.0.7"_s << QString();
    QTest::addRow("a /16 and one: 65,536 queried") << u"10.0.0.1"_s << u"10.1.0.1"_s << QString();
    QTest::addRow("65,537 queried") << u"10.0.0.1"_s << u"10.1.0.2"_s
                                    << u"The unicast scan range 10.0.0.1 to 10.1.0.2 holds 65537 addresses, more "
                                       u"than the 65536 that one scan may query. Choose a smaller range."_s;
    QTest::addRow("everything") << u"0.0.0.1"_s << u"255.255.255.254"_s
                                << u"The unicast scan range 0.0.0.1 to 255.255.255.254 holds 4294967293 addresses, "
                                   u"more than the 65536 that one scan may query. Choose a smaller range."_s;
    QTest::addRow("reversed") << u"192.168.0.20"_s << u"192.168.0.10"_s
                              << u"The unicast scan range is reversed: the start address 192.168.0.20 lies above the "
                                 u"end address 192.168.0.10. Correct the range or untick \"Enable Unicast Scan\"."_s;
    // The start and the end are the same left-out address, so the count is 0, which has a message
    // of its own.
    QTest::addRow("only the left-out .255") << u"192.168.0.255"_s << u"192.168.0.255"_s
                                            << u"The unicast scan range 192.168.0.255 to 192.168.0.255 holds no "
                                               u"address to query: the addresses ending in .0 and .255 of the start "
                                               u"address's network are left out. Choose a wider range."_s;
}

void tst_SettingsDialog::unicastRange()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, warning);

    Settings d;
    QStringList warnings;
    // Stands in for the message box, which would otherwise wait for a click. It also checks that
    // the warning belongs to this dialog.
    d.setWarning([&](QWidget *parent, const QString &title, const QString &text) {
        QCOMPARE(parent, &d);
        warnings.append(title + u'|' + text);
    });
    Opening o;
    o.unicast = true;
    open(d, o);
    // A valid change next to the range under test. It shows below that a refused Apply holds back
    // everything and that a later one still delivers it.
    edit(d, u"doubleSpinBoxTimeout=60"_s);
    Recorder r(d);
    child<QLineEdit>(d, "lineEditStart")->setText(start);
    child<QLineEdit>(d, "lineEditStop")->setText(end);
    auto *apply = child<QPushButton>(d, "applyBtn");
    // Even a reversed range leaves the button enabled, since each field is a valid address; the
    // range itself is judged on the click.
    QVERIFY(apply->isEnabled());
    apply->click();

    if (warning.isEmpty()) {
        QVERIFY(warnings.isEmpty());
        QCOMPARE(r.log.last(), u"Close"_s);
        return;
    }
    // Nothing is taken, not even the other changes; the dialog stays for the correction.
    QCOMPARE(warnings, QStringList {u"Settings|"_s + warning});
    QVERIFY(r.log.isEmpty());
    child<QLineEdit>(d, "lineEditStart")->setText(u"10.0.0.1"_s);
    child<QLineEdit>(d, "lineEditStop")->setText(u"10.0.0.9"_s);
    apply->click();
    // Still the one warning from before: the corrected range passes without another.
    QCOMPARE(warnings.size(), 1);
    // The 60 s entered before the refusal were kept and are emitted now, together with the
    // corrected range.
    QCOMPARE(r.log,
             (QStringList {u"Timeout 60000"_s, u"FlagUnicast true"_s, u"StartIp 10.0.0.1"_s, u"EndIp 10.0.0.9"_s,
                           u"Close"_s}));
}

void tst_SettingsDialog::keysOnButtons()
{
    Settings d;
    open(d, {});
    Recorder r(d);
    auto *apply = child<QPushButton>(d, "applyBtn");
    auto *cancel = child<QPushButton>(d, "closeBtn");
    // Space normally presses a focused push button; on these two it must have no effect.
    sendKey(apply, Qt::Key_Space);
    sendKey(cancel, Qt::Key_Space);
    QVERIFY(r.log.isEmpty());
    // Return is the main key and Enter the one on the keypad; one is tried on each button.
    sendKey(cancel, Qt::Key_Return);
    QCOMPARE(r.log, QStringList {u"Close"_s});
    sendKey(apply, Qt::Key_Enter);
    // The log is not cleared in between, so the first "Close" is the one from Cancel. Nothing
    // handles the signal here, so the dialog remains usable.
    QCOMPARE(r.log, (QStringList {u"Close"_s, u"FlagUnicast false"_s, u"Close"_s}));

    // Other keys take their normal path.
    auto *start = child<QLineEdit>(d, "lineEditStart");
    // Unicast is off, so the field is disabled and would ignore key events.
    start->setEnabled(true);
    start->clear();
    // The blank must arrive as text, which shows that the special handling of Space is limited to
    // the buttons.
    QTest::keyClicks(start, u"1 2"_s);
    QCOMPARE(start->text(), u"1 2"_s);
}

void tst_SettingsDialog::bootProgram_data()
{
    QTest::addColumn<QString>("opened"); // the stored file
    QTest::addColumn<QString>("chosen"); // what the file dialog gives; null: not opened
    QTest::addColumn<QString>("typed"); // null: the field is not typed into
    QTest::addColumn<QString>("emitted"); // null: no signal
    QTest::addColumn<bool>("refused"); // Apply warns and keeps the dialog open

    // Just the paths are made here; bootProgram() writes the files, so the two names have to match
    // there.
    const QString table = m_dir.filePath(u"boot.bin"_s);
    const QString other = m_dir.filePath(u"firmware.hex"_s);
    QTest::addRow("chosen in the file dialog") << QString() << table << QString() << table << false;
    // An empty but non-null text means the file dialog was opened and cancelled. The stored path
    // stays and nothing is emitted.
    QTest::addRow("file dialog cancelled") << table << u""_s << QString() << QString() << false;
    QTest::addRow("typed") << QString() << QString() << table << table << false;
    QTest::addRow("unchanged") << table << QString() << QString() << QString() << false;
    // An emptied field counts as a change and is emitted as an empty path, without a warning.
    QTest::addRow("cleared") << table << QString() << u""_s << u""_s << false;
    QTest::addRow("not a boot program") << QString() << other << QString() << QString() << true;
    // Refused as long as the variable that bootProgramIntoTheFile() sets is absent from the
    // environment.
    QTest::addRow("the simulated lab's stand-in")
        << QString() << standInBootProgramPath() << QString() << QString() << true;
}

void tst_SettingsDialog::bootProgram()
{
    QFETCH(QString, opened);
    QFETCH(QString, chosen);
    QFETCH(QString, typed);
    QFETCH(QString, emitted);
    QFETCH(bool, refused);

    QVERIFY(m_dir.isValid());
    // The key word, eight reserved words, the entry point, one block of one word, the end.
    const QByteArray table = QByteArray::fromHex("aa08" + QByteArray(40, '0')
                                                 + "010000000080341200"
                                                   "00");
    // Written anew for each row. Each file is closed at the end of its loop pass, so the contents
    // are on disk before the dialog reads them.
    for (const auto &[name, bytes] : {std::pair {u"boot.bin"_s, table}, {u"firmware.hex"_s, ":00000001FF\r\n"}}) {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Settings d;
    open(d, Opening());
    d.setBootProgram(opened);
    QStringList warnings;
    d.setWarning([&warnings](QWidget *, const QString &, const QString &text) { warnings.append(text); });
    QStringList dialogs;
    // Replaces the native file dialog, which a test could not operate, and notes each opening so
    // that a missing or second one is noticed.
    d.setOpenFileName([&](QWidget *, const QString &title, const QString &, const QString &) {
        dialogs.append(title);
        return chosen;
    });
    Recorder r(d);
    // The null text is the sign to skip the button, so isNull() is needed here: isEmpty() would
    // also skip the row in which the dialog is cancelled.
    if (!chosen.isNull())
        child<QPushButton>(d, "chooseBootProgramBtn")->click();
    if (!typed.isNull())
        edit(d, u"lineEditBootProgram="_s + typed);
    QCOMPARE(dialogs, chosen.isNull() ? QStringList() : QStringList {u"DSP Boot Program"_s});
    child<QPushButton>(d, "applyBtn")->click();

    if (refused) {
        QCOMPARE(r.log, QStringList());
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.constFirst().startsWith(u"ERROR: "_s), qPrintable(warnings.constFirst()));
        return;
    }
    QCOMPARE(warnings, QStringList());
    // Filtered, because a successful Apply also logs the unicast flag and "Close". An unchanged
    // path must leave no entry at all.
    QCOMPARE(r.log.filter(u"BootProgram"_s),
             emitted.isNull() ? QStringList() : QStringList {u"BootProgram "_s + emitted});
    QCOMPARE(r.log.last(), u"Close"_s);
}

void tst_SettingsDialog::appliedValuesGoLiveAndIntoTheFile()
{
    WindowHarness h;
    MainWindow &window = h.open();
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents.
    QVERIFY(h.find<QFrame>("frameManualIp")->isHidden());
    window.findChild<QAction *>(u"actionSettings"_s)->trigger();
    // QPointer turns null when the dialog is deleted, which is how the test sees that the window
    // has disposed of it.
    QPointer<Settings> d = window.findChild<Settings *>();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    QCOMPARE(d->parent(), &window);

    // The dialog opens with the live values.
    QCOMPARE(child<QDoubleSpinBox>(*d, "doubleSpinBoxBroadcastTime")->value(), 0.2);
    // The live 120000 ms shown in seconds.
    QCOMPARE(child<QDoubleSpinBox>(*d, "doubleSpinBoxTimeout")->value(), 120.0);
    QCOMPARE(child<QLineEdit>(*d, "lineEditStop")->text(), u"192.168.0.254"_s);
    QCOMPARE(child<QDoubleSpinBox>(*d, "doubleSpinBoxThreadsNumber")->value(), 10.0);

    // A scan time and a thread count of 0 and a timeout of 1000 s: live, but the file refuses them.
    edit(*d, u"doubleSpinBoxBroadcastTime=0"_s);
    edit(*d, u"doubleSpinBoxTimeout=1000"_s);
    edit(*d, u"checkBoxEnable=true"_s);
    edit(*d, u"checkBoxEnableUnicast=true"_s);
    edit(*d, u"lineEditStart=10.0.0.1"_s);
    edit(*d, u"lineEditStop=10.0.0.50"_s);
    edit(*d, u"doubleSpinBoxThreadsNumber=0"_s);
    edit(*d, u"doubleSpinBoxWaitForBytesWritten=100"_s);
    edit(*d, u"doubleSpinBoxWaitForReadyRead=200"_s);
    edit(*d, u"doubleSpinBoxWaitForConnected=300"_s);
    child<QPushButton>(*d, "applyBtn")->click();
    QVERIFY(!h.find<QFrame>("frameManualIp")->isHidden());
    // The dialog is not deleted within the click, so the check has to let events run until the
    // pointer is null.
    QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), eventWaitMs);

    // A failed comparison in the callback leaves just the callback, and a callback that never ran
    // would pass unnoticed. The flag covers both.
    bool checked = false;
    h.duringScan = [&](Client &engine) {
        // The zeros for the scan time and the thread count have reached the scan, although the
        // file refuses them.
        QCOMPARE(engine.options(),
                 (ScanOptions {0, true, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"10.0.0.50"_s), 0, 100, 200, 300}));
        checked = true;
    };
    h.scan({});
    QVERIFY(checked);

    // The next dialog opens with the live watchdog of 1000 s.
    window.findChild<QAction *>(u"actionSettings"_s)->trigger();
    QPointer<Settings> next = window.findChild<Settings *>();
    QVERIFY(next);
    QCOMPARE(child<QDoubleSpinBox>(*next, "doubleSpinBoxTimeout")->value(), 1000.0);
    child<QPushButton>(*next, "closeBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(next.isNull(), eventWaitMs);

    QSettings file(h.settingsFile(), QSettings::IniFormat);
    // The file refuses values one by one: the scan time, timeout and thread count keep their
    // earlier 200, 120000 and 10, while the other values of the same Apply are stored.
    QCOMPARE(file.value(u"scan/scanTime"_s).toInt(), 200);
    QCOMPARE(file.value(u"update/timeout"_s).toInt(), 120000);
    QCOMPARE(file.value(u"update/manualIp"_s).toBool(), true);
    QCOMPARE(file.value(u"scan/sendUnicast"_s).toBool(), true);
    QCOMPARE(file.value(u"scan/startIp"_s).toString(), u"10.0.0.1"_s);
    QCOMPARE(file.value(u"scan/endIp"_s).toString(), u"10.0.0.50"_s);
    QCOMPARE(file.value(u"tcp/nThreads"_s).toInt(), 10);
    QCOMPARE(file.value(u"tcp/waitWritten"_s).toInt(), 100);
    QCOMPARE(file.value(u"tcp/waitRead"_s).toInt(), 200);
    QCOMPARE(file.value(u"tcp/waitConnected"_s).toInt(), 300);

    // Unticking the manual-IP option hides the frame again.
    window.findChild<QAction *>(u"actionSettings"_s)->trigger();
    next = window.findChild<Settings *>();
    edit(*next, u"checkBoxEnable=false"_s);
    child<QPushButton>(*next, "applyBtn")->click();
    // No waiting here: the frame changes while the click is handled, before the dialog is deleted.
    QVERIFY(h.find<QFrame>("frameManualIp")->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(next.isNull(), eventWaitMs);
}

void tst_SettingsDialog::bootProgramIntoTheFile()
{
    WindowHarness h;
    MainWindow &window = h.open();
    // The stand-in passes the dialog's check only when the environment accepts it.
    qputenv(standInBootProgramVariable, "1");
    // A failed check returns early, so the guard removes the variable on every way out and later
    // tests do not inherit it.
    const auto unset = qScopeGuard([] { qunsetenv(standInBootProgramVariable); });
    window.findChild<QAction *>(u"actionSettings"_s)->trigger();
    QPointer<Settings> d = window.findChild<Settings *>();
    QVERIFY(d);
    QCOMPARE(child<QLineEdit>(*d, "lineEditBootProgram")->text(), QString());
    // Entered as text, so the file dialog is not needed here.
    edit(*d, u"lineEditBootProgram="_s + standInBootProgramPath());
    child<QPushButton>(*d, "applyBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), 5000);
    // A new QSettings object reads what the window has stored by the time the dialog is gone.
    QCOMPARE(QSettings(h.settingsFile(), QSettings::IniFormat).value(u"update/bootProgram"_s).toString(),
             standInBootProgramPath());

    // The next dialog opens with it.
    window.findChild<QAction *>(u"actionSettings"_s)->trigger();
    d = window.findChild<Settings *>();
    QCOMPARE(child<QLineEdit>(*d, "lineEditBootProgram")->text(), standInBootProgramPath());
}

// The campaign limits of the firmware page: from the file into the dialog and back, held to
// their ranges by the boxes.
void tst_SettingsDialog::campaignLimitsIntoTheFile()
{
    WindowHarness h;
    MainWindow &window = h.open();
    window.findChild<QAction *>(u"actionSettings"_s)->trigger();
    QPointer<Settings> d = window.findChild<Settings *>();
    QVERIFY(d);
    // Both limits start at 1 with the harness's settings.
    QCOMPARE(child<QSpinBox>(*d, "spinBoxParallelUpdates")->value(), 1);
    QCOMPARE(child<QSpinBox>(*d, "spinBoxMaxFailures")->value(), 1);
    QVERIFY(!child<QSpinBox>(*d, "spinBoxParallelUpdates")->accessibleName().isEmpty());
    // Above the range on purpose: the box clamps 40 to 16, and 16 is what reaches the file below.
    edit(*d, u"spinBoxParallelUpdates=40"_s);
    // Zero lies within the range of this box and must survive the way to the file and back, not be
    // replaced by the initial 1.
    edit(*d, u"spinBoxMaxFailures=0"_s);
    child<QPushButton>(*d, "applyBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), eventWaitMs);
    QSettings file(h.settingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value(u"update/parallel"_s).toInt(), 16);
    QCOMPARE(file.value(u"update/maxFailures"_s).toInt(), 0);

    window.findChild<QAction *>(u"actionSettings"_s)->trigger();
    // The pointer went null with the first dialog and now follows the new one.
    d = window.findChild<Settings *>();
    QVERIFY(d);
    QCOMPARE(child<QSpinBox>(*d, "spinBoxParallelUpdates")->value(), 16);
    QCOMPARE(child<QSpinBox>(*d, "spinBoxMaxFailures")->value(), 0);
}

void tst_SettingsDialog::cancelChangesNothing()
{
    WindowHarness h;
    MainWindow &window = h.open();
    QAction *action = window.findChild<QAction *>(u"actionSettings"_s);
    action->trigger();
    // Each trigger makes another dialog, even while one is open, so the window has two children of
    // this type.
    action->trigger();
    const QList<Settings *> dialogs = window.findChildren<Settings *>();
    QCOMPARE(dialogs.size(), 2);
    QPointer<Settings> first = dialogs.at(0);
    QPointer<Settings> second = dialogs.at(1);

    edit(*first, u"doubleSpinBoxBroadcastTime=5"_s);
    edit(*first, u"checkBoxEnableUnicast=true"_s);
    child<QPushButton>(*first, "closeBtn")->click();
    // Cancel has the window delete the dialog, and the two edits go with it.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), eventWaitMs);

    // The title-bar close hides the other one; it stays until Apply or Cancel.
    second->close();
    // Lets anything the close has queued run before the test looks whether the dialog still
    // exists.
    QCoreApplication::processEvents();
    QVERIFY(second);

    // The scan runs with the values from before the edits, so neither the cancelled 5 s nor the
    // unicast tick has gone live.
    h.duringScan = [](Client &engine) {
        QCOMPARE(engine.options().scanTime, 200);
        QVERIFY(!engine.options().sendUnicast);
    };
    h.scan({});
    QSettings file(h.settingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value(u"scan/scanTime"_s).toInt(), 200);
    QCOMPARE(file.value(u"scan/sendUnicast"_s).toBool(), false);
}

// Supplies main() with the application object that the widgets need. The test class is declared in
// a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(tst_SettingsDialog)
#include "tst_settingsdialog.moc"
