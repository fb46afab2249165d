/*
 * Plays an instrument's two TCP ports: one answers command lines, the other takes a firmware image
 * and reports its installation. InstrumentServices accepts the connections and gives each socket
 * to a session object, which deletes itself when the connection ends or stays idle. The sessions
 * read the owner's configuration and note what they saw in one record behind a mutex. Replies
 * travel as pieces with pauses, through OutputQueue for commands and m_report for uploads. A
 * finished image from either port reaches install(), which changes the firmware version that the
 * built-in version reply carries.
 */
#include "simulator/InstrumentServices.h"

#include "simulator/CommandLines.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

// A command line longer than this without a line end is thrown away.
constexpr qsizetype maxCommandLine = 4096;
// Garbage on the command port: this many bytes per command, none of them a CR or LF.
constexpr int garbageReplyBytes = 100;
// Garbage on the update port: this many bytes per tick while less than `garbageBacklog` is queued.
constexpr int garbageChunkBytes = 512;
constexpr int garbageTickMs = 10;
// At 512 bytes per 10 ms this is 128 ticks, or 1.28 s of output: a peer that stops reading cannot
// make the socket's write buffer grow much beyond 64 KiB.
constexpr qint64 garbageBacklog = 64 * 1024;
// What the update port reads from its connection at a time.
constexpr qsizetype scratchBytes = 256 * 1024;
// After its reply to "E" the instrument restarts: it closes the connection this much later.
constexpr int restartDelayMs = 50;
// How much of the start of an image is searched for its version.
constexpr qsizetype versionSearchBytes = 64 * 1024;

// Makes received or sent bytes fit on one log line: CR, LF and bytes outside printable ASCII
// become escapes, and past 60 bytes the rest is replaced by the total size. The cast to uchar
// keeps a byte such as 0xff at two hex digits where char is signed.
QString printable(const QByteArray &bytes)
{
    constexpr int shown = 60;
    QString text;
    for (const char c : bytes.left(shown)) {
        if (c == '\r')
            text += "\\r"_L1;
        else if (c == '\n')
            text += "\\n"_L1;
        else if (c >= 0x20 && c < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() > shown)
        text += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    return text;
}

QString endpoint(const QHostAddress &address, int port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

// Printable bytes without CR, LF and "#", the same for every run.
QByteArray garbage(int size, int seed)
{
    static const QByteArray alphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;-+*/=?!");
    QByteArray bytes(size, Qt::Uninitialized);
    // The same seed and size give the same bytes. The callers pass a running count as the seed, so
    // that successive chunks differ. The unsigned arithmetic wraps at 32 bits by definition.
    quint32 state = quint32(seed) * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after a short
        // period.
        bytes[i] = alphabet.at(int((state >> 16) % quint32(alphabet.size())));
    }
    return bytes;
}

} // namespace

// Bytes that go out after a pause, and what follows them.
struct OutputPiece {
    QByteArray bytes;
    int pauseMs = 0; // before the bytes, after the piece before them
    bool restartAfter = false; // the instrument restarts once the bytes are out
};

// Sends pieces one after the other, each after its pause: a device answers one thing at a time,
// so a reply that is late or in parts holds back what follows it.
class OutputQueue
{
public:
    OutputQueue(QObject *context, QTcpSocket *socket, std::function<void()> restart)
        : m_context(context), m_socket(socket), m_restart(std::move(restart))
    {
    }

    // New pieces go behind those still waiting. During a pause send() returns at once, and the
    // running timer picks them up later.
    void append(const QList<OutputPiece> &pieces)
    {
        m_pieces += pieces;
        send();
    }
    // Whether a reply is still on its way out. A reply is complete at its CR: an LF that has yet
    // to follow it does not count.
    bool busy() const
    {
        // With "#AK\r\n" split after four bytes, the "\n" left in the queue does not make it busy,
        // and neither does the empty piece that carries a restart.
        for (const OutputPiece &piece : m_pieces) {
            if (!piece.bytes.isEmpty() && piece.bytes != "\n")
                return true;
        }
        return false;
    }

private:
    void send()
    {
        // One timer at most runs at a time. When it fires it sets the first piece's pause to 0, so
        // that the next pass sends that piece instead of waiting again.
        while (!m_pieces.isEmpty() && !m_waiting) {
            OutputPiece &first = m_pieces.first();
            if (first.pauseMs > 0) {
                m_waiting = true;
                QTimer::singleShot(first.pauseMs, m_context, [this] {
                    m_waiting = false;
                    if (!m_pieces.isEmpty())
                        m_pieces.first().pauseMs = 0;
                    send();
                });
                return;
            }
            const OutputPiece piece = m_pieces.takeFirst();
            // Once the connection is gone the bytes are dropped, but the queue still empties and a
            // restart still takes effect.
            if (m_socket->state() == QAbstractSocket::ConnectedState && !piece.bytes.isEmpty())
                m_socket->write(piece.bytes);
            if (piece.restartAfter)
                m_restart();
        }
    }

