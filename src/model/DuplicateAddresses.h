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

// The indexes of `devices` by the address they answer with, ascending, for many lookups of one list.
QHash<QString, QList<int>> devicesByAddress(const QList<Device_t> &devices);

// As above, with `byAddress` the result of devicesByAddress(devices).
QList<int> devicesUsingAddress(const QList<Device_t> &devices, const QHash<QString, QList<int>> &byAddress,
                               const QString &ip, int self = -1);

// A line names this many other devices and counts the rest: a segment where thousands of devices
// share one address must not give every row a list of all the others.
inline constexpr int namedDuplicates = 10;

// One line for the user: "10.0.0.5 is also the address of FPS2 (SN 77, MAC ...)." for the devices
// at `others`, the first namedDuplicates of them named and the rest counted.
QString duplicateAddressText(const QList<Device_t> &devices, const QString &ip, const QList<int> &others);

// The line above for every device of `devices` that shares its address with another device, by
// index; devices of one address whose lines read the same share one string. Linear in the number
// of devices, however many share an address.
QHash<int, QString> duplicateAddressTexts(const QList<Device_t> &devices);
// As above, with `duplicates` the result of duplicateAddresses(devices).
QHash<int, QString> duplicateAddressTexts(const QList<Device_t> &devices, const QHash<QString, QList<int>> &duplicates);
