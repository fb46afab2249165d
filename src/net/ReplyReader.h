#pragma once

// One reply line from a device over TCP, for every exchange of the program: the bridge probe,
// the firmware worker's commands and the serial-bridge path. Devices end a reply at its first
// carriage return (most send CR LF). A reader belongs to one connection and keeps what arrived
// after a line for the next read on that connection, so two replies in one TCP segment stay two
// replies. Every read is bounded three ways: the number of waits, the total time and the length
// of the line, so a silent, trickling or streaming peer costs a known time.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

class QTcpSocket;

struct ReplyLimits {
    int waitMs = 1000; // one wait for more data
    int maxWaits = 1; // waits in all, whatever each brought
    bool stopOnQuiet = true; // a wait that brings nothing ends the read
    int totalMs = 2000; // the whole read, whatever the waits
    qsizetype maxLineBytes = 64 * 1024; // the whole line, its CR included
};

enum class ReplyStatus {
    Complete, // a CR arrived
    TimedOut, // the waits or the total time ran out before a CR
    TooLong, // more than maxLineBytes without a CR
    Closed, // the connection was not open, or closed before a CR
};

struct ReplyLine {
    // Complete: up to and including the CR, and the LF right after it when that had arrived.
    // TimedOut and Closed: what came before the end. TooLong: empty.
    QByteArray line;
    ReplyStatus status = ReplyStatus::TimedOut;

    bool complete() const { return status == ReplyStatus::Complete; }
};

struct LineSplit {
    // Up to and including the first CR (and an LF right after it), when a CR lies within the
    // first maxLineBytes bytes.
    std::optional<QByteArray> line;
    // What follows the line; the whole buffer when there is no line.
    QByteArray rest;
    // No CR within the first maxLineBytes bytes: no line can come of this buffer.
    bool tooLong = false;
};

// The first line of `buffer`; pure, for the reader and for fuzzing.
LineSplit splitFirstLine(const QByteArray &buffer, qsizetype maxLineBytes);

class ReplyReader
{
public:
    explicit ReplyReader(QTcpSocket &socket);

    // Reads the next line within `limits`. Runs on the thread that owns the socket and blocks it.
    ReplyLine readLine(const ReplyLimits &limits);

    // Forgets what was kept from earlier reads and what the socket holds already, without
    // waiting: the next line is the answer to what is sent next. An LF that arrives first
    // belongs to an earlier reply's CR LF and is dropped too.
    void discardPending();

    // What was received after the last line and not read yet.
    QByteArray pending() const { return m_rest; }

private:
    QTcpSocket &m_socket;
    QByteArray m_rest;
    // The last line ended at a CR that was the last byte received (or the pending bytes were
    // discarded): an LF that arrives first next time belongs to an earlier line.
    bool m_lfMayFollow = false;
};
