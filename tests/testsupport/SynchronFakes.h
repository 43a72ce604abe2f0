#pragma once

#include "Stowen/Log/ILogSender.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Synchronizer/Registry/ISynchronContainer.h"
#include "Synchronizer/Registry/ISynchronHost.h"
#include "Synchronizer/Registry/ISynchronRunner.h"
#include "testsupport/ProcessFixtures.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

// Records what the project list tells the synchroniser's screen and answers its two questions as the
// test sets them.
class RecordingSynchronHost : public ISynchronHost
{
public:
    struct Line
    {
        QString text;
        TextInfoType type;
        unsigned char target;
        QString sender; // the sender's name, or null
    };

    void eventProjectChanged() override
    {
        ++projectChanged;
    }
    void eventProjectPropertyChanged() override
    {
        ++propertyChanged;
    }
    void eventProjectListChanged() override
    {
        ++listChanged;
    }
    void eventChangedProjectStatus(ISynchron* project) override
    {
        statusChanges.append(project);
    }
    void sendTextInfo(const QString& text, TextInfoType type, unsigned char target, const ILogSender* sender) override
    {
        if (onText) {
            onText(text);
        }
        lines.append({text, type, target, sender ? sender->logSenderName() : QString()});
    }
    QString setNewNameForSynhron(ISynchron* project, const QString& proposal) override
    {
        proposals.append(proposal);
        return nameAnswer ? nameAnswer(proposal) : proposal;
    }
    bool confirmCloneStart(ISynchron* project) override
    {
        ++cloneConfirmations;
        return confirmClone;
    }

    QStringList texts() const
    {
        QStringList out;
        for (const Line& line : lines) {
            out.append(line.text);
        }
        return out;
    }
    // The last line that went to the status line and the log window as information: a run's result.
    QString resultLine() const
    {
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if ((it->target & (TextTargetStatusLine | TextTargetLogWindow))
                    == (TextTargetStatusLine | TextTargetLogWindow)
                && it->type == TextInfoInformation) {
                return it->text;
            }
        }
        return QString();
    }

    int projectChanged = 0;
    int propertyChanged = 0;
    int listChanged = 0;
    QList<ISynchron*> statusChanges;
    QList<Line> lines;
    QStringList proposals;
    std::function<QString(const QString&)> nameAnswer; // default: accept the proposal
    int cloneConfirmations = 0;
    bool confirmClone = true;
    // Sees each text at the moment it goes out.
    std::function<void(const QString&)> onText;
};

// The project of the list with this name; null when there is none.
inline CObjPointer<ISynchron> synchronNamed(const ISynchronContainer& list, const QString& name)
{
    for (int i = 0; i < list.countOfSynchrons(); ++i) {
        if (list.synchronByIndex(i)->name() == name) {
            return list.synchronByIndex(i);
        }
    }
    return {};
}

// A runner that runs nothing: it records the projects handed to it and ends a run when the test says.
class RecordingSynchronRunner : public ISynchronRunner
{
public:
    void setInteractive(bool on) override
    {
        interactive = on;
    }
    void process(const CObjPointer<ISynchron>& project) override
    {
        started.append(project);
        startedInteractive.append(interactive);
        m_running = project;
        project->setInProcess(true, 7);
    }
    bool isRunning() const override
    {
        return bool(m_running);
    }
    ISynchron* runningSynchron() const override
    {
        return m_running.get();
    }
    bool terminateProcess() override
    {
        ++terminations;
        return true;
    }
    // Ends the open run as the real runner does: project idle, then the list told.
    void finish(const std::function<void(ISynchron*)>& ended)
    {
        CObjPointer<ISynchron> project = m_running;
        m_running = nullptr;
        if (project) {
            project->setInProcess(false, 7);
            ended(project.get());
        }
    }

    QList<CObjPointer<ISynchron>> started;
    QList<bool> startedInteractive; // whether each run might ask the user
    bool interactive = true;
    int terminations = 0;

private:
    CObjPointer<ISynchron> m_running;
};

// Queues the project on the list, starts it and waits until its run has ended (the host's lines are
// cleared first, so they are the run's own).
inline void runSynchronToEnd(ISynchronContainer& list,
                             RecordingSynchronHost& host,
                             const CObjPointer<ISynchron>& project,
                             const std::function<void()>& whileRunning,
                             int timeoutMsecs)
{
    // The list starts nothing in the moment right after a run has ended.
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil([&] {
        return !list.isProcessing();
    }));
    list.addSynchronToProcessingList(project);
    host.lines.clear();
    list.synchronizeNext();
    ASSERT_TRUE(ProcessFixtures::runEventLoopUntil(
        [&] {
            if (whileRunning) {
                whileRunning();
            }
            return !project->isInProcess();
        },
        timeoutMsecs))
        << host.texts().join(u'\n').toStdString();
}
