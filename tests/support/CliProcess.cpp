/*
 * Runs a program to its end with a home folder of its own and picks the result lines out of what
 * it printed.
 */
#include "support/CliProcess.h"

#include <QProcess>
#include <QProcessEnvironment>

CliRun runCliProgram(const QString &program, const QStringList &arguments, const QString &home, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // Inherited XDG variables would win over HOME, so both are set to folders below it.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    CliRun run;
    // This is also false when the program cannot start; run then keeps exit code -1 and empty
    // output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed process before its QProcess is destroyed.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.rawOut = process.readAllStandardOutput();
    run.out = QString::fromUtf8(run.rawOut);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList cliResultLines(const QString &out)
{
    QStringList results;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.endsWith(u'%'))
            results.append(line);
    }
    return results;
}
