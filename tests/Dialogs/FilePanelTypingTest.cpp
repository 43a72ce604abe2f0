#include "Dialogs/DialogParent.h"
#include "Dialogs/IOpenDialog.h"
#include "Dialogs/ISaveDialog.h"
#include "NewInterface/ICoordinator.h"
#include "Stowen/Locations/IBLocation.h"

#include "DialogTestSupport.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// One of the application's panels, run as its caller runs it; answers what the caller received
// (nothing when the panel was cancelled).
struct Panel
{
    const char* name;
    std::function<QStringList(const QString& start)> run;
};

void PrintTo(const Panel& panel, std::ostream* out)
{
    *out << panel.name;
}

QStringList openPanelAnswer(const QString& prompt, const QString& start, bool files, bool multiple)
{
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    if (!panel->executePrompt(prompt, QStringLiteral("Choose"), start, true, files, multiple)) {
        return {};
    }
    return multiple ? panel->filenames() : QStringList {panel->filename()};
}

const Panel kPanels[] = {
    {"SynchronisationFirstFolder",
     [](const QString& start) {
         return openPanelAnswer(QStringLiteral("Choose first folder"), start, false, false);
     }},
    {"SynchronisationSecondFolder",
     [](const QString& start) {
         return openPanelAnswer(QStringLiteral("Choose second folder"), start, false, false);
     }},
    {"ItemsToBackUp",
     [](const QString& start) {
         return openPanelAnswer(QStringLiteral("Choose folders or files to backup"), start, true, true);
     }},
    {"Destination",
     [](const QString& start) {
         ICoordinator coordinator;
         const CObjPointer<IBLocation> location = IBLocation::create();
         location->fillFromFullPath(start);
         if (!coordinator.chooseDestPathByUser(location.get())) {
             return QStringList();
         }
         return QStringList {location->getFullPath()};
     }},
    {"RestoreFolder",
     [](const QString& start) {
         return openPanelAnswer(QStringLiteral("Choose folder where backup should be restored"), start, false, false);
     }},
};

// Runs the panel and hands it to step once it shows; a panel that stays up after the step is
// cancelled, so that the test fails instead of hanging.
QStringList runPanel(const Panel& panel, const QString& start, std::function<void(QFileDialog*)> step, bool* stayedUp)
{
    *stayedUp = false;
    whenShown<QFileDialog>([step, stayedUp](QFileDialog* shown) {
        QPointer<QFileDialog> guarded(shown);
        step(shown);
        QTimer::singleShot(1500, [guarded, stayedUp] {
            if (guarded && guarded->isVisible()) {
                *stayedUp = true;
                guarded->reject();
            }
        });
    });
    return panel.run(start);
}

// The state that the typing can leave behind: these rows selected, in this order.
void leaveSelected(QFileDialog* panel, const QStringList& paths)
{
    auto* model = panel->findChild<QFileSystemModel*>();
    auto* view = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_TRUE(model && view);
    QItemSelectionModel::SelectionFlags how = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    for (const QString& path : paths) {
        view->selectionModel()->select(model->index(path), how);
        how = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    }
}

QString clean(const QString& path)
{
    return QDir::cleanPath(path);
}

// Folders whose names begin others' (S and S4, Photos and "Photos 2019"), and a window that the panels
// are sheets on, as in the application.
class FilePanelFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : {"Data/S", "Data/S4", "Data/D", "Data/Photos", "Data/Photos 2019"}) {
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QString::fromUtf8(name))));
        }
        m_window.resize(900, 640);
        m_window.show();
        DialogParent::setMainWindow(&m_window);
    }
    void TearDown() override
    {
        DialogParent::setMainWindow(nullptr);
    }
    QString data(const QString& name = QString()) const
    {
        return name.isEmpty() ? m_dir.filePath(QStringLiteral("Data")) : m_dir.filePath(QStringLiteral("Data/") + name);
    }

    QWidget m_window;
    QTemporaryDir m_dir;
};

// Each of the application's open panels.
class FilePanelTypingTest : public FilePanelFolderTest, public ::testing::WithParamInterface<Panel>
{
};

} // namespace

