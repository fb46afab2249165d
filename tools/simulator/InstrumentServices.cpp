/*
 * Plays one simulated instrument's TCP side: a command port that answers text commands and an
 * update port that swallows a firmware image and reports on its installation. listen() opens the
 * configured ports, and every accepted socket is handed to a session object that lives on the
 * event loop and deletes itself when the connection ends. Sessions read their behaviour, including
 * the faults to play, from the owner's ServiceConfig and write what they saw into one
 * InstrumentRecord, which is only touched under a mutex so that another thread can take a copy.
 * Log lines and counters go out through the owner's hooks.
 */
#include "simulator/InstrumentServices.h"

#include <QCryptographicHash>
#include <QPointer>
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
// 512 bytes every 10 ms is about 50 KiB per second. The backlog limit keeps memory bounded when
// the peer stops reading.
constexpr int garbageTickMs = 10;
constexpr qint64 garbageBacklog = 64 * 1024;
// What the update port reads from its connection at a time.
constexpr qsizetype scratchBytes = 256 * 1024;
// After its reply to "E" the instrument restarts: it closes the connection this much later.
constexpr int restartDelayMs = 50;

QString printable(const QByteArray &bytes)
{
    // Counts input bytes, not characters of the result: 60 bytes that all need the \x form give
    // 240 characters.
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
    // Gives the full size, so a 100-byte reply shows its first 60 bytes and then "... (100
    // bytes)".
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
    // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same bytes on every
    // platform. The index comes from the upper half of the state because the low bits of such a
    // generator repeat quickly. Seed 0 starts at state 1; the first step gives 1103527590, shifted
    // 16838, modulo the 73 characters 48, which is "W".
    quint32 state = quint32(seed) * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = alphabet.at(int((state >> 16) % quint32(alphabet.size())));
    }
    return bytes;
}

} // namespace

