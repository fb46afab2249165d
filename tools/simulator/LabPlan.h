#pragma once

// What the network lab script builds for a lab file, and the descriptor that it hands to the
// command it runs inside the host namespace. The script reads the plan line by line, so that the
// lab file is parsed in one place only.

#include "simulator/SimulatorConfig.h"

#include <QJsonObject>
#include <QString>

namespace sim {

struct LabNames {
    QString id; // short, unique among the labs that run at the same time
    QString dir; // the lab's state directory (logs, descriptor)

    QString prefix() const { return QStringLiteral("dmlab-") + id; }
    QString hostNamespace() const { return prefix() + QStringLiteral("-h"); }
    QString switchNamespace() const { return prefix() + QStringLiteral("-s"); }
    QString routerNamespace() const { return prefix() + QStringLiteral("-r"); }
    QString deviceNamespace(const QString &segment, int part) const;
    QString logFile(const QString &segment, int part) const;
    QString readyFile(const QString &segment, int part) const;
};

// Lines of space-separated words:
//   ns host|switch|router NAME
//   lan SEGMENT HOSTIF HOST/PREFIX BROADCAST
//   routed SEGMENT VIA ROUTER/PREFIX UPLINK/VIAPREFIX SUBNET/PREFIX HOSTIF-OF-VIA
//   devns SEGMENT PART NAME LOGFILE READYFILE GATEWAY|-
//   addr NAME IP/PREFIX
// A device namespace is listed even when it holds no device (it then runs no simulator).
QString labPlan(const SimulatorConfig &config, const LabNames &names);

// The lab descriptor (see tools/lab/README.md).
QJsonObject labDescriptor(const SimulatorConfig &config, const LabNames &names);

} // namespace sim