    // Owns the pauses: the timer's lambda holds this queue's address, so the context must go when
    // the queue goes. CommandSession has the queue as a member and passes itself.
    QObject *m_context;
    QTcpSocket *m_socket;
    std::function<void()> m_restart;
    QList<OutputPiece> m_pieces;
    bool m_waiting = false;
};

// `reply` as one piece after `pauseMs`, or in two when `split` says where.
QList<OutputPiece> replyPieces(const QByteArray &reply, int pauseMs, qsizetype split, int splitMs)
{
    // A split at 0, below it or at the reply's end or beyond gives one piece. "#AK\r\n" with a
    // split of 4 gives "#AK\r" after pauseMs and "\n" splitMs later.
    if (split <= 0 || split >= reply.size())
        return {{reply, pauseMs, false}};
    return {{reply.left(split), pauseMs, false}, {reply.mid(split), splitMs, false}};
}

// One connection to the command port.
class CommandSession : public QObject
{
public:
    // The session is a child of the services and goes with them at the latest. The restart lambda
    // runs only after a queued restart piece, long after the members it uses are set.
    CommandSession(QTcpSocket *socket, InstrumentServices *owner)
        : QObject(owner), m_socket(socket), m_owner(owner), m_lines(&isFlashCommand), m_output(this, socket, [this] {
              // The instrument restarts with its new image.
              QTimer::singleShot(restartDelayMs, this, [this] { m_socket->disconnectFromHost(); });
          })
    {
        // The socket arrives as a child of the server. Without the new parent, deleting the server
        // would delete the socket under a running session.
        m_socket->setParent(this);
        // The addresses are stored as text now because a disconnected socket no longer reports its
        // peer, and the disconnect handler still logs them.
        m_peer = endpoint(m_socket->peerAddress(), m_socket->peerPort());
        m_where = QStringLiteral("tcp %1 <- %2").arg(endpoint(m_socket->localAddress(), m_socket->localPort()), m_peer);
        m_idle.setSingleShot(true);
        m_idle.setInterval(owner->idleTimeoutMs());
        connect(&m_idle, &QTimer::timeout, this, [this] {
            log(m_where + u": idle, closed"_s);
            // abort() can emit disconnected, whose handler also calls deleteLater(); a second call
            // changes nothing.
            m_socket->abort();
            deleteLater();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &CommandSession::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            // Still above zero only when the connection ended before the "E" that logs and resets
            // the count.
            if (m_imageLines > 0)
                log(m_where + QStringLiteral(": %1 image lines received").arg(m_imageLines));
            log(m_where + u": closed by peer"_s);
            deleteLater();
        });
        m_idle.start();
    }

private:
    void log(const QString &line) const { m_owner->hooks().log(line); }

    void onReadyRead()
    {
        m_idle.start();
        m_lines.append(m_socket->readAll());
        // Lines are taken one at a time because handle() may switch the image mode: when
        // "EPCSWR\r" and the first image lines come in one read, the rest is already cut by the
        // image rules.
        while (const std::optional<CommandLine> line = m_lines.next()) {
            if (!line->accepted) {
                log(m_where
                    + QStringLiteral(": \"%1\" refused (%2), no reply").arg(printable(line->raw), line->refusal));
                // A refused line is recorded but gets no command number, so it does not bring the
                // silentAfter limit nearer.
                m_owner->change([&line](InstrumentRecord &r) { r.refusedLines.append(line->raw); });
                continue;
            }
            // An empty line is no command; a real device waits for one.
            if (!line->text.isEmpty())
                handle(*line);
        }
        // Checked after the complete lines are gone, so it bounds what is left unfinished: 4097
        // bytes without an end are dropped, while a longer line that did end has been handled.
        if (m_lines.pendingBytes() > maxCommandLine) {
            log(m_where + QStringLiteral(": %1 bytes without a line end dropped").arg(m_lines.pendingBytes()));
            m_lines.clearPending();
        }
    }

