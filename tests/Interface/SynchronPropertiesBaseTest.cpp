/*
 * Drives the real widgets of a modal sheet that edits a project's schedule, exclude pattern and
 * colour, then reads the project back. A test fills the project, queues its steps on a zero timer
 * and calls showWindowFor, which runs those steps in its own loop and returns true for OK and
 * false for Cancel. The steps must therefore be queued before that call. Tests whose expected
 * texts depend on the clock style or day names swap the default locale first. The rules that turn
 * a file path into a pattern are checked as static functions over a table, then once through the
 * capture button and its panel.
 */
#include "Synchronizer/Interface/ISynchronPropertiesController.h"

#include "Dialogs/IOpenDialog.h"
#include "Platform/Widgets/ColorWell.h"
#include "Synchronizer/Model/ISynchron.h"
#include "Dialogs/DialogTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Sets the default locale for one test and puts the old one back.
struct LocaleScope
{
    // The initializer copies the current default before the body replaces it; read any later, the
    // old locale would be lost.
    explicit LocaleScope(const char* name)
        : m_old(QLocale())
    {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~LocaleScope()
    {
        QLocale::setDefault(m_old);
    }
    QLocale m_old;
};

// Presses a button of the sheet once its loop runs.
void pressWhenShown(QDialog* sheet, const char* button)
{
    // A zero timer fires on the next pass of an event loop, so this returns at once and the click
    // lands inside the sheet's loop. The lambda keeps the bare button pointer, which must outlive
    // the call, as a string literal does.
    QTimer::singleShot(0, sheet, [sheet, button] {
        sheet->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    });
}

class SynchronPropertiesBase : public ::testing::Test
{
protected:
    CObjPointer<ISynchron> project = ISynchron::create();
    ISynchronPropertiesController sheet;

