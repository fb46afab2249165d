#pragma once

// The command line program run as a process of its own, for the lab tests: with a home folder and
// so a settings file of the test's own, and a bound on how long it may run.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct CliRun {
    int exitCode = -1; // -1: it crashed or ran past the bound (and was killed)
    QByteArray rawOut;
    QString out; // rawOut as UTF-8
    QString err;
};

CliRun runCliProgram(const QString &program, const QStringList &arguments, const QString &home, int timeoutMs = 120000);

// The lines of a run's standard output that are no progress lines ("LABEL: N%"): the results.
QStringList cliResultLines(const QString &out);
