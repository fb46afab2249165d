#include "ui/SendLock.h"

#include <QAction>
#include <QWidget>

namespace {

// A widget's own state, whatever its parent's.
bool currentlyEnabled(const QObject *control)
{
    if (const auto *widget = qobject_cast<const QWidget *>(control))
        return !widget->testAttribute(Qt::WA_ForceDisabled);
    if (const auto *action = qobject_cast<const QAction *>(control))
        return action->isEnabled();
    return false;
}

} // namespace

SendLock::SendLock(QObject *parent) : QObject(parent)
{
}

void SendLock::setBusy(Activity activity, bool busy)
{
    bool &flag = activity == Activity::Scan   ? m_scan
        : activity == Activity::Configuration ? m_configuration
                                              : m_firmware;
    if (flag == busy)
        return;
    flag = busy;
    if (activity == Activity::Scan) {
        // Each control keeps the state it had when the scan began, or the one asked for since.
        for (Managed &managed : m_managed) {
            if (busy)
                managed.wanted = currentlyEnabled(managed.control);
            apply(managed);
        }
    }
    emit changed();
}

bool SendLock::isBusy(Activity activity) const
{
    return activity == Activity::Scan ? m_scan : activity == Activity::Configuration ? m_configuration : m_firmware;
}

bool SendLock::maySend() const
{
    return !m_scan && !m_configuration && !m_firmware;
}

QString SendLock::refusal() const
{
    if (m_scan)
        return tr("A scan is running. Try again when it has finished; nothing was sent.");
    if (m_configuration)
        return tr("Another network configuration is still being sent. Try again when it has finished; nothing was "
                  "sent.");
    if (m_firmware)
        return tr("A firmware update is running. Try again when it has finished; nothing was sent.");
    return QString();
}

void SendLock::manage(QObject *control)
{
    for (const Managed &managed : std::as_const(m_managed)) {
        if (managed.control == control)
            return;
    }
    const Managed managed {control, currentlyEnabled(control)};
    m_managed.append(managed);
    apply(managed);
}

void SendLock::setWanted(QObject *control, bool enabled)
{
    for (Managed &managed : m_managed) {
        if (managed.control == control) {
            managed.wanted = enabled;
            apply(managed);
            return;
        }
    }
    // Not managed: nothing holds it.
    if (auto *widget = qobject_cast<QWidget *>(control))
        widget->setEnabled(enabled);
    else if (auto *action = qobject_cast<QAction *>(control))
        action->setEnabled(enabled);
}

bool SendLock::wanted(const QObject *control) const
{
    for (const Managed &managed : m_managed) {
        if (managed.control == control)
            return managed.wanted;
    }
    return false;
}

void SendLock::apply(const Managed &managed) const
{
    const bool on = managed.wanted && !m_scan;
    if (auto *widget = qobject_cast<QWidget *>(managed.control.data()))
        widget->setEnabled(on);
    else if (auto *action = qobject_cast<QAction *>(managed.control.data()))
        action->setEnabled(on);
}