    // A missing widget is reported by name, but the null pointer is still returned, because the
    // ASSERT macros cannot be used in a function that returns a value. Callers that dereference
    // the result would then crash.
    template<class T> T* child(const char* name)
    {
        T* found = sheet.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool runOk()
    {
        pressWhenShown(&sheet, "okButton");
        return sheet.showWindowFor(project.get());
    }
};

} // namespace

TEST_F(SynchronPropertiesBase, TwelveHourClockShowsAfternoonHoursAndWritesThemBack)
{
    LocaleScope locale("en_US");
    ASSERT_TRUE(ISynchronPropertiesController::uses12HourClock());
    project->setScheduled(true);
    project->setScheduleIntervalType(CBSchedDaily);
    project->setScheduleTimeHH(18);
    project->setScheduleTimeMM(5);

    pressWhenShown(&sheet, "okButton");
    ASSERT_TRUE(sheet.showWindowFor(project.get()));
    auto* hours = child<QComboBox>("atTheTimeHH");
    auto* ampm = child<QComboBox>("atTheTimeAM");
    EXPECT_EQ(hours->count(), 12);
    EXPECT_EQ(hours->currentText(), QStringLiteral("6"));
    EXPECT_EQ(hours->itemText(0), QStringLiteral("12"));
    // The item data is 0 for the first half of the day and 1 for the second, so hour 18 reads as
    // "6" with 1, and OK turns the pair back into 18.
    EXPECT_EQ(ampm->currentData().toInt(), 1);
    EXPECT_EQ(ampm->currentText(), QLocale().pmText());
    EXPECT_FALSE(ampm->isHidden());
    EXPECT_EQ(child<QComboBox>("atTheTimeMM")->currentText(), QStringLiteral("05"));
    EXPECT_EQ(project->getScheduleTimeHH(), 18);
    EXPECT_EQ(project->getScheduleTimeMM(), 5);
    EXPECT_TRUE(project->getNextProcessDate().isValid());

    // Midnight reads "12" with the first designation.
    project->setScheduleTimeHH(0);
    // The same sheet is shown a second time, and hours and ampm still point to the combo boxes
    // found after the first run, so the widgets must survive between showings.
    ASSERT_TRUE(runOk());
    EXPECT_EQ(hours->currentText(), QStringLiteral("12"));
    EXPECT_EQ(ampm->currentData().toInt(), 0);
    EXPECT_EQ(project->getScheduleTimeHH(), 0);
}

TEST_F(SynchronPropertiesBase, TwentyFourHourClockHidesAmPm)
{
    LocaleScope locale("de_DE");
    ASSERT_FALSE(ISynchronPropertiesController::uses12HourClock());
    project->setScheduled(true);
    project->setScheduleTimeHH(18);
    ASSERT_TRUE(runOk());
    auto* hours = child<QComboBox>("atTheTimeHH");
    EXPECT_EQ(hours->count(), 24);
    EXPECT_EQ(hours->itemText(0), QStringLiteral("0"));
    EXPECT_EQ(hours->currentText(), QStringLiteral("18"));
    EXPECT_TRUE(child<QComboBox>("atTheTimeAM")->isHidden());
    EXPECT_EQ(project->getScheduleTimeHH(), 18);
}

// One popup serves two stored values: 7 week days or 31 month days, depending on the period. The
// project keeps both numbers, and OK must write the one that belongs to the period then chosen.
TEST_F(SynchronPropertiesBase, DayGoesToWeekOrMonthDayAsThePopupLists)
{
    LocaleScope locale("en_GB");
    project->setScheduled(true);
    project->setScheduleIntervalType(CBSchedWeekly);
    project->setScheduleWeekDay(3);
    project->setScheduleMonthDay(20);
    QTimer::singleShot(0, &sheet, [this] {
        auto* days = child<QComboBox>("onTheDayDay");
        EXPECT_EQ(days->count(), 7);
        EXPECT_EQ(days->currentText(), QStringLiteral("Wednesday"));
        EXPECT_FALSE(child<QGroupBox>("onTheDay")->isHidden());
        // Switching to monthly shows the stored month day; choosing another one is written there.
        auto* period = child<QComboBox>("schedulePeriodType");
        period->setCurrentIndex(period->findData(int(CBSchedMonthly)));
        // Setting the index from code does not emit activated, the signal of a user's choice, so
        // the handler is called directly.
        sheet.changeSchedulePeriodType();
        EXPECT_EQ(days->count(), 31);
        EXPECT_EQ(days->currentText(), QStringLiteral("20"));
        days->setCurrentIndex(days->findData(31));
        // Daily hides the day box.
        period->setCurrentIndex(period->findData(int(CBSchedDaily)));
        sheet.changeSchedulePeriodType();
        EXPECT_TRUE(child<QGroupBox>("onTheDay")->isHidden());
        period->setCurrentIndex(period->findData(int(CBSchedMonthly)));
        sheet.changeSchedulePeriodType();
        // The day is chosen again after the detour through daily, so the result does not depend on
        // whether the earlier choice of 31 outlived it.
        days->setCurrentIndex(days->findData(31));
        child<QPushButton>("okButton")->click();
    });
    ASSERT_TRUE(sheet.showWindowFor(project.get()));
    EXPECT_EQ(project->getScheduleIntervalType(), CBSchedMonthly);
    EXPECT_EQ(project->getScheduleMonthDay(), 31);
    // The week day keeps its 3, since the sheet was closed with the monthly period.
    EXPECT_EQ(project->getScheduleWeekDay(), 3);
}

TEST_F(SynchronPropertiesBase, EnablingFollowsTheBoxes)
{
    project->setScheduled(false);
    project->setExcludeByPattern(false);
    project->setExcludePattern(QStringLiteral("*.o"));
    QTimer::singleShot(0, &sheet, [this] {
        EXPECT_FALSE(child<QComboBox>("schedulePeriodType")->isEnabled());
        EXPECT_FALSE(child<QLineEdit>("exludePattern")->isEnabled());
        EXPECT_FALSE(child<QPushButton>("capturePattern")->isEnabled());
        child<QCheckBox>("useScheduled")->click();
        EXPECT_TRUE(child<QComboBox>("schedulePeriodType")->isEnabled());
        EXPECT_TRUE(child<QComboBox>("atTheTimeHH")->isEnabled());
        child<QCheckBox>("useExcludePattern")->click();
        EXPECT_TRUE(child<QLineEdit>("exludePattern")->isEnabled());
        EXPECT_TRUE(child<QPushButton>("capturePattern")->isEnabled());
        child<QPushButton>("cancelButton")->click();
    });
    EXPECT_FALSE(sheet.showWindowFor(project.get()));
    // Cancel leaves the project as it was.
    EXPECT_FALSE(project->isScheduled());
    EXPECT_FALSE(project->isExcludeByPattern());
}

TEST_F(SynchronPropertiesBase, PatternIsDroppedWhenItsBoxIsClearedAndColourIsWritten)
{
    project->setExcludeByPattern(true);
    project->setExcludePattern(QStringLiteral("*.o"));
    QTimer::singleShot(0, &sheet, [this] {
        EXPECT_EQ(child<QLineEdit>("exludePattern")->text(), QStringLiteral("*.o"));
        child<QCheckBox>("useExcludePattern")->click();
        sheet.changeColor(QColor(255, 0, 0));
        child<QPushButton>("okButton")->click();
    });
    ASSERT_TRUE(sheet.showWindowFor(project.get()));
    EXPECT_FALSE(project->isExcludeByPattern());
    // isNull is stricter than isEmpty: an empty but non-null string would fail here.
    EXPECT_TRUE(project->getExcludePattern().isNull());
    ASSERT_TRUE(project->getColor().has_value());
    EXPECT_FLOAT_EQ(project->getColor()->red, 1.0f);
    EXPECT_FLOAT_EQ(project->getColor()->green, 0.0f);
}

// One row of the table: a path and a rule give a pattern, which is then merged with the field's
// current text. Rule 0 takes the extension, 1 the name without it, 2 the whole name.
struct CaptureCase
{
    const char* name;
    const char* path;
    int rule;
    const char* current;
    bool combine;
    const char* expected;
};

class CapturedPatterns : public ::testing::TestWithParam<CaptureCase>
{
};

TEST_P(CapturedPatterns, MakeTheFieldText)
{
    const CaptureCase& c = GetParam();
    const QString captured = ISynchronPropertiesController::capturedPattern(QString::fromUtf8(c.path), c.rule);
    // A rule above 2 yields a null string and the test ends here, so current, combine and expected
    // play no part in such a row.
    if (c.rule > 2) {
        EXPECT_TRUE(captured.isNull()); // the field stays as it is
        return;
    }
    EXPECT_EQ(ISynchronPropertiesController::combinedPattern(QString::fromUtf8(c.current), captured, c.combine),
              QString::fromUtf8(c.expected));
}

// The extension starts at the last dot, so "a.tar.gz" gives "*.gz" by rule 0 and "a.tar.*" by rule
// 1. A leading dot starts none, hence ".profile.*". Combining joins with "|" unless the pattern
// equals the field's text.
INSTANTIATE_TEST_SUITE_P(
    Rules,
    CapturedPatterns,
    ::testing::Values(CaptureCase {"Extension", "/home/u/notes.txt", 0, "", true, "*.txt"},
                      CaptureCase {"LastExtensionOnly", "/home/u/a.tar.gz", 0, "", true, "*.gz"},
                      CaptureCase {"NoExtension", "/home/u/Makefile", 0, "", true, "*."},
                      CaptureCase {"Name", "/home/u/a.tar.gz", 1, "", true, "a.tar.*"},
                      CaptureCase {"DotFileHasNoExtension", "/home/u/.profile", 1, "", true, ".profile.*"},
                      CaptureCase {"WholeName", "/home/u/build dir/", 2, "", true, "build dir"},
                      CaptureCase {"Combined", "/x/y.o", 0, "*.tmp", true, "*.tmp|*.o"},
                      CaptureCase {"SameKeepsField", "/x/y.o", 0, "*.o", true, "*.o"},
                      CaptureCase {"NotCombinedReplaces", "/x/y.o", 0, "*.tmp", false, "*.o"},
                      CaptureCase {"UnknownRule", "/x/y.o", 7, "*.tmp", true, ""}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) {
        // GoogleTest builds the test's name from this, so row names must be unique and made of
        // letters, digits or underscores.
        return std::string(info.param.name);
    });

TEST_F(SynchronPropertiesBase, CapturePanelAddsThePatternOfTheChosenFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.draft.odt"));
    QFile touch(file);
    ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
    touch.close();
    bool accessoryChecked = false;
    // The answer is set up before the click that opens the panel. accessoryChecked is captured by
    // reference and stays false if either control is not found.
    answerPanel<IOpenDialog>(file, [&accessoryChecked](IOpenDialog* panel) {
        // The accessory view: rule "name", combine on.
        auto* rule = panel->findChild<QRadioButton*>(QStringLiteral("patternRule1"));
        auto* combine = panel->findChild<QCheckBox*>(QStringLiteral("combinePatternWithPrev"));
        if (rule && combine) {
            // Read before anything is changed, so it shows that combining is on from the start.
            accessoryChecked = combine->isChecked();
            rule->setChecked(true);
        }
    });
    // The panel runs from the sheet's capture button; the sheet itself is loaded but not shown here.
    sheet.setupView();
    // click() does nothing on a disabled button, and the capture button is enabled through this
    // box.
    child<QCheckBox>("useExcludePattern")->setChecked(true);
    child<QLineEdit>("exludePattern")->setText(QStringLiteral("*.tmp"));
    child<QPushButton>("capturePattern")->click();
    // Rule 1 turns "report.draft.odt" into "report.draft.*", which is added to the "*.tmp" already
    // in the field.
    EXPECT_EQ(child<QLineEdit>("exludePattern")->text(), QStringLiteral("*.tmp|report.draft.*"));
    EXPECT_TRUE(accessoryChecked);
    EXPECT_EQ(sheet.captureExcludePatternRule(), 1);
}
