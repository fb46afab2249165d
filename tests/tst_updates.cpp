// The update check, against small stand-in maintenance tools that each test writes into the
// application folder: what the user is told for each outcome, the offered update, the detached
// updater start and the quit, and a tool that is stopped when it runs too long.

#include "WindowHarness.h"
#include "settings/CheckUpdatesThread.h"
#include "settings/Updates.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest/QTest>

#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int toolTimeoutMs = 300;

const QString failedToStart = u"The process failed to start. Either the invoked program is missing, or you may have "
                              u"insufficient permissions to invoke the program."_s;
const QString crashed = u"The process crashed some time after starting successfully."_s;

// A window whose update check finds its tool in the harness's application folder and whose
// boxes and quit are recorded.
struct UpdateWindow {
    // The window's hooks set in open() capture this object's address, so it must not be copied or
    // moved afterwards. The tests keep it as a local variable.
    WindowHarness h;
    QList<UpdatesMessage> boxes;
    // Read when a box comes up, not when the window is made, and given only to a box that offers
    // Yes.
    QMessageBox::StandardButton answer = QMessageBox::No;
    int quits = 0;

    QString appFolder() const { return h.dir.filePath(u"app"_s); }
    QString toolFile() const { return QDir(appFolder()).filePath(maintenanceToolFileName()); }
    QString file(const QString &name) const { return QDir(appFolder()).filePath(name); }

    // Writes the stand-in tool: a shell script with `body`.
    bool writeTool(const QByteArray &body, bool executable = true)
    {
        QDir().mkpath(appFolder());
        QFile tool(toolFile());
        if (!tool.open(QIODevice::WriteOnly))
            return false;
        tool.write("#!/bin/sh\n" + body + '\n');
        // The script must be flushed and no longer open for writing before anything tries to run
        // it.
        tool.close();
        // Sets the permissions outright instead of relying on the umask. Without the execute bit
        // the file exists but cannot be started, which is a different case from a missing tool.
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            permissions |= QFileDevice::ExeOwner;
        return tool.setPermissions(permissions);
    }

    // Takes the harness's hooks, replaces those the update check uses and builds the window with
    // them. It has to run before check(), which looks for the action in the window.
    MainWindow &open()
    {
        MainWindowSeams s = h.seams();
        s.applicationFolder = appFolder();
        s.updateCheckTimeoutMs = toolTimeoutMs;
        s.updatesMessage = [this](QWidget *parent, const UpdatesMessage &message) {
            if (parent != h.window.get())
                qWarning("update box without the window as parent");
            boxes.append(message);
            // The update offer has Yes among its buttons and gets `answer`; a box with only Ok
            // gets Ok.
            return message.buttons.testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok;
        };
        // Counted instead of carried out, so the test process lives on to check what happened.
        s.quitForUpdate = [this] { ++quits; };
        h.window = std::make_unique<MainWindow>(nullptr, s);
        return *h.window;
    }

    void check() { h.window->findChild<QAction *>(u"actionCheck_for_updates"_s)->trigger(); }

    // Resolves symbolic links, which the path of a temporary folder may contain. It is empty when
    // the file does not exist, so call it while the tool is still there.
    QString canonicalTool() const { return QFileInfo(toolFile()).canonicalFilePath(); }
};

// Signal 0 sends nothing and only asks whether the process exists. ESRCH means it does not;
// another error, such as a missing permission, does not count as gone. A child that has ended but
// was not yet waited for still exists, so true also means it was reaped.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// The doubled backslashes leave \n for the shell's printf, which turns it into line breaks.
const QByteArray xmlAnswer = "printf '<?xml version=\"1.0\"?>\\n<updates>\\n  <update name=\"DeviceManager\" "
                             "version=\"2.1.0\" size=\"48213\"/>\\n</updates>\\n'";

} // namespace

class tst_Updates : public QObject
{
    Q_OBJECT

private slots:
    void missingTool();
    void outcomes_data();
    void outcomes();
    void toolRunningTooLongIsStopped();
    void offeredUpdate_data();
    void offeredUpdate();
    void updaterDoesNotStart();
    void windowClosesDuringCheck();
    void errorTexts_data();
    void errorTexts();
};

void tst_Updates::missingTool()
{
    UpdateWindow w;
    w.open();
    w.check();
    // Checked without waiting: a missing tool is reported while the action is still being handled,
    // and no thread is made for it.
    QCOMPARE(w.boxes.size(), 1);
    const UpdatesMessage &box = w.boxes.first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, u"Updates"_s);
    QCOMPARE(box.text,
             u"Cannot start maintancetool , please reinstall the application with ONLINE or OFFLINE "
             u"installer and if the issue persists contact the support."_s);
    QVERIFY(w.h.window->findChildren<CheckUpdatesThread *>().isEmpty());
    QCOMPARE(w.h.window->findChildren<Updates *>().size(), 1);
}

