#pragma once

// `devicemanager-cli scan`: the devices that answer a scan, as an aligned table, JSON or CSV.

#include <QStringList>

class QTextStream;
struct CliEnvironment;

namespace cli {

int runScan(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment);

} // namespace cli
