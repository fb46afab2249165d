#pragma once

// `devicemanager-cli update`: the firmware of devices given by MAC (found by a scan) and by
// address, one after another, with the firmware page's rules for which devices go together and
// which files they take. Every check comes before anything is sent to any device.

#include <QStringList>

class QTextStream;
struct CliEnvironment;

namespace cli {

int runUpdate(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment);

} // namespace cli
