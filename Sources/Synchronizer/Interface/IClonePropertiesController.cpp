/*
 * Arranges the inherited settings controls into a sheet for cloning projects and moves only the
 * delete option, the colour and the schedule between the controls and the project. The base class
 * builds the shared groups, runs the sheet and calls the overrides: updateControls() before it is
 * shown, updateSynchron() when OK is clicked.
 */
#include "Synchronizer/Interface/IClonePropertiesController.h"

#include "Dialogs/DialogParent.h"
#include "Platform/Widgets/ColorWell.h"
#include "Synchronizer/Model/ISynchron.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPointer>
#include <QVBoxLayout>

// Layout::Custom keeps the base from arranging its groups and from creating its option and network
// controls, so every group wanted here must be placed below.
IClonePropertiesController::IClonePropertiesController(QWidget* parent)
    : ISynchronPropertiesController(parent, Layout::Custom)
{
    setObjectName(QStringLiteral("CloneProperties"));
    setWindowTitle(tr("Cloning Settings"));
    m_optionDelete = new QCheckBox(tr("Never delete anything"), this);
    m_optionDelete->setObjectName(QStringLiteral("optionDelete"));
    m_optionDelete->setToolTip(tr("Never delete anything"));
    // The base has already made this group as a child of the sheet. It is in no layout here, so
    // unless hidden it would be drawn over the other controls.
    exclusionGroup()->hide();
    auto* scheduleBox = new QGroupBox(tr("Schedule"), this);
    scheduleBox->setObjectName(QStringLiteral("scheduleBox"));
    auto* boxLayout = new QVBoxLayout(scheduleBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(scheduleGroup());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_optionDelete);
    layout->addWidget(colorGroup());
    layout->addWidget(scheduleBox);
    layout->addStretch();
    layout->addWidget(buttonRow());
}

IClonePropertiesController* IClonePropertiesController::sharedClonePropertiesController()
{
    // The sheet is a child of the main window and can be destroyed with it; the QPointer then
    // reads null and the next call makes a new one.
    static QPointer<IClonePropertiesController> controller;
    if (!controller) {
        controller = new IClonePropertiesController(DialogParent::mainWindow());
    }
    return controller;
}

void IClonePropertiesController::updateControls()
{
    ISynchron* project = m_synchron;
    if (!project) {
        m_optionDelete->setEnabled(false);
        cwBookmarkColor()->setEnabled(false);
        useScheduled()->setChecked(false);
        useScheduled()->setEnabled(false);
        schedulePeriodType()->setEnabled(false);
        return;
    }
    // Checked means never delete: the inverse of the project's option, whatever the direction.
    m_optionDelete->setChecked(!project->isOptionDelete());
    m_optionDelete->setEnabled(true);
    // The period has to be selected before loadScheduleEnabling(), which reads it to decide
    // whether the day popup can be used.
    selectSchedule(project->getScheduleIntervalType());
    loadScheduleEnabling(project->isScheduled(), true);
    loadColor(project);
}

void IClonePropertiesController::updateSynchron()
{
    ISynchron* project = m_synchron;
    if (!project) {
        return;
    }
    project->setOptionDelete(!m_optionDelete->isChecked());
    writeColor(project);
    writeSchedule(project);
}

void IClonePropertiesController::updateAutoMountControls()
{
    // A clone's ends are local volumes: the sheet has no network controls.
}

void IClonePropertiesController::helpPressed()
{
    openHelpPage(QStringLiteral("cloning_settings.html"));
}
