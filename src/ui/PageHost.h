#pragma once

// What the pages and flows of the main window ask of it: the devices of the last scan (a device
// index is a position in that list), the device of the device table's current row, the lock on
// the controls while a device is reconfigured or updated, the lock on what may send, and the scan. The window
// implements it; a test gives a page a stand-in.

#include "model/Device.h"

#include <QList>

class SendLock;

class PageHost
{
public:
    virtual ~PageHost() = default;

    virtual const QList<Device_t> &devices() const = 0;
    // The record of the device table's current row, or null.
    virtual const Device_t *currentDevice() const = 0;
    // Locks (false) or unlocks (true) the controls while a device is reconfigured or updated.
    virtual void setUpdateControlsEnabled(bool enabled) = 0;
    // What may send to devices now: nothing while a scan runs or its table is still being filled,
    // or while a configuration is being sent.
    virtual SendLock &sendLock() = 0;
    // Starts a new scan (or one after the scan that runs).
    virtual void startScan() = 0;
};