    // The fault comes before the configured text, and that before the reply built from the module
    // id and the current firmware. The line end is missing here on purpose: handle() adds it, or
    // leaves it off for a fault.
    QByteArray versionReply() const
    {
        const ServiceConfig &s = m_owner->services();
        if (s.commandFault == CommandFault::Nak)
            return QByteArrayLiteral("#NAK");
        if (!s.versionReply.isEmpty())
            return s.versionReply.toUtf8();
        return "#VER:" + m_owner->instrument().moduleId.toUtf8() + ':' + m_owner->instrument().firmware.toUtf8();
    }

    // Acts on one accepted line in two stages. First the command takes effect (record, image mode,
    // firmware) and gets its normal reply; then the configured faults may replace, empty or split
    // that reply. A command that ends up unanswered has therefore still been carried out and
    // recorded.
    void handle(const CommandLine &line)
    {
        const QByteArray &command = line.text;
        const ServiceConfig &s = m_owner->services();
        m_owner->hooks().countCommand();
        ++m_commands;
        // This number comes from the owner and is compared with silentAfter; m_commands counts
        // this connection's commands and seeds its garbage.
        const int number = m_owner->nextCommandNumber();
        // Decided before the branches below switch the mode, so "EPCSWR" itself counts as a
        // command. In image mode any text but "E" is image data, even "VER".
        const bool imageLine = m_lines.imageMode() && command != "E";
        if (m_output.busy())
            m_owner->change([](InstrumentRecord &r) { ++r.commandsDuringReply; });
        QByteArray reply;
        bool restart = false;
        if (imageLine) {
            // From the record "S00600004844521B" the code below skips eight characters and the
            // last two, and decodes "484452" to "HDR". Later header records are ignored once one
            // with data is held.
            ++m_imageLines;
            // The header record (S0: count, a 16-bit address, data, checksum) names the image.
            if (command.startsWith("S0") && command.size() >= 10 && m_header.isEmpty())
                m_header = QByteArray::fromHex(command.mid(8, command.size() - 10));
            // The text is kept line by line; the raw bytes keep each line's own end, so together
            // they give the accepted image lines exactly as they were sent.
            m_owner->change([&line](InstrumentRecord &r) {
                r.writtenLines.append(line.text);
                r.writtenBytes.append(line.raw);
            });
            reply = QByteArrayLiteral("OK");
        } else {
            m_owner->change([&command](InstrumentRecord &r) { r.commands.append(QString::fromLatin1(command)); });
            if (command == "VER" || command == "MVER") {
                reply = versionReply();
            } else if (command == "MST") {
                reply = "#MST:" + s.status.toUtf8();
            } else if (command == "MRP") {
                reply = "#MRP:" + s.dcLinkVoltage.toUtf8() + ":0.000:0.000";
            } else if (command == "MRG:83") {
                reply = "#MRG:83:" + s.dcLinkLimit.toUtf8();
            } else if (command == "MREBOOT") {
                m_owner->change([](InstrumentRecord &r) { ++r.reboots; });
                if (s.reboot == RebootReply::Ack)
                    reply = QByteArrayLiteral("#AK");
                else if (s.reboot == RebootReply::Nak)
                    reply = QByteArrayLiteral("#NAK");
            } else if (command.startsWith("EPCSER:")) {
                bool ok = false;
                const int sector = command.mid(7).toInt(&ok);
                // "EPCSER:12" records sector 12. Text that is not a number is recorded as -1 and
                // gets the same reply.
                m_owner->change([sector, ok](InstrumentRecord &r) { r.erasedSectors.append(ok ? sector : -1); });
                reply = QByteArrayLiteral("OK");
            } else if (command == "EPCSWR") {
                m_lines.setImageMode(true);
                m_owner->change([](InstrumentRecord &r) { ++r.writeCommands; });
                reply = QByteArrayLiteral("OK");
            } else if (command == "E") {
                m_lines.setImageMode(false);
                m_owner->change([](InstrumentRecord &r) { ++r.endCommands; });
                log(m_where + QStringLiteral(": %1 image lines received").arg(m_imageLines));
                m_imageLines = 0;
                // What is searched for a version here is the header record's data, not the whole
                // image; without a header the firmware stays as it is. The exchange empties
                // m_header so that a second image on this connection can bring its own.
                m_owner->install(std::exchange(m_header, QByteArray()));
                if (s.answerEnd)
                    reply = QByteArrayLiteral("OK");
                restart = true;
            } else {
                reply = QByteArrayLiteral("#NAK:unknown command");
            }
        }

        if (!reply.isEmpty() && refusesCommand(s, command, imageLine))
            reply = "#NAK:" + s.nakReason.toUtf8();
        // With silentAfter at 3, commands numbered 4 and up get no reply; a negative value turns
        // this off.
        if (s.silentAfter >= 0 && number > s.silentAfter)
            reply.clear();
        // The line end is added here and nowhere earlier, so a reply under NoCr goes out bare and
        // garbage carries no line end. A reply that is already empty stays empty in each case.
        switch (s.commandFault) {
        case CommandFault::None:
        case CommandFault::Nak:
            if (!reply.isEmpty())
                reply += "\r\n";
            break;
        case CommandFault::Silent:
            reply.clear();
            break;
        case CommandFault::NoCr:
            break;
        case CommandFault::Garbage:
            if (!reply.isEmpty())
                reply = garbage(garbageReplyBytes, m_commands);
            break;
        }
        // The position is worked out from the finished reply, line end included, so a split can
        // fall between the CR and the LF.
        const qsizetype split
            = splitsReplyTo(s, command, imageLine) ? replySplitPosition(s, reply.size()) : qsizetype(0);
        const bool inParts = split > 0 && split < reply.size();
        // Image lines are left out of the log here; their total is logged at "E" or when the
        // connection ends.
        if (!imageLine)
            log(m_where
                + QStringLiteral(": \"%1\" -> %2%3")
                      .arg(printable(command),
                           reply.isEmpty() ? u"no reply"_s : QLatin1Char('"') + printable(reply) + QLatin1Char('"'),
                           inParts ? QStringLiteral(" in two parts, %1 ms apart").arg(s.replySplitMs) : QString()));
        QList<OutputPiece> pieces;
        if (!reply.isEmpty())
            pieces = replyPieces(reply, s.replyDelayMs, split, s.replySplitMs);
        // Queued behind the reply even when there is none: the delay before closing starts once
        // the reply's last part has been written.
        if (restart)
            pieces.append({QByteArray(), 0, true});
        m_output.append(pieces);
    }

