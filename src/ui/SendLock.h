#pragma once

// The one decision about what may send to devices. While a scan runs or its table is filled,
// while a network configuration is being sent (its pauses let the event loop turn), and while a
// firmware update runs, nothing else may send: a change sent then would be confirmed against the
// answers of a scan that began before it, would cross the one being sent, or would move a device
// away from the update that talks to it. Every control that sends (Save, the dialogs' Apply, the
// firmware buttons) asks `maySend` before it acts, and the controls the lock manages are enabled
// only through it, so that no selection signal can enable one behind its back.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class SendLock : public QObject
{
    Q_OBJECT

public:
    enum class Activity {
        Scan, // a scan, from the button to the last row of its table
        Configuration, // network configuration messages being sent
        Firmware, // a firmware update, from its first device's start to its last device's end
    };

    explicit SendLock(QObject *parent = nullptr);

    void setBusy(Activity activity, bool busy);
    bool isBusy(Activity activity) const;
    // Nothing runs that a new message to a device could disturb.
    bool maySend() const;
    // Why nothing may be sent now, for a box ("... Nothing was sent."); empty when `maySend`.
    QString refusal() const;

    // A control (widget or action) that must not be used while a scan runs: off while the scan
    // runs, then back to the state it had when the scan began or the one asked for meanwhile with
    // `setWanted`. Outside a scan `setWanted` sets the state at once.
    void manage(QObject *control);
    void setWanted(QObject *control, bool enabled);
    bool wanted(const QObject *control) const;

signals:
    // `maySend` may have changed.
    void changed();

private:
    struct Managed {
        QPointer<QObject> control;
        bool wanted = true;
    };
    void apply(const Managed &managed) const;

    bool m_scan = false;
    bool m_configuration = false;
    bool m_firmware = false;
    QList<Managed> m_managed;
};
