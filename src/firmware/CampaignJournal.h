#pragma once

// The journal of a firmware campaign, so that a campaign outlives the program that runs it: after
// a crash, a closed window or a reboot it can be resumed with the devices not yet updated and the
// same images. One JSON file per campaign in the user's data folder, readable by its owner only,
// rewritten whole (a temporary file renamed over the old one) as each device starts and ends, so
// that the file on disk is always one complete state. It records the images (path, size and
// SHA-256, so that a resume refuses an image that changed), the limits, and per device its MAC,
// address, code and family, its state and the line that says why it failed.
//
// A device still "running" in a file nobody runs any more was interrupted: reading turns it into
// `Interrupted`, and a resume starts it again only with the user's word. While a program runs a
// campaign it holds a lock file beside the journal, so a second program cannot resume it at the
// same time; a lock left by a program that died is taken over.

#include "firmware/CampaignPlan.h"
#include "model/Device.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

struct CampaignImage_t {
    QString path; // absolute
    qint64 size = 0;
    QString sha256; // 64 lower-case hex digits

    friend bool operator==(const CampaignImage_t &, const CampaignImage_t &) = default;
};
Q_DECLARE_METATYPE(CampaignImage_t)

struct CampaignDevice_t {
    QString mac; // as the scan gave it; empty for a device given by address
    QString ip;
    QString code; // decides the procedure; empty for a device given by address
    QString family; // the catalogue's family of `code`, for the reader of the file
    CampaignDeviceState state = CampaignDeviceState::Pending;
    QString error; // why it failed: its last error line
    QDateTime started; // UTC; invalid until it starts
    QDateTime ended; // UTC; invalid until it ends

    friend bool operator==(const CampaignDevice_t &, const CampaignDevice_t &) = default;
};
Q_DECLARE_METATYPE(CampaignDevice_t)

struct Campaign_t {
    QDateTime created; // UTC
    CampaignLimits limits;
    QList<CampaignImage_t> images; // in the order each device takes them
    QList<CampaignDevice_t> devices; // in the campaign's order
    bool finished = false; // its program ran it to its end, or the user discarded it: nothing to resume
    bool discarded = false; // the user gave it up before its end (finished too)

    friend bool operator==(const Campaign_t &, const Campaign_t &) = default;
};
Q_DECLARE_METATYPE(Campaign_t)

// Bounds of what a journal holds, far above any campaign.
inline constexpr qint64 maxJournalBytes = 16 * 1024 * 1024;
inline constexpr int maxCampaignDevices = 10000;
inline constexpr int maxCampaignImages = 8;
inline constexpr int maxCampaignErrorLength = 1000;

QByteArray campaignToJson(const Campaign_t &campaign);

struct CampaignRead {
    Campaign_t campaign;
    QString error; // empty when the text is a journal; then every "running" device is interrupted
};
CampaignRead campaignFromJson(const QByteArray &json);

// A campaign's record of a device of the scan (or of an address: mac and code empty).
CampaignDevice_t campaignDevice(const Device_t &device);
// The record the campaign's rules and procedures need back: MAC, address and code.
Device_t deviceOf(const CampaignDevice_t &device);
QList<Device_t> devicesOf(const Campaign_t &campaign);

struct CampaignImageRead {
    CampaignImage_t image;
    QString error; // empty when the file was read
};
// Size and checksum of the file at `path`, read now.
CampaignImageRead campaignImage(const QString &path);
// Why the file of `image` is no longer that image (gone, unreadable, other size or checksum), or
// empty when it is the same.
QString campaignImageProblem(const CampaignImage_t &image);

// The states a resume hands to its plan: pending and skipped devices wait again; interrupted
// ones wait only when `confirmed` (device indexes) names them; updated and failed ones keep
// their state (a failure is not retried by itself, as in the queue).
QList<CampaignDeviceState> resumeStates(const Campaign_t &campaign, const QList<int> &confirmed = {});

class CampaignJournal
{
public:
    struct Opened {
        std::unique_ptr<CampaignJournal> journal;
        QString error; // why there is none
    };

    // The user's folder of journals.
    static QString defaultFolder();

    // A new campaign in `folder` (made, owner-only, if missing): reads the images' checksums and
    // writes the file with every device pending, holding its lock.
    static Opened create(const QString &folder, const QStringList &imagePaths, const QList<Device_t> &devices,
                         CampaignLimits limits);
    // The journal at `path`, to resume it: takes its lock and writes back what reading made of
    // it (a running device is interrupted).
    static Opened open(const QString &path);

    ~CampaignJournal();
    CampaignJournal(const CampaignJournal &) = delete;
    CampaignJournal &operator=(const CampaignJournal &) = delete;

    const Campaign_t &campaign() const { return m_campaign; }
    QString path() const { return m_path; }

    // Each writes the file before it returns; false (and lastError) when that failed, in which
    // case the state is kept in memory and the next record tries again. Running stamps the start,
    // Updated, Failed and Skipped the end.
    bool record(int index, CampaignDeviceState state, const QString &error = QString());
    bool record(const QList<int> &indexes, CampaignDeviceState state);
    // The campaign ran to its end: it is no longer offered for resuming. Releases the lock.
    bool finish();
    // The user gives the campaign up: finished as well, so it is not offered again, and marked
    // as given up rather than run to its end. Releases the lock.
    bool discard();
    QString lastError() const { return m_lastError; }

private:
    CampaignJournal(QString path, Campaign_t campaign, std::unique_ptr<QLockFile> lock);
    void apply(int index, CampaignDeviceState state, const QString &error);
    bool write();

    QString m_path;
    Campaign_t m_campaign;
    std::unique_ptr<QLockFile> m_lock;
    QString m_lastError;
};

// A journal of `folder` that has not run to its end.
struct CampaignListing {
    QString path;
    Campaign_t campaign;
    QString error; // the file is damaged: what is wrong with it
    bool inUse = false; // another running program holds its lock: its "interrupted" devices may run
};
// Newest first, by creation time; damaged files are listed with their error, finished ones not.
QList<CampaignListing> unfinishedCampaigns(const QString &folder);
