#pragma once

// The erase plan of a beamline flash image: a Motorola S-record text file, one record per line.
// A record's type is its second character; types '1', '2' and '3' carry an address of 4, 6 or 8
// hexadecimal digits from character 4 on, and the 64 KiB flash sector it falls in must be erased
// before the image is written. The plan lists each sector once, in the order in which the image
// first touches it. Records of other types (S0 header, S5 count, S7 to S9 start addresses) are
// written but erase nothing.
//
// The device's sector numbers are single bytes, so only the first 8 MiB (sectors 0 to 127) can
// be erased. Every line is checked before anything is erased, since each is sent as it stands and
// a line the device cannot take would end the update with its flash erased: an image is refused
// when a line is longer than a record can be, is no S-record (an empty line, a line of another
// kind, digits that are not hexadecimal or do not match the record's count), has a wrong
// checksum or no line end, or when a record reaches beyond the first 8 MiB. A record whose data
// runs on into the next sector has that sector erased too.

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

inline constexpr int flashSectorBytes = 65536;
// Sector numbers travel as one signed byte.
inline constexpr int flashSectorLimit = 128;
// Record lines are at most this long, line end included.
inline constexpr int flashMaxLineBytes = 99;
// 8 MiB of data in records of 16 bytes take about 24 MiB of text; a larger file is no image for
// this flash (and the worker holds the image in memory, so that it sends what it checked).
inline constexpr qint64 flashMaxImageBytes = 64 * 1024 * 1024;
// One progress step per this many parts of the image.
inline constexpr int flashProgressParts = 70;

struct FlashPlan {
    enum class Problem {
        None,
        LineTooLong, // a line longer than `flashMaxLineBytes`
        BadAddress, // address digits missing or not hexadecimal
        BeyondSectorLimit, // an address from 8 MiB up
        NotARecord, // not "S", a record type and hexadecimal pairs that match the record's count
        BadChecksum, // the record's checksum does not hold
        NoLineEnd, // the last line has no LF
        TooLarge, // the file is larger than `flashMaxImageBytes`
    };

    QList<int> sectors; // in order of first use
    int lines = 0; // every line, records without address included
    Problem problem = Problem::None;
    int problemLine = 0; // 1-based line of the problem

    // Lines per progress step: a seventieth of the image, at least one line, so that a small
    // image still moves the bar.
    int progressStep() const { return qMax(1, lines / flashProgressParts); }
    bool ok() const { return problem == Problem::None; }
};

// Reads `image` from its current position to its end (or until it proves larger than
// `flashMaxImageBytes`).
FlashPlan planFlash(QIODevice &image);

// The sectors one line's record writes into: nothing with `problem` None for a record type
// without an address; otherwise the first and the last sector of its data (the same sector for
// most records), or the problem that makes the line no record to send.
struct FlashRecord {
    FlashPlan::Problem problem = FlashPlan::Problem::None;
    qint64 firstSector = -1;
    qint64 lastSector = -1;
};
// `line` with its line end.
FlashRecord checkFlashRecord(const QByteArray &line);

// The 64 KiB sector of one record line: -1 for a record type without an address; -2 for address
// digits that are missing or not hexadecimal; otherwise the address / 65536 (which may be 128 or
// more).
qint64 flashSectorOf(const QByteArray &line);

// The log line that explains a refused plan.
QString flashPlanProblemText(const FlashPlan &plan);
