#pragma once

#include "Stowen/Log/TextInfoType.h"

#include <QString>

class ILogSender;
class ISynchron;

// The synchroniser's screen as the project list sees it: it is told of every change of the list and of
// its projects, receives their log lines, and answers the two questions the list asks the user. The
// synchroniser controller implements it; tests use a recorder.
class ISynchronHost
{
public:
    virtual ~ISynchronHost() = default;

    virtual void eventProjectChanged() = 0;
    virtual void eventProjectPropertyChanged() = 0;
    virtual void eventProjectListChanged() = 0;
    virtual void eventChangedProjectStatus(ISynchron* project) = 0;
    // A line for the synchroniser's log router; sender may be null.
    virtual void
    sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender) = 0;

    // The name for a placeholder that becomes a project, starting from proposal; null when the user cancels.
    virtual QString setNewNameForSynhron(ISynchron* project, const QString& proposal) = 0;
    // The confirmation before a clone starts (asked unless the preference HideCloneWarning is on): an alert
    // "Varnex will now start cloning your disk. Are you sure you want to proceed?" with the message "Note
    // that this will delete files on the destination disk that do not exist on the source disk. To make the
    // process faster, identical files present on both disks will not be rewritten." (for a project that
    // never deletes: the files only on the destination are kept) and the buttons "Continue" (true) and
    // "Cancel" (false).
    virtual bool confirmCloneStart(ISynchron* project) = 0;
};
