/*
 * Runs the update check from start to finish. `startCheck` hands the tool's path to a worker
 * thread, whose result comes back through `onCheckResult`; that either reports a process error or
 * passes the output to `handleCheckOutput`, which asks the user and launches the updater. The
 * constructor settles the tool's path and fills the empty seams once, and the later steps rely on
 * both. Message boxes go through `show`, so a replaced `showMessage` sees them all.
 */
#include "settings/Updates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

QString maintenanceToolFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("maintenancetool.exe");
#else
    return QStringLiteral("maintenancetool");
#endif
}

// Takes a plain int because the result signal carries one. A code without a case falls through to
// the generic text with its number, so 7 gives "Unknown error, code error 7".
QString processErrorText(int code)
{
    switch (code) {
    case QProcess::FailedToStart:
        return Updates::tr("The process failed to start. Either the invoked program is missing, or you may have "
                           "insufficient permissions to invoke the program.");
    case QProcess::Crashed:
        return Updates::tr("The process crashed some time after starting successfully.");
    case QProcess::Timedout:
        return Updates::tr("Timeout.");
    case QProcess::ReadError:
        return Updates::tr("An error occurred when attempting to read from the process. For example, the process "
                           "may not be running.");
    case QProcess::WriteError:
        return Updates::tr("An error occurred when attempting to write to the process. For example, the process may "
                           "not be running, or it may have closed its input channel.");
    default:
        break;
    }
    return Updates::tr("Unknown error, code error ") + QString::number(code);
}

Updates::Updates(QWidget *parent, UpdatesSeams seams)
    : QObject(parent), messageParent(parent), m_seams(std::move(seams))
{
    // Calling an empty std::function throws, so both callbacks get a working default here and
    // later code calls them untested.
    if (!m_seams.showMessage) {
        m_seams.showMessage = [](QWidget *parent, const UpdatesMessage &message) {
            QMessageBox box(message.icon, message.title, message.text, message.buttons, parent);
            box.setTextFormat(message.format);
            if (message.defaultButton != QMessageBox::NoButton)
                box.setDefaultButton(message.defaultButton);
            return QMessageBox::StandardButton(box.exec());
        };
    }
    if (!m_seams.quit)
        m_seams.quit = [] { QCoreApplication::quit(); };

    const QString folder
        = m_seams.applicationFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_seams.applicationFolder;
    // canonicalFilePath gives an empty string when the file does not exist, which is how
    // `startCheck` recognises a missing tool. The path is resolved only here, so a tool installed
    // later is not noticed by this object.
    toolPath = QFileInfo(QDir(folder).filePath(maintenanceToolFileName())).canonicalFilePath();
}

Updates::~Updates() = default;

QMessageBox::StandardButton Updates::show(QMessageBox::Icon icon, const QString &text, Qt::TextFormat format,
                                          QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton)
{
    return m_seams.showMessage(messageParent, {icon, tr("Updates"), text, format, buttons, defaultButton});
}

void Updates::startCheck()
{
    if (toolPath.isEmpty()) {
        show(QMessageBox::Critical,
             tr("Cannot start maintancetool ")
                 + tr(", please reinstall the application with ONLINE or OFFLINE installer and if the issue persists "
                      "contact the support."));
        return;
    }
    // The timeout and the connection must be in place before start(), or a quick result could be
    // lost. With `this` as receiver, a signal emitted on the worker thread is queued to this
    // object's thread, where message boxes may be shown.
    auto *thread = new CheckUpdatesThread(this);
    thread->program = toolPath;
    thread->arguments = {QStringLiteral("--checkupdates")};
    thread->setTimeoutMs(m_seams.checkTimeoutMs);
    connect(thread, &CheckUpdatesThread::signalResultReady, this, &Updates::onCheckResult);
    thread->start();
}

void Updates::onCheckResult(int error, const QByteArray &data)
{
    // QProcess reports UnknownError when no specific error has occurred, so here it means the run
    // succeeded and `data` holds the tool's output.
    if (error == QProcess::UnknownError) {
        handleCheckOutput(QString::fromUtf8(data));
        return;
    }
    show(QMessageBox::Critical,
         tr("Error calling maintenancetool ") + toolPath + QStringLiteral(". ") + processErrorText(error));
}

void Updates::handleCheckOutput(const QString &text)
{
    // A plain case-sensitive search, not XML parsing: output without this exact tag, empty output
    // included, counts as no update.
    if (!text.contains(QLatin1String("<updates>"))) {
        show(QMessageBox::Information, tr("No updates available."));
        return;
    }
    // No is the default button, so a stray Enter does not close the application.
    const QMessageBox::StandardButton answer = show(
        QMessageBox::Information, tr("There are updates, would you like to upgrade (the application will be closed)?"),
        Qt::PlainText, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // The argument list goes to the tool as it is: no shell sees it.
    if (QProcess::startDetached(toolPath, {QStringLiteral("--updater")})) {
        // Quits only once the detached tool has started; after a failed start the application
        // stays open and shows the message below.
        m_seams.quit();
        return;
    }
    const QString link = QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(QLatin1String(updateRepositoryUrl), tr("Orvane Instruments repository"));
    // Rich text makes the link work; the other messages keep the plain default, so paths in them
    // appear literally.
    show(QMessageBox::Critical,
         tr("The maintancetool is installed properly but an error occurs, check if you have access permission and "
            "if ")
             + link
             + tr(" is reachable (i.e. firewall or proxy is blocking it) and try again later; if the issue persists "
                  "contact the support."),
         Qt::RichText);
}
