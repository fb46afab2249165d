#pragma once

// Devices of one scan that answer with the same IPv4 address although they are different
// devices (different MAC addresses): two instruments that both came with a factory default, or a
// new one given an address already in use. Neither can be reached reliably until one moves.

#include "model/Device.h"

#include <QHash>
#include <QList>
#include <QString>

// For every address that more than one device of `devices` answers with: the indexes of those
// devices, ascending. Empty addresses and "0.0.0.0" are not addresses in use and are left out.
QHash<QString, QList<int>> duplicateAddresses(const QList<Device_t> &devices);

// The indexes of the other devices of `devices` (with another MAC) that use `ip`, ascending;
// `self` (an index, or -1) is left out.
QList<int> devicesUsingAddress(const QList<Device_t> &devices, const QString &ip, int self = -1);

// One line for the user: "10.0.0.5 is also the address of FPS2 (SN 77, MAC ...)." for the devices
// at `others`.
QString duplicateAddressText(const QList<Device_t> &devices, const QString &ip, const QList<int> &others);

// The same naming only the devices at `named` (the first of them), and counting the rest of the
// `total` others: a host that answers for thousands of devices from one address would otherwise
// give a line of megabytes for every one of them.
QString duplicateAddressText(const QList<Device_t> &devices, const QString &ip, const QList<int> &named,
                             qsizetype total);

// How many other devices `duplicateAddressText` names at most where it stands for the user.
inline constexpr int namedDuplicates = 10;
