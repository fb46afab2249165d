// Starts the device manager's window as the application does, presses Scan, selects the first
// device and saves the window in a light and a dark palette; or, with --single, once in the
// desktop's palette with the window grown to show every row of the table. Runs only inside the
// network lab, under an X server of its own: the scan broadcasts on every interface it finds.
//
// It prints "window shown" as soon as the window is on the screen. With DM_SCREENSHOT_HOLD set in
// its environment it then stays there, window open and nothing scanned or saved, until it is
// stopped: a fixed point at which to stop the demo that runs it.

#include "ui/MainWindow.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QHeaderView>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTextStream>
#include <QtTest/QTest>

#include <cstdio>

namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x30);
    const QColor base(0x1e, 0x1f, 0x22);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor accent(0x3d, 0xae, 0xe9);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8a));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

bool save(QWidget &window, const QString &path)
{
    QTest::qWait(400);
    if (window.grab().save(path))
        return true;
    QTextStream(stderr) << "cannot write " << path << '\n';
    return false;
}

// Makes the window tall enough for the table to show all its rows, as far as the screen allows.
void showAllRows(QWidget &window, const QTableWidget &table)
{
    const int hidden = table.verticalHeader()->length() - table.viewport()->height();
    if (hidden <= 0)
        return;
    const int room = window.screen()->availableGeometry().height() - window.frameGeometry().height();
    window.resize(window.width(), window.height() + qMin(hidden + 4, qMax(0, room)));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quarnix"));
    QCoreApplication::setApplicationName(QStringLiteral("DeviceManager"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quarnix.DeviceManager"));
    const QStringList args = QCoreApplication::arguments();
    const bool single = args.size() == 3 && args.at(1) == QLatin1String("--single");
    if (args.size() != 2 && !single) {
        QTextStream(stderr) << "usage: dm_screenshot OUTPUT_FOLDER\n"
                               "       dm_screenshot --single FILE\n";
        return 2;
    }
    if (!single)
        QApplication::setPalette(QApplication::style()->standardPalette());

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 60000))
        return 1;
    QTextStream(stdout) << "window shown\n";
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("DM_SCREENSHOT_HOLD"))
        return QApplication::exec();
    // The logo page stays for two seconds.
    QTest::qWait(2300);

    auto *scan = window.findChild<QPushButton *>(QStringLiteral("scanBtn"));
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("tableWidgetDeviceFirstTable"));
    QTest::mouseClick(scan, Qt::LeftButton);
    QTextStream(stdout) << "scan found " << table->rowCount() << " devices\n";
    if (table->rowCount() == 0)
        return 1;
    table->setCurrentCell(0, 2);
    if (single)
        showAllRows(window, *table);
    // The X server starts with the pointer in the middle of the screen, where it would mark a cell
    // of the table as hovered: the top right corner of the window marks nothing.
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() - 1, 0)));

    if (single)
        return save(window, args.at(2)) ? 0 : 1;
    const QDir out(args.at(1));
    if (!save(window, out.filePath(QStringLiteral("device-page-light.png"))))
        return 1;
    QApplication::setPalette(darkPalette());
    if (!save(window, out.filePath(QStringLiteral("device-page-dark.png"))))
        return 1;
    return 0;
}
