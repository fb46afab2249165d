/*
 * Runs one command line: the arguments without the program name go to runCommandLine with both
 * output streams, and its result becomes the exit code.
 */
#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quarnix"));
    QCoreApplication::setApplicationName(QStringLiteral("DeviceManager"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    return runCommandLine(QCoreApplication::arguments().mid(1), out, err);
}
