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