// One connection to the command port.
class CommandSession : public QObject
{
public:
    // The session is a child of the owner, and the socket, until now a child of its server,
    // becomes a child of the session. Deleting the server therefore leaves the connection alone,
    // and deleting the session takes the socket with it.
    CommandSession(QTcpSocket *socket, InstrumentServices *owner) : QObject(owner), m_socket(socket), m_owner(owner)
    {
        m_socket->setParent(this);
        // Kept as text now, because a socket forgets its peer address once it is disconnected, and
        // the closing log lines still need it.
        m_peer = endpoint(m_socket->peerAddress(), m_socket->peerPort());
        m_where = QStringLiteral("tcp %1 <- %2").arg(endpoint(m_socket->localAddress(), m_socket->localPort()), m_peer);
        m_idle.setSingleShot(true);
        m_idle.setInterval(owner->idleTimeoutMs());
        // Deletion is deferred here and in the disconnect handler: both run inside signals of
        // objects that the session owns.
        connect(&m_idle, &QTimer::timeout, this, [this] {
            log(m_where + u": idle, closed"_s);
            m_socket->abort();
            deleteLater();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &CommandSession::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            // Nonzero only if the peer left in the middle of an image, since "E" logs the count
            // and resets it.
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
        // Any received byte counts as activity, even an unfinished command.
        m_idle.start();
        m_buffer += m_socket->readAll();
        // A command ends at a CR or a LF: the flash commands end in CR alone, the others in
        // CR LF, the image lines in the file's own line end. Empty lines are the LF of a CR LF.
        for (;;) {
            // "MST\r\nVER\r" yields "MST", an empty line that is skipped, and "VER". A command
            // split over several reads stays in m_buffer until its line end arrives.
            qsizetype end = -1;
            for (qsizetype i = 0; i < m_buffer.size(); ++i) {
                if (m_buffer.at(i) == '\r' || m_buffer.at(i) == '\n') {
                    end = i;
                    break;
                }
            }
            if (end < 0)
                break;
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (!line.isEmpty())
                handle(line);
        }
        // Checked after the complete lines are taken out, so the limit applies to the unfinished
        // rest alone and not to many short commands arriving together.
        if (m_buffer.size() > maxCommandLine) {
            log(m_where + QStringLiteral(": %1 bytes without a line end dropped").arg(m_buffer.size()));
            m_buffer.clear();
        }
    }

    // The Nak fault wins over a configured reply, which wins over the one built from the
    // instrument: module "M1" with firmware "2.0" gives "#VER:M1:2.0". The line end is added
    // later, in handle().
    QByteArray versionReply() const
    {
        const ServiceConfig &s = m_owner->services();
        if (s.commandFault == CommandFault::Nak)
            return QByteArrayLiteral("#NAK");
        if (!s.versionReply.isEmpty())
            return s.versionReply.toUtf8();
        return "#VER:" + m_owner->instrument().moduleId.toUtf8() + ':' + m_owner->instrument().firmware.toUtf8();
    }

    // Works in three stages: carry the command out and choose its regular reply, let the
    // configured faults alter or remove that reply, then log and send it. The faults come last, so
    // a silent instrument still records commands, enters image mode and restarts.
    void handle(const QByteArray &command)
    {
        const ServiceConfig &s = m_owner->services();
        m_owner->hooks().countCommand();
        ++m_commands;
        // This number comes from the owner and decides when silentAfter sets in; m_commands
        // belongs to the connection and seeds its garbage.
        const int number = m_owner->nextCommandNumber();
        // After "EPCSWR" every line is image data until one that is exactly "E". A "VER" in
        // between is stored as an image line and answered "OK".
        const bool imageLine = m_writing && command != "E";
        QByteArray reply;
        if (imageLine) {
            ++m_imageLines;
            // The edit may capture the command by reference because change() runs it before
            // returning.
            m_owner->change([&command](InstrumentRecord &r) { r.writtenLines.append(command); });
            reply = QByteArrayLiteral("OK");
        } else {
            // Latin-1 maps each byte to one character, so binary bytes in a command survive in the
            // record.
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
                // Counted whether or not it is answered. A reboot setting other than Ack or Nak
                // leaves the reply empty, which means no answer.
                m_owner->change([](InstrumentRecord &r) { ++r.reboots; });
                if (s.reboot == RebootReply::Ack)
                    reply = QByteArrayLiteral("#AK");
                else if (s.reboot == RebootReply::Nak)
                    reply = QByteArrayLiteral("#NAK");
            } else if (command.startsWith("EPCSER:")) {
                // Skips the seven characters of "EPCSER:". "EPCSER:12" records sector 12; a
                // missing or unreadable number records -1 and is still answered "OK".
                bool ok = false;
                const int sector = command.mid(7).toInt(&ok);
                m_owner->change([sector, ok](InstrumentRecord &r) { r.erasedSectors.append(ok ? sector : -1); });
                reply = QByteArrayLiteral("OK");
            } else if (command == "EPCSWR") {
                // Image mode belongs to this connection; a new connection starts outside it.
                m_writing = true;
                m_owner->change([](InstrumentRecord &r) { ++r.writeCommands; });
                reply = QByteArrayLiteral("OK");
            } else if (command == "E") {
                // Also accepted without a preceding "EPCSWR": it is counted and the connection
                // closes all the same.
                m_writing = false;
                m_owner->change([](InstrumentRecord &r) { ++r.endCommands; });
                log(m_where + QStringLiteral(": %1 image lines received").arg(m_imageLines));
                m_imageLines = 0;
                if (s.answerEnd)
                    reply = QByteArrayLiteral("OK");
                // The instrument restarts with its new image.
                QTimer::singleShot(restartDelayMs, this, [this] { m_socket->disconnectFromHost(); });
            } else {
                reply = QByteArrayLiteral("#NAK:unknown command");
            }
        }

        // With silentAfter 3, commands numbered 4 and up get no answer; a negative value turns
        // this off.
        if (s.silentAfter >= 0 && number > s.silentAfter)
            reply.clear();
        // Nak adds nothing here because versionReply() has already applied it: other commands keep
        // their regular replies. NoCr sends the reply without its line end. Garbage replaces only
        // a reply that would have been sent, so it never breaks a silence.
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
        // Image lines are left out of the log one by one; their total is logged at "E" or on
        // disconnect.
        if (!imageLine)
            log(m_where
                + QStringLiteral(": \"%1\" -> %2")
                      .arg(printable(command),
                           reply.isEmpty() ? u"no reply"_s : QLatin1Char('"') + printable(reply) + QLatin1Char('"')));
        if (reply.isEmpty())
            return;
        if (s.replyDelayMs <= 0) {
            m_socket->write(reply);
            return;
        }
        // The connection may close during the delay. With a delay of 200 ms the "OK" to "E" is not
        // sent, because the restart closes the connection after 50 ms. The session as context
        // object cancels the call if it is deleted first.
        QTimer::singleShot(s.replyDelayMs, this, [this, reply] {
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->write(reply);
        });
    }

    QTcpSocket *m_socket;
    InstrumentServices *m_owner;
    QString m_peer;
    QString m_where;
    QByteArray m_buffer;
    QTimer m_idle;
    int m_commands = 0;
    int m_imageLines = 0;
    bool m_writing = false;
};

// One connection to the update port: the image, then the install report.
class UploadSession : public QObject
{
public:
    // Decides how the end of the image will be recognised, since the stream carries no length of
    // its own: by byte count, by a pause, or at once.
    UploadSession(QTcpSocket *socket, InstrumentServices *owner)
        : QObject(owner), m_socket(socket), m_owner(owner), m_hash(QCryptographicHash::Sha256)
    {
        m_socket->setParent(this);
        m_where = QStringLiteral("upload %1 <- %2")
                      .arg(endpoint(m_socket->localAddress(), m_socket->localPort()),
                           endpoint(m_socket->peerAddress(), m_socket->peerPort()));
        const ServiceConfig &s = m_owner->services();
        m_quiet.setSingleShot(true);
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
        // Only received bytes restart this timer, not the report being sent, so the whole install
        // report has to fit within the idle timeout.
        m_idle.start();
        // Zero expected bytes complete the upload from the event loop, after the constructor has
        // returned. A negative value means the length is unknown and a pause of uploadQuietMs ends
        // the image; the timer already runs here, so a peer that sends nothing completes an empty
        // upload.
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
            // A view into the scratch buffer, valid until the next read overwrites it; the hash
            // and the image take what they need before that.
            const QByteArrayView bytes(m_scratch.constData(), n);
            // Later bytes are still read, so that the socket drains, but they no longer change the
            // size, hash or image already recorded.
            if (m_complete) {
                m_extra += n;
                continue;
            }
            m_received += n;
            if (s.hashUploads)
                m_hash.addData(bytes);
            if (s.keepUploads)
                m_image.append(bytes);
            // Tested before completion, so when one piece reaches both limits the drop wins and no
            // upload is recorded. The return matters: the aborted socket must not be read further.
            if (s.dropAfterBytes >= 0 && m_received >= s.dropAfterBytes) {
                log(m_where + QStringLiteral(": connection dropped after %1 bytes").arg(m_received));
                m_socket->abort();
                deleteLater();
                return;
            }
            // Pieces are counted whole: with 1000 bytes expected, two pieces of 600 complete the
            // image at 1200, all of them hashed.
            if (s.expectBytes >= 0 && m_received >= s.expectBytes)
                imageComplete();
        }
        // Each batch of data restarts the pause from the beginning.
        if (s.expectBytes < 0 && !m_complete)
            m_quiet.start();
    }

