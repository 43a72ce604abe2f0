#pragma once

#include "Dialogs/DialogTestSupport.h"
#include "Platform/DiscRecording/XorrisoDiscRecorder.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Interface/BurnSetupPanel.h"
#include "Stowen/Interface/MainWndControllerBurning.h"
#include "Tasks/TaskTestSupport.h"
#include "testsupport/DiscImages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>

// Answers the next burn setup panel: chooses the burner (when given) and clicks "Burn", or "Cancel";
// before, prepare may change the medium (the panel then reads it again).
inline void answerSetupPanel(bool burn,
                             const QString& device = QString(),
                             std::function<void(BurnSetupPanel*)> prepare = {})
{
    whenShown<BurnSetupPanel>([burn, device, prepare](BurnSetupPanel* panel) {
        if (prepare) {
            prepare(panel);
        }
        auto* devices = panel->findChild<QComboBox*>(QStringLiteral("deviceMenu"));
        if (!device.isEmpty()) {
            devices->setCurrentIndex(devices->findData(device));
        }
        panel->refreshMedia();
        panel->findChild<QPushButton*>(burn ? QStringLiteral("burnButton") : QStringLiteral("cancelButton"))->click();
    });
}

// Takes the written disc out of an image burner ("stdio:<image>"): the image moves to <folder>/<n>.iso,
// and the burner holds no disc then. Answers whether there was a disc to take out.
inline bool takeOutDisc(const QString& device, const QString& folder, int n)
{
    const QString image = device.mid(6);
    if (!QFileInfo::exists(image)) {
        return false;
    }
    QDir().mkpath(folder);
    QFile::copy(image, folder + QStringLiteral("/%1.iso").arg(n));
    QFile::remove(image);
    return true;
}