    QTcpSocket *m_socket;
    InstrumentServices *m_owner;
    QString m_peer;
    QString m_where;
    CommandLines m_lines;
    OutputQueue m_output;
    QTimer m_idle;
    int m_commands = 0;
    int m_imageLines = 0;
    QByteArray m_header; // the data of the image's header record
};

// One connection to the update port: the image, then the install report.
class UploadSession : public QObject
{
public:
    UploadSession(QTcpSocket *socket, InstrumentServices *owner)
        : QObject(owner), m_socket(socket), m_owner(owner), m_hash(QCryptographicHash::Sha256)
    {
        m_socket->setParent(this);
        m_where = QStringLiteral("upload %1 <- %2")
                      .arg(endpoint(m_socket->localAddress(), m_socket->localPort()),
                           endpoint(m_socket->peerAddress(), m_socket->peerPort()));
        const ServiceConfig &s = m_owner->services();
        m_quiet.setSingleShot(true);
        // The quiet time is what marks the image's end when no size is expected: each read
        // restarts the timer, and it fires uploadQuietMs after the last one.
        m_quiet.setInterval(s.uploadQuietMs);
        connect(&m_quiet, &QTimer::timeout, this, &UploadSession::imageComplete);
        m_idle.setSingleShot(true);
        m_idle.setInterval(owner->idleTimeoutMs());
        connect(&m_idle, &QTimer::timeout, this, [this] {
            log(m_where + u": idle, closed"_s);
            m_socket->abort();
            deleteLater();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &UploadSession::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            log(m_where + QStringLiteral(": closed by peer after %1 bytes").arg(m_received));
            deleteLater();
        });
        m_idle.start();
        // With 0 expected bytes the image is complete at once, but the call waits for the event
        // loop so that the constructor has returned. A negative value starts the quiet timer now,
        // so a peer that sends nothing also completes, with 0 bytes. A positive value is checked
        // in onReadyRead().
        if (s.expectBytes == 0)
            QTimer::singleShot(0, this, &UploadSession::imageComplete);
        else if (s.expectBytes < 0)
            m_quiet.start();
    }

private:
    void log(const QString &line) const { m_owner->hooks().log(line); }

