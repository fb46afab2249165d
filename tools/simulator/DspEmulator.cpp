/*
 * Imitates a DSP that is programmed over a serial line: it waits for an autobaud character, takes
 * a boot table, then runs a boot program that accepts framed erase, address, data and program
 * commands. release(true) starts this sequence, and receive passes each chunk to the handler for
 * the current mode, which can move on to the next mode within the same chunk. Incomplete tables
 * and frames stay buffered between calls. Replies are returned as outputs with a delay in
 * milliseconds, and the results gather in m_stats and the flash image, which snapshot combines.
 */
#include "simulator/DspEmulator.h"

using namespace Qt::StringLiterals;

namespace sim {

namespace {

constexpr std::uint16_t tableKey = 0x08AA;
// 2 + 16 + 4 bytes.
constexpr qsizetype tableHeaderBytes = 22; // key, eight reserved words, entry point
constexpr int maxTableBlocks = 64;
constexpr qsizetype maxTableBytes = 256 * 1024;
// Flash of the DSP: segments may start from the first to the last segment address, and the last
// one still has its 256 words.
constexpr std::uint32_t flashFirstWord = 0x3E8000;
constexpr std::uint32_t flashLastSegment = 0x3F8F00;
constexpr std::uint32_t flashEndWord = flashLastSegment + 256; // exclusive
// Addresses count 16-bit words, so the range 0x3E8000 up to 0x3F9000 is 0x11000 words, or 139264
// bytes.
constexpr qsizetype flashBytes = qsizetype(flashEndWord - flashFirstWord) * 2;
constexpr qsizetype maxSegmentBytes = 512;
constexpr int maxDataPayload = 32;
// This cap and the next keep a long or runaway session from filling memory; past them, errors and
// received bytes are no longer recorded, but frames are still processed.
constexpr int maxProtocolErrors = 1000;
constexpr qsizetype maxReceivedKept = 16 * 1024 * 1024;

// The low byte comes first: AA 08 is 0x08AA. The address packet of the boot program uses the
// opposite order.
std::uint16_t wordAt(const QByteArray &bytes, qsizetype at)
{
    return std::uint16_t(std::uint8_t(bytes.at(at)) | std::uint8_t(bytes.at(at + 1)) << 8);
}

} // namespace

DspEmulator::DspEmulator(DspConfig config) : m_config(std::move(config))
{
}

// Only the mode changes, so statistics and flash can still be read in reset; release discards the
// partial input.
void DspEmulator::holdInReset()
{
    m_mode = DspMode::Reset;
}

// Drops half-received input and restarts the image statistics. The flash, the protocol errors, and
// the counts of erases and segments carry on across boots. Starting the application leaves the
// results of the last boot untouched.
void DspEmulator::release(bool bootMode)
{
    m_table.clear();
    m_tableCursor = 0;
    m_tableBlocks = 0;
    m_frames.clear();
    m_haveAddress = false;
    m_segment.clear();
    if (!bootMode) {
        m_mode = DspMode::Application;
        return;
    }
    m_mode = DspMode::BootLoader;
    ++m_stats.boots;
    m_stats.autobaudSeen = false;
    m_stats.imageOk = false;
    m_stats.imageBytes = 0;
    m_stats.imageError.clear();
}

// A halted boot loader still counts as listening, although receive ignores what it gets until the
// next release.
bool DspEmulator::listening() const
{
    return m_mode != DspMode::Application && m_mode != DspMode::Reset;
}

QList<DspEmulator::Output> DspEmulator::receive(QByteArrayView bytes, std::uint32_t baudRate, QString *note)
{
    QList<Output> outputs;
    if (!listening() || m_mode == DspMode::Halted || bytes.isEmpty())
        return outputs;
    if (baudRate != m_config.baudRate) {
        // At another rate every byte arrives garbled; nothing is understood.
        if (note)
            *note = u"%1 bytes garbled: the line runs at %2 baud, the DSP at %3"_s.arg(bytes.size())
                        .arg(baudRate)
                        .arg(m_config.baudRate);
        return outputs;
    }
    switch (m_mode) {
    case DspMode::BootLoader: {
        // Bytes before the first 'a' are dropped. Those behind it already belong to the boot table
        // and are processed in this same call, since a host may send both in one chunk.
        const qsizetype at = bytes.indexOf('a');
        if (at < 0)
            return outputs;
        outputs.append({0, m_config.autobaudEcho, false});
        m_stats.autobaudSeen = true;
        // The mode is set before the table is processed, because takeBootTable may itself move on
        // to Halted or BootProgram, and a later assignment would undo that.
        m_mode = DspMode::BootTable;
        takeBootTable(bytes.sliced(at + 1), outputs, note);
        break;
    }
    case DspMode::BootTable:
        takeBootTable(bytes, outputs, note);
        break;
    case DspMode::BootProgram:
        takeFrames(bytes, outputs);
        break;
    default:
        break;
    }
    return outputs;
}

void DspEmulator::halt(const QString &why, QString *note)
{
    m_mode = DspMode::Halted;
    m_stats.imageError = why;
    if (note)
        *note = u"boot loader halted: "_s + why;
}

// Accepts the table in chunks of any size: m_table keeps all bytes so far, and m_tableCursor
// points to the size word of the next block, or is 0 while the header is incomplete.
void DspEmulator::takeBootTable(QByteArrayView bytes, QList<Output> &outputs, QString *note)
{
    m_table.append(bytes);
    m_stats.imageBytes = m_table.size();
    if (m_table.size() >= 2 && wordAt(m_table, 0) != tableKey)
        return halt(u"key 0x%1 instead of 0x08AA"_s.arg(wordAt(m_table, 0), 4, 16, QLatin1Char('0')), note);
    if (m_tableCursor == 0 && m_table.size() >= tableHeaderBytes)
        m_tableCursor = tableHeaderBytes;
    while (m_tableCursor > 0 && m_table.size() >= m_tableCursor + 2) {
        const std::uint16_t size = wordAt(m_table, m_tableCursor);
        if (size == 0) {
            const qsizetype end = m_tableCursor + 2;
            // What follows the end word is no longer table but the first frames for the boot
            // program. It is copied before the table is cut and passed on below, after the start
            // has cleared m_frames.
            const QByteArray rest = m_table.mid(end);
            m_table.truncate(end);
            m_stats.imageBytes = end;
            m_stats.imageOk = true;
            if (note)
                *note
                    = u"boot table of %1 bytes in %2 blocks taken, boot program started"_s.arg(end).arg(m_tableBlocks);
            startBootProgram(outputs);
            if (!rest.isEmpty())
                takeFrames(rest, outputs);
            return;
        }
        // A block is its size word, two more words, and as many data words as the size says. A
        // size of 3 at offset 22 takes 6 + 6 bytes, so the next block starts at 34.
        const qsizetype next = m_tableCursor + 6 + 2 * qsizetype(size);
        if (m_table.size() < next)
            break;
        // A block is counted once, when it has arrived completely; an incomplete one leaves the
        // cursor in place and is looked at again with the next chunk. The 65th block halts the
        // loader.
        if (++m_tableBlocks > maxTableBlocks)
            return halt(u"more than %1 blocks"_s.arg(maxTableBlocks), note);
        m_tableCursor = next;
    }
    if (m_table.size() > maxTableBytes)
        halt(u"no end after %1 bytes"_s.arg(m_table.size()), note);
}

// Clearing m_erased makes each boot erase before it programs, although the flash keeps its old
// contents until then.
void DspEmulator::startBootProgram(QList<Output> &outputs)
{
    m_mode = DspMode::BootProgram;
    m_frames.clear();
    m_erased = false;
    m_haveAddress = false;
    m_segment.clear();
    if (m_config.banner.isEmpty())
        return;
    // The first banner comes on top of the repeats: with 2 repeats at 500 ms it is sent at 0, 500
    // and 1000 ms.
    for (int i = 0; i <= m_config.bannerRepeats; ++i)
        outputs.append({i * m_config.bannerIntervalMs, m_config.banner, false});
}

void DspEmulator::protocolError(const QString &what)
{
    if (m_stats.protocolErrors.size() < maxProtocolErrors)
        m_stats.protocolErrors.append(what);
}

// A frame is 0C 0E, command, length, payload and the end mark 0E, so the erase is 0C 0E 0E 01 0B
// 0E. Incomplete frames remain in m_frames for the next call.
void DspEmulator::takeFrames(QByteArrayView bytes, QList<Output> &outputs)
{
    if (m_stats.received.size() < maxReceivedKept)
        m_stats.received.append(bytes);
    m_frames.append(bytes);
    qsizetype at = 0;
    bool inGarbage = false;
    // Four bytes are needed before the length can be read.
    while (m_frames.size() - at >= 4) {
        if (std::uint8_t(m_frames.at(at)) != 0x0C || std::uint8_t(m_frames.at(at + 1)) != 0x0E) {
            // A run of stray bytes is reported once, by its first byte, so that noise does not
            // fill the error list.
            if (!inGarbage)
                protocolError(u"stray byte 0x%1"_s.arg(std::uint8_t(m_frames.at(at)), 2, 16, QLatin1Char('0')));
            inGarbage = true;
            ++at;
            continue;
        }
        inGarbage = false;
        const std::uint8_t command = std::uint8_t(m_frames.at(at + 2));
        const qsizetype length = std::uint8_t(m_frames.at(at + 3));
        if (m_frames.size() - at < 5 + length)
            break;
        if (std::uint8_t(m_frames.at(at + 4 + length)) != 0x0E) {
            protocolError(u"frame of command 0x%1 without its end mark"_s.arg(command, 2, 16, QLatin1Char('0')));
            outputs.append({0, QByteArrayLiteral("CMD?\n"), false});
            // Skips only the two start bytes, not the claimed length: the length itself may be
            // wrong, and a real frame may begin inside what looked like payload.
            at += 2;
            continue;
        }
        handleFrame(command, QByteArrayView(m_frames).sliced(at + 4, length), outputs);
        at += 5 + length;
        if (m_mode != DspMode::BootProgram)
            break;
    }
    // Removed once after the loop, not per frame, because the payload passed to handleFrame is a
    // view into m_frames.
    m_frames.remove(0, at);
}

// The expected order is one erase, then for each segment an address, its data packets and a
// program packet. Address, data and program packets get no reply; their errors are only recorded.
// A bad erase or an unknown command is answered with "CMD?".
void DspEmulator::handleFrame(std::uint8_t command, QByteArrayView payload, QList<Output> &outputs)
{
    switch (command) {
    case 0x0E: { // erase
        if (payload.size() != 1 || std::uint8_t(payload.at(0)) != 0x0B) {
            protocolError(u"erase with a selector other than 0B"_s);
            outputs.append({0, QByteArrayLiteral("CMD?\n"), false});
            return;
        }
        // The flash is blank and its written marks are cleared at once, whichever reply is
        // configured; only the reply waits for eraseMs. An erase answered with NAK or with nothing
        // has therefore still taken place.
        m_flash = QByteArray(flashBytes, char(0xff));
        m_written.assign(size_t(flashBytes), false);
        m_erased = true;
        ++m_stats.erases;
        const int at = m_config.eraseMs;
        switch (m_config.eraseReply) {
        case EraseReply::Ack:
            outputs.append({at, QByteArrayLiteral("ACK\n"), false});
            break;
        case EraseReply::Nak:
            outputs.append({at, QByteArrayLiteral("NAK\n"), false});
            break;
        case EraseReply::AckThenCmd:
            outputs.append({at, QByteArrayLiteral("ACK\n"), false});
            outputs.append({at + m_config.lateReplyMs, QByteArrayLiteral("CMD?\n"), false});
            break;
        case EraseReply::Silent:
            break;
        case EraseReply::Drop:
            outputs.append({at, QByteArray(), true});
            break;
        }
        return;
    }
    case 0x0A: { // address
        if (payload.size() != 4) {
            protocolError(u"address packet of %1 bytes"_s.arg(payload.size()));
            return;
        }
        // Data without a program packet is discarded below after this is recorded, so it cannot
        // end up at the new address.
        if (!m_segment.isEmpty())
            protocolError(u"address packet before the program packet of the segment"_s);
        m_address = std::uint32_t(std::uint8_t(payload.at(0))) << 24 | std::uint32_t(std::uint8_t(payload.at(1))) << 16
            | std::uint32_t(std::uint8_t(payload.at(2))) << 8 | std::uint8_t(payload.at(3));
        m_haveAddress = true;
        m_segment.clear();
        // The address is kept even when it is out of range; the program packet checks the position
        // of each byte itself.
        if (m_address < flashFirstWord || m_address > flashLastSegment)
            protocolError(
                u"segment address 0x%1 outside the programmable range"_s.arg(m_address, 6, 16, QLatin1Char('0')));
        return;
    }
    case 0x0C: // data
        if (payload.isEmpty() || payload.size() > maxDataPayload)
            protocolError(u"data packet of %1 bytes"_s.arg(payload.size()));
        m_segment.append(payload);
        if (m_segment.size() > maxSegmentBytes)
            protocolError(u"segment of more than %1 bytes"_s.arg(maxSegmentBytes));
        return;
    case 0x0B: { // program
        if (!payload.isEmpty())
            protocolError(u"program packet with a payload"_s);
        ++m_stats.segments;
        if (!m_erased) {
            protocolError(u"program packet before the erase"_s);
        } else if (!m_haveAddress) {
            protocolError(u"program packet without an address"_s);
        } else {
            for (qsizetype i = 0; i < m_segment.size(); ++i) {
                // Converts the word address to a byte index: byte 3 of a segment at 0x3E8010 lands
                // at 0x10 * 2 + 3 = 35. The signed 64-bit type makes an address below the flash
                // negative instead of letting it wrap to a large value.
                const qint64 position = (qint64(m_address) - flashFirstWord) * 2 + i;
                if (position < 0 || position >= flashBytes) {
                    protocolError(u"byte %1 of the segment at 0x%2 lies outside the flash"_s.arg(i).arg(
                        m_address, 6, 16, QLatin1Char('0')));
                    break;
                }
                // A byte may be programmed once per erase. The segment stops at the first repeat,
                // and the bytes before it stay written.
                if (m_written[size_t(position)]) {
                    protocolError(u"word 0x%1 programmed twice"_s.arg(std::uint32_t(flashFirstWord + position / 2), 6,
                                                                      16, QLatin1Char('0')));
                    break;
                }
                m_written[size_t(position)] = true;
                m_flash[position] = m_segment.at(i);
            }
        }
        // Cleared after a refused segment too, so the next one needs its own address and starts
        // without leftovers.
        m_segment.clear();
        m_haveAddress = false;
        // Comparing for equality drops the line once; later segments pass this count. Refused
        // program packets count as segments as well.
        if (m_config.dropAfterSegments > 0 && m_stats.segments == m_config.dropAfterSegments)
            outputs.append({0, QByteArray(), true});
        return;
    }
    default:
        protocolError(u"unknown command 0x%1"_s.arg(command, 2, 16, QLatin1Char('0')));
        outputs.append({0, QByteArrayLiteral("CMD?\n"), false});
        return;
    }
}

// Copies the statistics and adds each unbroken run of written bytes under its word address.
// Segments that touch become one entry: bytes 32 to 47 give 16 bytes at 0x3E8010.
DspSnapshot DspEmulator::snapshot() const
{
    DspSnapshot snapshot = m_stats;
    snapshot.mode = m_mode;
    qsizetype start = -1;
    // The loop goes one past the end, where the position counts as unwritten, so that a run
    // reaching the last flash byte is closed and stored too.
    for (qsizetype i = 0; i <= qsizetype(m_written.size()); ++i) {
        const bool written = i < qsizetype(m_written.size()) && m_written[size_t(i)];
        if (written && start < 0) {
            start = i;
        } else if (!written && start >= 0) {
            snapshot.flash.insert(flashFirstWord + std::uint32_t(start / 2), m_flash.mid(start, i - start));
            start = -1;
        }
    }
    return snapshot;
}

} // namespace sim