// The full path typed and confirmed with Return is the answer. The panel chose the shorter folder
// before (S, Photos); the longer name typed now begins with it (S4, "Photos 2019"), so the text
// names the earlier folder on the way.
TEST_P(FilePanelTypingTest, TypedPathIsTheAnswer)
{
    for (const QString& name :
         {QStringLiteral("S"), QStringLiteral("S4"), QStringLiteral("Photos"), QStringLiteral("Photos 2019")}) {
        SCOPED_TRACE(name.toStdString());
        PanelTyping seen;
        bool stayedUp = false;
        const QStringList answer = runPanel(
            GetParam(),
            data(),
            [&](QFileDialog* panel) {
                seen = typeIntoPanel(panel, data(name));
                pressReturn(panel);
            },
            &stayedUp);
        EXPECT_TRUE(seen.typedIntoNameField);
        EXPECT_TRUE(seen.completionShown);
        EXPECT_FALSE(stayedUp);
        ASSERT_EQ(answer.size(), 1) << answer.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(clean(answer.first()).toStdString(), data(name).toStdString());
    }
}

// The completion selects the rows the text names on the way, and the file lister, landing while the
// user types, can leave such a row selected (S while S4 is typed). Whatever rows stayed selected, the
// typed path is the answer.
TEST_P(FilePanelTypingTest, RowsSelectedOnTheWayDoNotAnswer)
{
    bool stayedUp = false;
    const QStringList answer = runPanel(
        GetParam(),
        data(),
        [&](QFileDialog* panel) {
            typeIntoPanel(panel, data(QStringLiteral("S4")));
            leaveSelected(panel, {data(QStringLiteral("S")), data(QStringLiteral("S4"))});
            pressReturn(panel);
        },
        &stayedUp);
    EXPECT_FALSE(stayedUp);
    ASSERT_EQ(answer.size(), 1) << answer.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(clean(answer.first()).toStdString(), data(QStringLiteral("S4")).toStdString());
}

// A row clicked after the typing wins, as a click does, and the panel's button confirms it.
TEST_P(FilePanelTypingTest, ClickedRowIsTheAnswer)
{
    bool stayedUp = false;
    bool clicked = false;
    const QStringList answer = runPanel(
        GetParam(),
        data(),
        [&](QFileDialog* panel) {
            typeIntoPanel(panel, data(QStringLiteral("Photos 2019")));
            clicked = clickRow(panel, data(QStringLiteral("S")));
            clickConfirmButton(panel);
        },
        &stayedUp);
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(stayedUp);
    ASSERT_EQ(answer.size(), 1) << answer.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(clean(answer.first()), data(QStringLiteral("S")));
}

INSTANTIATE_TEST_SUITE_P(Panels, FilePanelTypingTest, ::testing::ValuesIn(kPanels), [](const auto& info) {
    return std::string(info.param.name);
});

// The save panel: a new name typed after a folder whose name begins it ("Photos") is the answer; the
// folder's row, left selected on the way, neither answers nor opens.
TEST_F(FilePanelFolderTest, SavePanelAnswersTheTypedName)
{
    const QString typed = data(QStringLiteral("Photos 2019.bif"));
    PanelTyping seen;
    bool stayedUp = false;
    const Panel save {"Save", [](const QString& start) {
                          const QString path =
                              ISaveDialog::sharedSaveDialog()->executePrompt(QString(), QStringLiteral("Save"), start);
                          return path.isNull() ? QStringList() : QStringList {path};
                      }};
    const QStringList answer = runPanel(
        save,
        data(),
        [&](QFileDialog* panel) {
            seen = typeIntoPanel(panel, typed);
            leaveSelected(panel, {data(QStringLiteral("Photos"))});
            pressReturn(panel);
        },
        &stayedUp);
    EXPECT_TRUE(seen.typedIntoNameField);
    EXPECT_TRUE(seen.completionShown);
    EXPECT_FALSE(stayedUp);
    ASSERT_EQ(answer.size(), 1);
    EXPECT_EQ(clean(answer.first()).toStdString(), typed.toStdString());
}

// Several names typed in quotes, as the panel's name field takes them, are the answer, and exactly those.
TEST_F(FilePanelFolderTest, SeveralTypedNamesAreTheAnswer)
{
    bool stayedUp = false;
    const QStringList answer = runPanel(
        kPanels[2], // the items to back up: several may be chosen
        data(),
        [&](QFileDialog* panel) {
            typeIntoPanel(panel, QStringLiteral("\"S4\" \"Photos 2019\""));
            leaveSelected(panel, {data(QStringLiteral("S")), data(QStringLiteral("Photos"))});
            pressReturn(panel);
        },
        &stayedUp);
    EXPECT_FALSE(stayedUp);
    QStringList cleaned;
    for (const QString& path : answer) {
        cleaned.append(clean(path));
    }
    EXPECT_EQ(cleaned.join(QLatin1Char('|')).toStdString(),
              QStringList({data(QStringLiteral("S4")), data(QStringLiteral("Photos 2019"))})
                  .join(QLatin1Char('|'))
                  .toStdString());
}
