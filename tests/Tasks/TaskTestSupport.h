/*
 * Stands in for what surrounds a backup task, so that a test can run one without dialogs or a real
 * project: the project answers from plain fields, the prompter plays back queued replies, and the
 * recorder collects status codes and log lines. The prompter and the recorder register themselves
 * as the shared instance on construction and put the previous one back on destruction, so nested
 * ones must end in reverse order. Fields and queues are filled before the run, the waiting helper
 * turns the event loop, and the recorded vectors are read afterwards.
 */
#pragma once

#include "Stowen/Log/CLogRouter.h"
#include "Stowen/Tasks/IBackup.h"
#include "Stowen/Tasks/IBackupHost.h"
#include "Stowen/Model/IBackupProject.h"
#include "Stowen/Tasks/IBackupPrompter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTimer>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

// A backup project as the task runner sees it; records what the runner hands back.
struct TestProject : IBackupProject
{
    // One stopTar call as it arrived; its second argument is not kept, so it cannot be checked
    // from here.
    struct End
    {
        bool last;
        QString path;
        int operation;
        unsigned char flags;
        bool failed;
    };

    QString name = QStringLiteral("Docs");
    bool items = true;
    bool compressed = true;
    int method = 2;
    bool disc = false;
    // passwordMD5 hands out a pointer to this array, so a pointer taken earlier shows the new
    // digest after setPasswordMD5.
    unsigned char md5[16] = {};
    bool inKeychain = false;
    int newChains = 0;
    int tarRunning = 0;
    // A flag that removeFromProcessing uses up: the first call returns true and clears it, the
    // next returns false.
    bool waiting = false;
    std::vector<End> ends;

    QString projectName() const override { return name; }
    QString projectUUID() const override { return QStringLiteral("0A4C7E2E-0000-1000-8000-000000000001"); }
    bool hasTopLevelItems() const override { return items; }
    bool isCompressed() const override { return compressed; }
    int backupMethod() const override { return method; }
    quint64 fileCount() const override { return 10; }
    bool isDiscDestination() const override { return disc; }
    const unsigned char* passwordMD5() const override { return md5; }
    void setPasswordMD5(const unsigned char* digest) override { std::memcpy(md5, digest, 16); }
    bool isPasswordInKeychain() const override { return inKeychain; }
    void setPasswordInKeychain(bool on) override { inKeychain = on; }
    void startNewArchiveChain() override { ++newChains; }
    void stopTar(bool last, bool, const QString& path, int operation, unsigned char flags, bool failed) override
    {
        // The count stops at zero, while the call is still recorded: with tarRunning at 1, two
        // calls leave 0 and two entries in ends.
        if (tarRunning > 0) {
            --tarRunning;
        }
        ends.push_back({last, path, operation, flags, failed});
    }
    bool removeFromProcessing() override
    {
        const bool was = waiting;
        waiting = false;
        return was;
    }
    void lowerTarRunning() override
    {
        if (tarRunning > 0) {
            --tarRunning;
        }
    }
};

// Scripted answers for the dialogs; records what was asked.
struct FakePrompter : IBackupPrompter
{
    // Each queue is used from the front, one answer per question; once it is empty, a
    // default-constructed answer is returned.
    std::deque<PasswordAnswer> passwords;
    std::deque<OpenAnswer> archives;
    std::deque<OpenAnswer> volumes;
    std::vector<PasswordRequest> passwordRequests;
    std::vector<OpenRequest> archiveRequests;
    std::vector<OpenRequest> volumeRequests;
    std::function<void()> onVolumeAsked;

    FakePrompter() { previous = setShared(this); }
    ~FakePrompter() override { setShared(previous); }

    PasswordAnswer askPassword(const PasswordRequest& r) override
    {
        passwordRequests.push_back(r);
        if (passwords.empty()) {
            return {};
        }
        PasswordAnswer a = passwords.front();
        passwords.pop_front();
        return a;
    }
    OpenAnswer askForArchive(const OpenRequest& r) override
    {
        archiveRequests.push_back(r);
        if (archives.empty()) {
            return {};
        }
        OpenAnswer a = archives.front();
        archives.pop_front();
        return a;
    }
    OpenAnswer askForVolume(const OpenRequest& r) override
    {
        volumeRequests.push_back(r);
        // Runs after the request is recorded and before the queue is looked at, so the hook can
        // still supply the answer to this very question.
        if (onVolumeAsked) {
            onVolumeAsked();
        }
        if (volumes.empty()) {
            return {};
        }
        OpenAnswer a = volumes.front();
        volumes.pop_front();
        return a;
    }

    IBackupPrompter* previous = nullptr;
};

// Records the status reports and every log line (through the main log router's file sink).
struct Recorder : IBackupHost
{
    std::vector<int> changes;
    QStringList fileLines;
    // Declared after fileLines because its sink appends to that list: the list is built before the
    // router and destroyed after it.
    CLogRouter router{nullptr, {}, [this](const QByteArray& line) { fileLines << QString::fromUtf8(line); }};
    CLogRouter* previousRouter;
    IBackupHost* previousHost;

    Recorder()
    {
        previousRouter = CLogRouter::mainRouter();
        CLogRouter::setMainRouter(&router);
        previousHost = setShared(this);
    }
    ~Recorder() override
    {
        // Done in the destructor's body, while the router member still exists, so the main router
        // never points to a destroyed object.
        CLogRouter::setMainRouter(previousRouter);
        setShared(previousHost);
    }
    void eventChangedProjectStatus(IBackup* peer) override { changes.push_back(peer->lastStateChange()); }
    bool logged(const QString& part) const
    {
        for (const QString& line : fileLines) {
            if (line.contains(part)) {
                return true;
            }
        }
        return false;
    }
};

// Runs the event loop until the condition holds; the deadline only keeps a broken run from hanging.
// The loop sleeps until an event comes (a ticking timer wakes it to look at the condition again):
// processEvents with a time limit does not wait, and would spin a core.
inline bool spinUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(120000);
    // Without this timer a loop with no events would sleep on past the deadline; it is looked at
    // again about every 50 ms.
    QTimer tick;
    tick.start(50);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // Asked once more, so a condition met in the last pass counts and a timeout gives false. The
    // condition must bear being called again after it has held.
    return done();
}
