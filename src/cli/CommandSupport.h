#pragma once

// What the commands of `devicemanager-cli` share: the translation of their texts, the program's
// name, the parsing of one command's options with its --help, the usage error, and how a device
// is found by its MAC and named in a message.

#include "model/Device.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;
class QTextStream;

namespace cli {

QString tr(const char *text);

inline const QString programName = QStringLiteral("devicemanager-cli");

// Parses `arguments` of `command` with the options already added to `parser`, and a --help of its
// own. The exit code when the command ends here: its help went to `out` (success), or its options
// are wrong and `err` says why (usage). `synopsis` follows "[options]" in the help's usage line.
std::optional<int> parseCommand(QCommandLineParser &parser, const QString &command, const QStringList &arguments,
                                QTextStream &out, QTextStream &err, const QString &synopsis = QString());

// Says `message` on `err` behind the command's name; returns the usage exit code.
int usageError(QTextStream &err, const QString &command, const QString &message);

// The device of `devices` with this MAC (written any way), or null.
const Device_t *deviceWithMac(const QList<Device_t> &devices, const QString &mac);

// "NAME (MAC m, ip)" for a message, safe for a terminal.
QString deviceName(const Device_t &device);

} // namespace cli