    void onReadyRead()
    {
        m_idle.start();
        const ServiceConfig &s = m_owner->services();
        // Into one buffer, piece by piece: an image of many MiB must not cost an allocation per read.
        for (;;) {
            const qint64 n = m_socket->read(m_scratch.data(), m_scratch.size());
            if (n <= 0)
                break;
            const QByteArrayView bytes(m_scratch.constData(), n);
            // Bytes read after the image is complete are counted apart and reach neither the hash
            // nor the stored image. The check works per read: with 1000 bytes expected, a single
            // read of 1500 counts whole as image.
            if (m_complete) {
                m_extra += n;
                continue;
            }
            m_received += n;
            // Fills the head to exactly 64 KiB: with 65000 bytes held, a read of 1000 adds 536.
            if (m_head.size() < versionSearchBytes)
                m_head.append(bytes.first(std::min<qsizetype>(n, versionSearchBytes - m_head.size())));
            if (s.hashUploads)
                m_hash.addData(bytes);
            if (s.keepUploads)
                m_image.append(bytes);
            // Tested before the expected size: when one read reaches both limits, the connection
            // drops and no report is made.
            if (s.dropAfterBytes >= 0 && m_received >= s.dropAfterBytes) {
                log(m_where + QStringLiteral(": connection dropped after %1 bytes").arg(m_received));
                m_socket->abort();
                deleteLater();
                return;
            }
            if (s.expectBytes >= 0 && m_received >= s.expectBytes)
                imageComplete();
        }
        // Not restarted once the image is complete, since the report is then under way.
        if (s.expectBytes < 0 && !m_complete)
            m_quiet.start();
    }

    void imageComplete()
    {
        // The quiet timer, the start with 0 expected bytes and the byte count can all lead here;
        // the first one wins, so an upload is recorded and reported once.
        if (m_complete)
            return;
        m_complete = true;
        const ServiceConfig &s = m_owner->services();
        const QByteArray sha = s.hashUploads ? m_hash.result().toHex() : QByteArray();
        log(m_where
            + QStringLiteral(": received %1 bytes, sha256 %2")
                  .arg(m_received)
                  .arg(sha.isEmpty() ? u"-"_s : QString::fromLatin1(sha)));
        m_owner->change([this, &sha](InstrumentRecord &r) {
            ++r.uploads;
            r.uploadBytes = m_received;
            r.uploadSha256 = sha;
            // Hands the image over instead of copying it. It is empty unless keepUploads is set.
            r.upload = std::exchange(m_image, QByteArray());
        });

        // Each step of the report: a line of text, then its progress token; `installStepMs` apart.
        for (const QString &token : s.installProgress)
            m_report.append({"Installing " + token.toUtf8() + "%\r\n$:" + token.toUtf8() + '\n',
                             m_report.isEmpty() ? 0 : s.installStepMs, false});
        // With the tokens 50 and 100 and a step of 200 ms, the first progress text leaves at once,
        // the second at 200 ms and the answer at 400 ms. Results other than Ack and Nak have no
        // answer, and sendReport() ends them in its own way.
        QByteArray answer;
        if (s.install == InstallResult::Ack) {
            answer = QByteArrayLiteral("#ACK\r\n");
            // The version changes before the report goes out, so a command connection can see it
            // while progress is still being sent. Here the start of the image itself is searched.
            m_owner->install(std::exchange(m_head, QByteArray()));
        } else if (s.install == InstallResult::Nak)
            answer = "#NAK:" + s.nakReason.toUtf8() + "\r\n";
        if (!answer.isEmpty()) {
            const qsizetype split = splitsInstallAnswer(s) ? replySplitPosition(s, answer.size()) : qsizetype(0);
            m_report += replyPieces(answer, m_report.isEmpty() ? 0 : s.installStepMs, split, s.replySplitMs);
        }
        sendReport();
    }