    void imageComplete()
    {
        // Both a timer and the byte count can lead here; the report must be built and the upload
        // counted once per connection.
        if (m_complete)
            return;
        m_complete = true;
        const ServiceConfig &s = m_owner->services();
        const QByteArray sha = s.hashUploads ? m_hash.result().toHex() : QByteArray();
        log(m_where
            + QStringLiteral(": received %1 bytes, sha256 %2")
                  .arg(m_received)
                  .arg(sha.isEmpty() ? u"-"_s : QString::fromLatin1(sha)));
        // One edit under the lock, so a reader never sees the size of one upload with the hash of
        // another. The image is moved out instead of copied, and is empty unless keepUploads is
        // set.
        m_owner->change([this, &sha](InstrumentRecord &r) {
            ++r.uploads;
            r.uploadBytes = m_received;
            r.uploadSha256 = sha;
            r.upload = std::exchange(m_image, QByteArray());
        });

        // Each step of the report: a line of text, then its progress token.
        for (const QString &token : s.installProgress)
            m_report.append("Installing " + token.toUtf8() + "%\r\n$:" + token.toUtf8() + '\n');
        // The other outcomes add no verdict, so the report ends with its last progress token and
        // sendReport() plays the rest.
        switch (s.install) {
        case InstallResult::Ack:
            m_report.append(QByteArrayLiteral("#ACK\r\n"));
            break;
        case InstallResult::Nak:
            m_report.append("#NAK:" + s.nakReason.toUtf8() + "\r\n");
            break;
        case InstallResult::Drop:
        case InstallResult::Silent:
        case InstallResult::Garbage:
            break;
        }
        sendReport();
    }