void tst_Updates::outcomes_data()
{
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text"); // %1: the tool's path

    const int info = QMessageBox::Information;
    const int critical = QMessageBox::Critical;
    const QString none = u"No updates available."_s;
    QTest::addRow("prints nothing") << QByteArray("exit 0") << true << info << none;
    // A non-zero exit code alone is not reported as an error; without the marker it counts as no
    // updates.
    QTest::addRow("fails without the marker") << QByteArray("echo 'network error'; exit 3") << true << info << none;
    // The marker is the opening tag <updates>, which neither this closed element nor the
    // upper-case one in the next row contains.
    QTest::addRow("empty element") << QByteArray("echo '<updates/>'") << true << info << none;
    QTest::addRow("other case") << QByteArray("echo '<UPDATES>'") << true << info << none;
    QTest::addRow("marker on the error output") << QByteArray("echo '<updates>' >&2") << true << info << none;
    // The single quotes make the shell print this text as it is. A file named pwned would appear
    // only if the output were run as a command.
    QTest::addRow("output that reads like a command")
        << QByteArray("echo '$(touch pwned) `touch pwned`; touch pwned'") << true << info << none;
    // The file is there, so the check goes as far as starting it, and the start fails.
    QTest::addRow("not executable") << QByteArray("exit 0") << false << critical
                                    << u"Error calling maintenancetool %1. "_s + failedToStart;
    // The marker is printed before the script kills its own shell: the crash must win over output
    // that would otherwise offer an update.
    QTest::addRow("crashes") << QByteArray("echo '<updates>'; kill -SEGV $$") << true << critical
                             << u"Error calling maintenancetool %1. "_s + crashed;
}

void tst_Updates::outcomes()
{
    QFETCH(QByteArray, tool);
    QFETCH(bool, executable);
    QFETCH(int, icon);
    QFETCH(QString, text);

    UpdateWindow w;
    QVERIFY(w.writeTool(tool, executable));
    w.open();
    w.check();
    // Unlike with a missing tool, a thread belongs to the window as soon as the action has been
    // handled.
    QCOMPARE(w.h.window->findChildren<CheckUpdatesThread *>().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.size(), 1, eventWaitMs);
    const UpdatesMessage &box = w.boxes.first();
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.title, u"Updates"_s);
    // Only the error rows have a place for the path; arg() on a text without one would print a
    // warning.
    QCOMPARE(box.text, text.contains(u"%1"_s) ? text.arg(w.canonicalTool()) : text);
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(w.quits, 0);
    // Looks in the tool's folder and in the test's working folder, the two places where a stray
    // touch would most likely leave its file.
    QVERIFY(!QFileInfo::exists(w.file(u"pwned"_s)));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(u"pwned"_s)));
}

void tst_Updates::toolRunningTooLongIsStopped()
{
    UpdateWindow w;
    // The marker comes first, so the timeout has to win over it. The script stores its process id,
    // and exec lets sleep take over that same process, so the stored id belongs to what must be
    // stopped.
    QVERIFY(w.writeTool("echo '<updates>'\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60"));
    w.open();
    w.check();
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.size(), 1, eventWaitMs);
    QCOMPARE(w.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(w.boxes.first().text, u"Error calling maintenancetool "_s + w.canonicalTool() + u". Timeout."_s);

    QFile pidFile(w.file(u"pid"_s));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    // Checked without waiting: by the time the box is up, the tool must have ended and been
    // reaped.
    QVERIFY(processGone(pid));
}

void tst_Updates::offeredUpdate_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("started");
    QTest::addRow("yes") << int(QMessageBox::Yes) << true;
    QTest::addRow("no") << int(QMessageBox::No) << false;
    // NoButton stands for a box that was closed without a choice, which must count as No.
    QTest::addRow("box closed") << int(QMessageBox::NoButton) << false;
}

