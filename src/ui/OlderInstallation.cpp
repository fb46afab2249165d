#include "ui/OlderInstallation.h"

#include "ui/MainWindowSeams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OlderInstallation", text);
}

} // namespace

void offerOlderInstallationRemoval(QWidget *window, const MainWindowSeams &seams)
{
    const QString home = seams.homeFolder.isEmpty() ? QDir::homePath() : seams.homeFolder;
    const QDir old(QDir(home).filePath(QStringLiteral("Quarnix/DeviceManager")));
    if (!old.exists())
        return;
    const QString oldPath = old.absolutePath();

    // Running from the old folder, or from a folder inside it, the removal would take the
    // running installation with it.
    const QString appFolder
        = QDir(seams.applicationFolder.isEmpty() ? QCoreApplication::applicationDirPath() : seams.applicationFolder)
              .absolutePath();
    const QString oldCanonical = QFileInfo(oldPath).canonicalFilePath();
    const QString appCanonical = QFileInfo(appFolder).canonicalFilePath();
    if (appFolder == oldPath || appCanonical == oldCanonical
        || appCanonical.startsWith(oldCanonical + QLatin1Char('/')))
        return;

    const QMessageBox::StandardButton answer = seams.question(
        window, tr("Previous Installation Found"),
        QCoreApplication::translate("OlderInstallation",
                                    "A previous installation was found in:\n%1\n\nDo you want to remove it?")
            .arg(oldPath));
    if (answer != QMessageBox::Yes)
        return;
    if (!QDir(oldPath).removeRecursively())
        seams.warning(window, tr("Error"), tr("Unable to remove old installation at:\n%1").arg(oldPath));
}