    // The report's parts one by one, `installStepMs` apart; all at once without a step.
    void sendReport()
    {
        const ServiceConfig &s = m_owner->services();
        // A step timer can fire after the peer has left but before the deferred deletion.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (s.installStepMs <= 0) {
            QByteArray all;
            for (const QByteArray &part : std::as_const(m_report))
                all += part;
            m_report.clear();
            if (!all.isEmpty())
                m_socket->write(all);
        } else if (!m_report.isEmpty()) {
            // Sends one part and comes back later; the call that finds the list empty goes on to
            // the outcome below. Three parts with a 100 ms step leave at 0, 100 and 200 ms, and
            // the outcome follows at 300 ms.
            m_socket->write(m_report.takeFirst());
            QTimer::singleShot(s.installStepMs, this, &UploadSession::sendReport);
            return;
        }
        switch (s.install) {
        case InstallResult::Ack:
        case InstallResult::Nak:
            log(m_where + u": install report sent"_s);
            break;
        case InstallResult::Drop:
            log(m_where + u": connection dropped during install"_s);
            // disconnectFromHost() lets queued data out before closing, so the progress sent so
            // far reaches the peer; abort() would discard it.
            m_socket->flush();
            m_socket->disconnectFromHost();
            break;
        // The connection stays open until the peer closes it or the idle timer does.
        case InstallResult::Silent:
            log(m_where + u": silent during install"_s);
            break;
        case InstallResult::Garbage:
            log(m_where + u": sending garbage"_s);
            // Connected once per session, since the outcome is reached once. The rising tick
            // number seeds each chunk, so chunks differ but repeat from run to run.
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
    qint64 m_received = 0;
    qint64 m_extra = 0;
    bool m_complete = false;
    QList<QByteArray> m_report;
    QTimer m_quiet;
    QTimer m_idle;
    QTimer m_garbage;
    int m_garbageTicks = 0;
};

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
    delete m_uploadServer;
}

// The ports are in and out: 0 lets the system choose, and the port really in use is written back.
// A service that is not wanted leaves its port value untouched.
bool InstrumentServices::listen(std::uint16_t &commandPort, std::uint16_t &uploadPort, QString *error)
{
    const auto open = [&](QTcpServer *&server, bool wanted, std::uint16_t &port, void (InstrumentServices::*accept)(),
                          const char *what) {
        if (!wanted)
            return true; // refused: nothing listens
        // Has this object as parent before it listens, so a server that fails to listen is cleaned
        // up as well.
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
    // If the command port fails, the update port is not tried.
    return open(m_commandServer, m_services.commandPort, commandPort, &InstrumentServices::acceptCommand, "command")
        && open(m_uploadServer, m_services.uploadPort, uploadPort, &InstrumentServices::acceptUpload, "update");
}

InstrumentRecord InstrumentServices::record() const
{
    // Returns a copy made under the lock, so the caller can read it while sessions go on
    // recording.
    QMutexLocker locker(&m_mutex);
    return m_record;
}

void InstrumentServices::change(const std::function<void(InstrumentRecord &)> &edit)
{
    // The edit runs with the mutex held: keep it short, and do not call record() or change() from
    // it, as they take the same mutex.
    QMutexLocker locker(&m_mutex);
    edit(m_record);
}

void InstrumentServices::acceptCommand()
{
    while (QTcpSocket *socket = m_commandServer->nextPendingConnection()) {
        m_hooks.countConnection();
        change([](InstrumentRecord &r) { ++r.commandConnections; });
        m_hooks.log(QStringLiteral("tcp %1 <- %2: connected (instrument %3)")
                        .arg(endpoint(socket->localAddress(), socket->localPort()),
                             endpoint(socket->peerAddress(), socket->peerPort()), m_instrument.code));
        new CommandSession(socket, this);
        // A negative limit means no limit. With a limit of 2 the second connection is still
        // served; closing the server leaves sessions already open alone.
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
        // No pointer is kept: the session deletes itself on disconnect, or goes with this object
        // as its child.
        new UploadSession(socket, this);
    }
}

} // namespace sim