    // The report's parts, each after its pause; the parts without a pause between them in one
    // write. Then the end that `install` chose.
    void sendReport()
    {
        const ServiceConfig &s = m_owner->services();
        // A peer that has left ends the report here: the parts still waiting are not sent and the
        // chosen end does not run.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        QByteArray now;
        while (!m_report.isEmpty()) {
            OutputPiece &first = m_report.first();
            // For A without a pause and B after 200 ms, the first pass collects A, stops at B,
            // writes A and calls itself. The second pass has nothing collected, so it sets B's
            // pause to 0 and starts the timer, whose call then writes B and goes on to the end
            // below.
            if (first.pauseMs > 0) {
                if (!now.isEmpty())
                    break;
                const int pause = std::exchange(first.pauseMs, 0);
                QTimer::singleShot(pause, this, &UploadSession::sendReport);
                return;
            }
            now += m_report.takeFirst().bytes;
        }
        if (!now.isEmpty())
            m_socket->write(now);
        if (!m_report.isEmpty()) {
            sendReport();
            return;
        }
        switch (s.install) {
        // The connection stays open after the report until the peer closes it or the idle timer
        // ends it.
        case InstallResult::Ack:
        case InstallResult::Nak:
            log(m_where + u": install report sent"_s);
            break;
        case InstallResult::Drop:
            log(m_where + u": connection dropped during install"_s);
            m_socket->flush();
            // Unlike abort(), this lets the progress text already written go out before the
            // connection closes.
            m_socket->disconnectFromHost();
            break;
        case InstallResult::Silent:
            log(m_where + u": silent during install"_s);
            break;
        case InstallResult::Garbage:
            log(m_where + u": sending garbage"_s);
            // The garbage goes on until the connection ends. Writing does not restart the idle
            // timer, so a peer that sends nothing more is still cut off after the idle time.
            connect(&m_garbage, &QTimer::timeout, this, [this] {
                if (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < garbageBacklog)
                    m_socket->write(garbage(garbageChunkBytes, ++m_garbageTicks));
            });
            m_garbage.start(garbageTickMs);
            break;
        }
    }

    QTcpSocket *m_socket;
    InstrumentServices *m_owner;
    QString m_where;
    QCryptographicHash m_hash;
    QByteArray m_scratch = QByteArray(scratchBytes, Qt::Uninitialized);
    QByteArray m_image;
    QByteArray m_head; // the start of the image, where its version is looked for
    qint64 m_received = 0;
    qint64 m_extra = 0;
    bool m_complete = false;
    QList<OutputPiece> m_report;
    QTimer m_quiet;
    QTimer m_idle;
    QTimer m_garbage;
    int m_garbageTicks = 0;
};

// Returns the first version of three or four numbers in the first 64 KiB, or an empty string. "fw
// 2.4.1 b" gives "2.4.1", while "1.2" is too short and "1.2.3.4.5" too long, with the lookarounds
// keeping a part of it from matching. Reading as Latin-1 turns each byte into one character, so
// binary data can be searched too.
QString firmwareVersionIn(QByteArrayView image)
{
    static const QRegularExpression version(
        QStringLiteral("(?<![0-9.])[0-9]{1,3}(\\.[0-9]{1,3}){2,3}(?![0-9]|\\.[0-9])"));
    const QString text = QString::fromLatin1(image.first(std::min<qsizetype>(image.size(), versionSearchBytes)));
    return version.match(text).captured(0);
}

void InstrumentServices::install(QByteArrayView image)
{
    QString version = firmwareVersionIn(image);
    if (version.isEmpty())
        return;
    // In as many parts as the instrument's own version has: a binary answer carries four.
    while (version.count(QLatin1Char('.')) < m_instrument.firmware.count(QLatin1Char('.')))
        version += QStringLiteral(".0");
    if (version == m_instrument.firmware)
        return;
    m_hooks.log(QStringLiteral("instrument %1: runs firmware %2 now (was %3)")
                    .arg(m_instrument.ip.toString(), version, m_instrument.firmware));
    m_instrument.firmware = version;
    // This hook may be left unset. The log and count hooks are called without a check, so the
    // caller must supply them.
    if (m_hooks.installed)
        m_hooks.installed(version);
}

