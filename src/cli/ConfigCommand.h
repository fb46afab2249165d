#pragma once

// `devicemanager-cli config`: one device, found by its MAC in a scan, given a new network
// configuration with the rules of the window's configure page, and a second scan that tells
// whether it took it.

#include <QStringList>

class QTextStream;
struct CliEnvironment;

namespace cli {

int runConfig(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment);

} // namespace cli