void tst_Updates::offeredUpdate()
{
    QFETCH(int, answer);
    QFETCH(bool, started);

    // One script plays both parts and tells them apart by its first argument. With --checkupdates
    // it prints the answer and exits; otherwise it writes its arguments, one per line, and then
    // its working folder to the file "updater" beside it.
    UpdateWindow w;
    // In updater mode the stand-in records its arguments and its working folder.
    QVERIFY(w.writeTool("if [ \"$1\" = --checkupdates ]; then\n" + xmlAnswer
                        + "\nexit 0\nfi\n{ printf '%s\\n' \"$@\"; pwd; } > \"$(dirname \"$0\")/updater\""));
    w.answer = QMessageBox::StandardButton(answer);
    w.open();
    w.check();
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.size(), 1, eventWaitMs);
    const UpdatesMessage &offer = w.boxes.first();
    QCOMPARE(offer.icon, QMessageBox::Information);
    QCOMPARE(offer.title, u"Updates"_s);
    QCOMPARE(offer.text, u"There are updates, would you like to upgrade (the application will be closed)?"_s);
    QCOMPARE(offer.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(offer.defaultButton, QMessageBox::No);

    const QString updater = w.file(u"updater"_s);
    if (!started) {
        // That nothing starts cannot be waited for as an event, so a detached updater is given
        // half a second to leave its file.
        QTest::qWait(500);
        QCOMPARE(w.boxes.size(), 1);
        QCOMPARE(w.quits, 0);
        QVERIFY(!QFileInfo::exists(updater));
        return;
    }
    // Not waited for: the quit has to follow the answer before control comes back to this test.
    QCOMPARE(w.quits, 1);
    // The updater runs detached, so its file is the only sign of it. The shell creates the file
    // empty before writing, hence the wait for a size and not for existence.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(updater).size() > 0, eventWaitMs);
    QFile file(updater);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // value() gives an empty array for a line that is not there, so a short file fails the
    // comparison instead of ending the test program.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.value(0), QByteArray("--updater"));
    QCOMPARE(lines.value(1), QDir::currentPath().toUtf8());
    QCOMPARE(w.boxes.size(), 1);
}

void tst_Updates::updaterDoesNotStart()
{
    // The running shell can delete its own script. The marker still brings the offer, the answer
    // is Yes, and the start then finds no file: two boxes in all.
    UpdateWindow w;
    // The tool goes away between the check and the updater start.
    QVERIFY(w.writeTool("echo '<updates>'\nrm -f \"$0\""));
    w.answer = QMessageBox::Yes;
    w.open();
    w.check();
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.size(), 2, eventWaitMs);
    const UpdatesMessage &box = w.boxes.at(1);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, u"Updates"_s);
    // Rich text, unlike the other results, because this message contains a link.
    QCOMPARE(box.format, Qt::RichText);
    QCOMPARE(box.text,
             u"The maintancetool is installed properly but an error occurs, check if you have access permission and "
             u"if <a href=\""_s
                 + QLatin1String(updateRepositoryUrl)
                 + u"\">Orvane Instruments repository</a> is reachable (i.e. firewall or proxy is blocking it) and "
                   u"try again later; if the issue persists contact the support."_s);
    QVERIFY(QUrl(QString::fromLatin1(updateRepositoryUrl)).isValid());
    QCOMPARE(QUrl(QString::fromLatin1(updateRepositoryUrl)).scheme(), u"https"_s);
    // The application must stay open when the updater could not be started.
    QCOMPARE(w.quits, 0);
}

void tst_Updates::windowClosesDuringCheck()
{
    UpdateWindow w;
    QVERIFY(w.writeTool("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60"));
    w.open();
    w.check();
    // Makes sure the tool is running, with its id written, before the window goes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(w.file(u"pid"_s)).size() > 0, eventWaitMs);
    QFile pidFile(w.file(u"pid"_s));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);

    // Destroying the window has to stop the tool and wait for its end, as the next line looks for
    // the process at once.
    w.h.window.reset();
    QVERIFY(processGone(pid));
    // Delivers what was still queued when the window went; none of it may bring up a box.
    QCoreApplication::processEvents();
    QVERIFY(w.boxes.isEmpty());
}

// The codes are the values of QProcess::ProcessError. 6 and -1 lie outside that enum and must give
// the fallback text with the number in it.
void tst_Updates::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addRow("0") << 0 << failedToStart;
    QTest::addRow("1") << 1 << crashed;
    QTest::addRow("2") << 2 << u"Timeout."_s;
    QTest::addRow("3") << 3
                       << u"An error occurred when attempting to read from the process. For example, the process may "
                          u"not be running."_s;
    QTest::addRow("4") << 4
                       << u"An error occurred when attempting to write to the process. For example, the process may "
                          u"not be running, or it may have closed its input channel."_s;
    QTest::addRow("6") << 6 << u"Unknown error, code error 6"_s;
    QTest::addRow("-1") << -1 << u"Unknown error, code error -1"_s;
}

void tst_Updates::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(processErrorText(code), text);
}

QTEST_MAIN(tst_Updates)
#include "tst_updates.moc"
