#pragma once

// What the simulator's log says about the network-configuration datagrams it received: every
// such datagram is logged with its port, source, destination and all of its bytes.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

struct LoggedDatagram {
    int port = 0; // the port it arrived on
    QHostAddress from;
    int fromPort = 0;
    QHostAddress to;
    QByteArray bytes;
};

QList<LoggedDatagram> loggedConfigurationDatagrams(const QStringList &logLines);
