#pragma once

#include "NewInterface/IBackupScreenHost.h"
#include "NewInterface/ICoordinator.h"
#include "Stowen/Interface/IBViewController.h"
#include "Stowen/Log/ILogView.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A main window controller that records what the backup screen tells it.
struct RecordingScreenHost : IBackupScreenHost
{
    int validations = 0;
    int currentChanges = 0;
    QStringList lines;
    int rememberedIndex = -1;
    bool selectedArchive = false;

    void validateControls() override
    {
        ++validations;
    }
    void eventChangedCurrentBackup() override
    {
        ++currentChanges;
    }
    int loadBackupIndexFromPrefs() const override
    {
        return rememberedIndex;
    }
    bool hasSelectedArchive() override
    {
        return selectedArchive;
    }
    void logText(const QString& text, int, unsigned char) override
    {
        lines.append(text);
    }
};

// Keeps what a log router last put on the status line.
struct StatusLineView : ILogView
{
    QString status;

    void setStatusText(const QString& text) override
    {
        status = text;
    }
    void appendLog(const QString&) override
    {
    }
};

// The registry emptied down to its new-project entry, with a coordinator and a list controller wired
// to a recording host.
class BackupScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registry().removeAllBackups();
        registry().addNewBackupSlot();
        viewController.mainController = &host;
        coordinator.mainController = &host;
        coordinator.viewController = &viewController;
    }
    void TearDown() override
    {
        g_appClosing = 0;
        registry().removeAllBackups();
    }
    static CBackupContainer& registry()
    {
        return CBackupContainer::m_globalBackupContainer;
    }
    // A project inserted before the new-project entry.
    CObjPointer<CBackup> addProject(const QString& name)
    {
        return registry().insertNewBackup(name, registry().getBackupAt(registry().newBackupIndex()));
    }

    RecordingScreenHost host;
    IBViewController viewController;
    ICoordinator coordinator;
    QTemporaryDir dir;
};
