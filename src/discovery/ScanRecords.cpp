#include "discovery/ScanRecords.h"

#include "discovery/AnswerParser.h"
#include "model/PeerServices.h"

#include <QMutexLocker>

ScanRecords::ScanRecords(qsizetype maxRecords) : m_maxRecords(maxRecords), replyBuffer(wire::maxAnswerSize, '\0')
{
}

void ScanRecords::clear()
{
    {
        QMutexLocker lock(&devicesMutex);
        devices.clear();
        m_macs.clear();
    }
    unicastSenders.clear();
    {
        QMutexLocker lock(&bridgeMutex);
        bridgeDevices.clear();
        m_bridgeOrder.clear();
        m_bridgeSenders.clear();
    }
    m_leftOut = {};
}

void ScanRecords::take(const QByteArray &datagram, const QHostAddress &sender, AnswerSocket socket)
{
    switch (socket) {
    case AnswerSocket::Broadcast:
        appendAnswer(datagram, AnswerPath::Broadcast);
        return;
    case AnswerSocket::Unicast:
        if (datagram.isEmpty())
            return;
        // Only the first datagram from each address counts, whatever it holds.
        if (unicastSenders.contains(sender))
            return;
        if (unicastSenders.size() >= m_maxRecords) {
            ++m_leftOut.records;
            return;
        }
        unicastSenders.insert(sender);
        appendAnswer(datagram, AnswerPath::Unicast);
        return;
    case AnswerSocket::Bridge:
        takeBridgeAnswer(datagram, sender);
        return;
    }
}

bool ScanRecords::full() const
{
    return devices.size() + bridgeDevices.size() >= m_maxRecords;
}

void ScanRecords::appendAnswer(const QByteArray &datagram, AnswerPath path)
{
    // Anything but the two answer prefixes (our own query among them) is dropped silently.
    switch (answerForm(datagram)) {
    case AnswerForm::Other:
        return;
    case AnswerForm::Binary: {
        // The MAC alone tells a repeated answer, which then needs no decoding.
        const QString mac = binaryAnswerMac(datagram);
        {
            QMutexLocker lock(&devicesMutex);
            if (m_macs.contains(mac))
                return;
            QMutexLocker bridges(&bridgeMutex);
            if (full()) {
                ++m_leftOut.records;
                return;
            }
        }
        replyBuffer = answerBuffer(datagram);
        appendRecord(parseBinaryAnswer(replyBuffer), Bound::Check);
        return;
    }
    case AnswerForm::Text:
        if (const auto device = parseAnswer(datagram, path))
            appendRecord(*device, Bound::Check);
        return;
    }
}

void ScanRecords::appendRecord(const Device_t &record, Bound bound)
{
    QMutexLocker lock(&devicesMutex);
    if (m_macs.contains(record.mac))
        return;
    if (bound == Bound::Check) {
        QMutexLocker bridges(&bridgeMutex);
        if (full()) {
            ++m_leftOut.records;
            return;
        }
    }
    m_macs.insert(record.mac);
    devices.append(record);
}

void ScanRecords::takeBridgeAnswer(const QByteArray &datagram, const QHostAddress &sender)
{
    const auto bridge = bridgeRecordFromAnswer(datagram, sender);
    if (!bridge)
        return;
    QMutexLocker devicesLock(&devicesMutex);
    QMutexLocker lock(&bridgeMutex);
    // The first answer for a MAC wins; an instrument that answered with that MAC keeps its record.
    if (bridgeDevices.contains(bridge->mac) || m_macs.contains(bridge->mac))
        return;
    // The probe goes to the address that answered: one bridge per address, so that a host that
    // answers for many MACs costs one probe.
    if (m_bridgeSenders.contains(bridge->ip)) {
        ++m_leftOut.bridgeRepeats;
        return;
    }
    if (full()) {
        ++m_leftOut.records;
        return;
    }
    bridgeDevices.insert(bridge->mac, *bridge);
    m_bridgeOrder.append(bridge->mac);
    m_bridgeSenders.insert(bridge->ip);
}

BridgeSelection ScanRecords::selectBridges(int maxProbes)
{
    BridgeSelection selection;
    QMutexLocker devicesLock(&devicesMutex);
    QMutexLocker lock(&bridgeMutex);
    for (const QString &mac : std::as_const(m_bridgeOrder)) {
        // An instrument that answered after the bridge with the same MAC keeps its record.
        if (m_macs.contains(mac))
            continue;
        (selection.probed.size() < maxProbes ? selection.probed : selection.unprobed).append(bridgeDevices.value(mac));
    }
    m_leftOut.bridgesUnprobed = selection.unprobed.size();
    return selection;
}

void ScanRecords::appendBridge(const Device_t &record)
{
    appendRecord(record, Bound::Counted);
}

QList<Device_t> ScanRecords::records() const
{
    QMutexLocker lock(&devicesMutex);
    return devices;
}

LeftOut ScanRecords::leftOut() const
{
    return m_leftOut;
}
