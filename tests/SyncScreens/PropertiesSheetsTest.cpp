/*
 * The tests run the settings sheets of a synchronisation and of a clone project and check that
 * pressing OK keeps the values the user did not touch. A sheet blocks its caller while open, so
 * whenSheetRuns must queue the user's actions before the call that opens it. The first test goes
 * through the screen's settings button and the shared sheet, the second opens its own sheet on a
 * single project. Projects keep hours from 0 to 23, while the sheets show twelve hours and a half
 * of the day.
 */
#include "SyncScreens/SyncScreensSupport.h"

#include "Interface/LocaleScope.h"

#include "Platform/Paths/Paths.h"
#include "Platform/Widgets/Alert.h"
#include "Platform/Widgets/ScriptedAlerts.h"
#include "Stowen/Interface/MainWndController.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Registry/ICommon.h"
#include "Synchronizer/Interface/IClonePropertiesController.h"
#include "Synchronizer/Interface/ISynchronizeController.h"
#include "Synchronizer/Interface/SynchronizerScreenView.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Synchronizer/Registry/ISynchronContainer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs step on the sheet once its loop runs, then presses its OK button.
void whenSheetRuns(QDialog* sheet, std::function<void()> step = {})
{
    // The timer fires inside the sheet's own event loop, after this function has returned, so step
    // is captured by copy. With the sheet as context, the call is dropped if the sheet is
    // destroyed first.
    QTimer::singleShot(0, sheet, [sheet, step] {
        if (step) {
            step();
        }
        sheet->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
}

} // namespace

TEST(SynchronPropertiesSheetTest, SchedulingFromTheScreenRoundTripsTheHourAndAsksForTheAgentOnce)
{
    LocaleScope locale("en_US");
    QDir().mkpath(Paths::syncsFolder());
    ICommon::setCurrentFunctionKit(3);
    CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    // The registry is shared by the whole process, so its setting is saved here and put back at
    // the end.
    const bool hadAgent = registry.isUseAgent();
    registry.setUseAgent(false);
    ISynchronizeController controller(std::make_unique<ISynchronContainer>());
    int asked = 0;
    // The answer is no: the project still becomes scheduled, but the agent stays off.
    controller.setUseAgentQuestion([&asked] {
        ++asked;
        return false;
    });
    ISynchronContainer& list = *controller.synchronContainer();
    CObjPointer<ISynchron> project = list.createNewSynchron(QStringLiteral("Evening"), ISynchronTypeSynchronize);
    project->setDirection(ISynchronBothWays);
    project->setScheduleIntervalType(CBSchedDaily);
    project->setScheduleTimeHH(18);
    project->setScheduleTimeMM(0);
    ASSERT_TRUE(list.setCurrentSynchronByIndex(0, 0));
    controller.eventProjectChanged();
    QPushButton* settings = controller.screen()->btnProperties;
    ASSERT_FALSE(settings->isHidden());

    ISynchronPropertiesController* sheet = ISynchronPropertiesController::sharedSynchronPropertiesController();
    QString hourShown;
    // Starts as true so that a step that never ran fails the check below.
    bool deleteEnabled = true;
    whenSheetRuns(sheet, [&] {
        hourShown = sheet->atTheTimeHH()->currentText() + QLatin1Char(' ') + sheet->atTheTimeAM()->currentText();
        deleteEnabled = sheet->optionDelete()->isEnabled() || sheet->optionConsiderModDate()->isEnabled();
        sheet->useScheduled()->click();
    });
    settings->click();
    // 18 is shown as 18 - 12 = 6 with the afternoon text; on OK it has to become 18 again.
    EXPECT_EQ(hourShown, QStringLiteral("6 ") + QLocale().pmText());
    EXPECT_FALSE(deleteEnabled); // both ways: neither option applies
    EXPECT_TRUE(project->isScheduled());
    EXPECT_EQ(project->getScheduleTimeHH(), 18);
    EXPECT_EQ(project->getScheduleTimeMM(), 0);
    EXPECT_TRUE(project->getNextProcessDate().isValid());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(registry.isUseAgent());

    // Already scheduled: no second question.
    whenSheetRuns(sheet);
    settings->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(project->getScheduleTimeHH(), 18);
    registry.setUseAgent(hadAgent);
    ICommon::setCurrentFunctionKit(1);
}

TEST(ClonePropertiesSheetTest, MonthlyLastMinuteRoundTripsAndExclusionsStayAsTheyWere)
{
    LocaleScope locale("en_US");
    CObjPointer<ISynchron> project = ISynchron::create();
    project->setSynchronType(ISynchronTypeClone);
    project->setScheduled(true);
    project->setScheduleIntervalType(CBSchedMonthly);
    project->setScheduleMonthDay(31);
    project->setScheduleTimeHH(23);
    project->setScheduleTimeMM(59);
    project->setExcludeByPattern(true);
    project->setExcludePattern(QStringLiteral("*.iso"));
    project->setOptionConsiderModDate(true);
    project->setOptionDelete(true);
    const uint32_t excludeBits = project->excludeBits();

    IClonePropertiesController sheet;
    // The sheet is not open yet, so isVisible would be false for every control. isVisibleTo tells
    // whether the box would show once the sheet does.
    EXPECT_EQ(sheet.findChild<QCheckBox*>(QStringLiteral("excludeInvisible"))->isVisibleTo(&sheet), false);
    QString shown;
    whenSheetRuns(&sheet, [&] {
        shown = sheet.onTheDayDay()->currentText() + QLatin1Char(' ') + sheet.atTheTimeHH()->currentText() + QLatin1Char(' ')
            + sheet.atTheTimeHH()->itemText(0) + QLatin1Char(' ') + QString::number(sheet.atTheTimeAM()->currentData().toInt());
        // The box means the reverse of the project's option: deleting is on, so it starts
        // unticked, and ticking it turns the option off.
        EXPECT_FALSE(sheet.optionDelete()->isChecked());
        sheet.optionDelete()->click(); // never delete
    });
    ASSERT_TRUE(sheet.showWindowFor(project.get()));
    // Day 31, then hour 23 as 11, then the hour list's first entry, 12, and last the value 1 for
    // the afternoon half.
    EXPECT_EQ(shown, QStringLiteral("31 11 12 1"));
    EXPECT_EQ(project->getScheduleMonthDay(), 31);
    EXPECT_EQ(project->getScheduleTimeHH(), 23);
    EXPECT_EQ(project->getScheduleTimeMM(), 59);
    EXPECT_TRUE(project->getNextProcessDate().isValid());
    EXPECT_FALSE(project->isOptionDelete());
    // The pattern and the exclusion bits were not touched in the sheet, so OK must not reset them.
    EXPECT_EQ(project->excludeBits(), excludeBits);
    EXPECT_EQ(project->getExcludePattern(), QStringLiteral("*.iso"));
    EXPECT_TRUE(project->isOptionConsiderModDate());
}
