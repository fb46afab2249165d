/*
 * Names the application before the main window exists, then runs the event loop, whose result
 * becomes the exit code.
 */
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quarnix"));
    QCoreApplication::setApplicationName(QStringLiteral("DeviceManager"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quarnix.DeviceManager"));

    MainWindow window;
    window.show();
    return app.exec();
}
