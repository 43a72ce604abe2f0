#pragma once

#include "Platform/SessionBus/SessionBus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Drives the outside disc-burning application (K3b) over its session-bus interface: finds out whether
// it is installed, collects the archive folders to burn, and runs a fixed sequence of steps that start
// the application, make a new data project, name it, add the folders and write the disc. Every step
// blocks until the application has answered or its time-out has passed.
class CZandorTool
{
public:
    // Results of one step and of a whole run (getStatus).
    enum
    {
        kStatusOK = 0,
        kStatusStepFailed = 2, // the application refused the step
        kStatusNotInstalled = 6, // after construction; after execute: the application could not be started
        kStatusNoAnswer = -1, // no answer, a bus error or a time-out
    };

    static constexpr int kActivateSecs = 30;
    static constexpr int kNewDiscSecs = 30;
    static constexpr int kShortStepSecs = 5;
    static constexpr int kAddItemsSecs = 60;
    static constexpr int kWriteSecs = 30000;

    static constexpr const char* kService = "org.k3b.k3b";

    CZandorTool();
    CZandorTool(const CZandorTool&) = delete;
    CZandorTool& operator=(const CZandorTool&) = delete;

    static CZandorTool* sharedZandorTool();

    int getStatus() const;
    // The application's desktop entry (for its icon), else its program; empty when not installed.
    QByteArray getFullAppName() const;
    QByteArray getFullExeName() const;

    void setBackupDiskName(const char* name);
    bool addBackupFile(const char* path);
    bool isZandorLaunched() const;
    bool execute();
    void closeZandorTool();

    // The application's object path of the project the last run made; empty before.
    QString projectPath() const;
    // The file URLs collected so far.
    QStringList fileUrls() const;

private:
    int activate();
    int newDisc();
    int checkFileSystem();
    int setDiscName();
    int addItems();
    int writeDisc();
    // One call of a step: -1 for a bus error, else 0 with the answer in *values.
    int callStep(const QString& path,
                 const QString& method,
                 const QStringList& arguments,
                 int timeoutSecs,
                 QVariantList* values = nullptr);
    bool waitForService(int secs) const;

    QByteArray m_sDiscName;
    QStringList m_sFileList;
    QByteArray m_sFullExeName;
    QByteArray m_sFullAppName;
    int m_nStatus = kStatusNoAnswer;
    bool m_bWasLaunched = false;

    SessionBus m_bus;
    QString m_sProjectPath;
    // The configuration defaults given to an application we started; removed after the run.
    QString m_sConfigDefaults;
};