// Opens no port; that is left to listen(). The instrument's configuration is copied, so install()
// changes this object's version and not the caller's.
InstrumentServices::InstrumentServices(const InstrumentConfig &instrument, const ServiceConfig &services,
                                       int idleTimeoutMs, Hooks hooks, QObject *parent)
    : QObject(parent), m_instrument(instrument), m_services(services), m_idleTimeoutMs(idleTimeoutMs),
      m_hooks(std::move(hooks))
{
}

InstrumentServices::~InstrumentServices()
{
    // The sessions are children of this object and go with it; close the servers first so that
    // nothing new arrives meanwhile.
    delete m_commandServer;
    // Deleting a child takes it off its parent's list, so the base destructor does not delete the
    // servers again.
    delete m_uploadServer;
}

// Both ports are read and written: 0 asks the system for a free port, and the number in use comes
// back in the same variable. A port switched off in the configuration counts as success and leaves
// its variable alone. If the command port fails, the update port is not tried.
bool InstrumentServices::listen(std::uint16_t &commandPort, std::uint16_t &uploadPort, QString *error)
{
    const auto open = [&](QTcpServer *&server, bool wanted, std::uint16_t &port, void (InstrumentServices::*accept)(),
                          const char *what) {
        if (!wanted)
            return true; // refused: nothing listens
        server = new QTcpServer(this);
        if (!server->listen(m_instrument.ip, port)) {
            if (error)
                *error = QStringLiteral("cannot listen on TCP %1 (%2): %3")
                             .arg(endpoint(m_instrument.ip, port), QLatin1String(what), server->errorString());
            return false;
        }
        port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, accept);
        return true;
    };
    return open(m_commandServer, m_services.commandPort, commandPort, &InstrumentServices::acceptCommand, "command")
        && open(m_uploadServer, m_services.uploadPort, uploadPort, &InstrumentServices::acceptUpload, "update");
}

// Returns a copy made under the lock, so the caller holds a consistent state while the sessions go
// on changing the record.
InstrumentRecord InstrumentServices::record() const
{
    QMutexLocker locker(&m_mutex);
    return m_record;
}

// The edit runs with the lock held, so it should be short and touch nothing but the record it is
// given.
void InstrumentServices::change(const std::function<void(InstrumentRecord &)> &edit)
{
    QMutexLocker locker(&m_mutex);
    edit(m_record);
}

void InstrumentServices::acceptCommand()
{
    // One signal may stand for several waiting connections, hence the loop.
    while (QTcpSocket *socket = m_commandServer->nextPendingConnection()) {
        m_hooks.countConnection();
        change([](InstrumentRecord &r) { ++r.commandConnections; });
        m_hooks.log(QStringLiteral("tcp %1 <- %2: connected (instrument %3)")
                        .arg(endpoint(socket->localAddress(), socket->localPort()),
                             endpoint(socket->peerAddress(), socket->peerPort()), m_instrument.code));
        new CommandSession(socket, this);
        // With a limit of 2, the second connection closes the server, while both sessions carry on
        // with their own sockets. A negative limit leaves the port open and the count untouched.
        if (m_services.commandConnections >= 0 && ++m_commandAccepted >= m_services.commandConnections) {
            // From now on the port refuses, as a device that went away would.
            m_commandServer->close();
            m_hooks.log(QStringLiteral("tcp %1: command port closed after %2 connections")
                            .arg(m_instrument.ip.toString())
                            .arg(m_commandAccepted));
            break;
        }
    }
}

void InstrumentServices::acceptUpload()
{
    while (QTcpSocket *socket = m_uploadServer->nextPendingConnection()) {
        m_hooks.countConnection();
        change([](InstrumentRecord &r) { ++r.uploadConnections; });
        m_hooks.log(QStringLiteral("upload %1 <- %2: connected")
                        .arg(endpoint(socket->localAddress(), socket->localPort()),
                             endpoint(socket->peerAddress(), socket->peerPort())));
        // The session is not stored: it is a child of this object and deletes itself when its
        // connection ends.
        new UploadSession(socket, this);
    }
}

} // namespace sim
