/*
 * Runs the open and save panels on a scratch folder and checks both their answers and the refusal
 * of a wrong choice. Each test sets up the panel, registers a step with whenShown, then calls
 * executePrompt, which waits while the step types, confirms or cancels. The step must therefore
 * close the panel on every path, or the call would not return. What it saw is kept in captured
 * locals and compared afterwards.
 */
#include "Dialogs/IOpenDialog.h"
#include "Dialogs/ISaveDialog.h"

#include "DialogTestSupport.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Creates an empty file, closed again when the QFile goes out of scope. A failed ASSERT leaves
// only this helper: the failure is recorded, but the calling code goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class IOpenDialogTest : public ::testing::Test
{
protected:
    // Two volumes lie at the top, "holder" has a file with the same name as one of them, and
    // "empty" has nothing. Together they give a right and a wrong choice for both files and
    // folders.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        touch(path(QStringLiteral("vol.tar.aab")));
        touch(path(QStringLiteral("vol.tar.aac")));
        QDir().mkpath(path(QStringLiteral("holder")));
        QDir().mkpath(path(QStringLiteral("empty")));
        touch(path(QStringLiteral("holder/vol.tar.aac")));
    }
    QString path(const QString& name) const
    {
        return m_dir.filePath(name);
    }
    QTemporaryDir m_dir;
};

struct ExpectedCase
{
    const char* name;
    const char* chosen; // relative to the folder
    // Also decides the alert: a row that is not accepted must raise it, an accepted one must not.
    bool accepted;
};

class IOpenDialogExpectedTest : public IOpenDialogTest, public ::testing::WithParamInterface<ExpectedCase>
{
};

} // namespace

// The expected file may be chosen itself, or the folder that holds it; anything else raises the
// not-found alert and keeps the panel open, and a later Cancel answers NO.
TEST_P(IOpenDialogExpectedTest, ChecksTheExpectedFile)
{
    const ExpectedCase& row = GetParam();
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    // A full path is set, yet "holder" must be accepted for its own vol.tar.aac, which is a
    // different file from the one at this path. The match therefore has to go by file name, not by
    // location.
    panel->setFileName(path(QStringLiteral("vol.tar.aac")));
    bool alertShown = false;
    QString alertText;
    QString prompt;
    const QString chosen = path(QString::fromUtf8(row.chosen));
    whenShown<IOpenDialog>([&](IOpenDialog* d) {
        prompt = d->findChild<QLabel*>(QStringLiteral("m_tfTitle"))->text();
        typeName(d, chosen);
        d->accept();
        // Looked up as soon as accept() returns, so the alert has to be open by then without
        // accept() waiting for it to be answered.
        auto* alert = d->findChild<QMessageBox*>(QStringLiteral("fileNotFoundAlert"));
        alertShown = alert != nullptr;
        if (alert) {
            alertText = alert->text();
            EXPECT_TRUE(d->isVisible());
            alert->accept();
            // Dismissing the alert leaves the panel open, so it is cancelled here to let
            // executePrompt return false.
            d->reject();
        }
    });
    const bool result = panel->executePrompt(QStringLiteral("Specify the location of the backup volume"),
                                             QStringLiteral("Choose"),
                                             m_dir.path(),
                                             true,
                                             true,
                                             false);
    EXPECT_EQ(prompt, QStringLiteral("Specify the location of the backup volume"));
    EXPECT_EQ(result, row.accepted);
    EXPECT_EQ(alertShown, !row.accepted);
    if (row.accepted) {
        // For "holder" the answer is the folder as chosen, not the file found inside it.
        EXPECT_EQ(QDir::cleanPath(panel->filename()), QDir::cleanPath(chosen));
    } else {
        EXPECT_EQ(alertText, QStringLiteral("File \"vol.tar.aac\" has not found."));
    }
}

INSTANTIATE_TEST_SUITE_P(Choices,
                         IOpenDialogExpectedTest,
                         ::testing::Values(ExpectedCase {"TheFile", "vol.tar.aac", true},
                                           ExpectedCase {"FolderHoldingIt", "holder", true},
                                           ExpectedCase {"WrongVolume", "vol.tar.aab", false},
                                           ExpectedCase {"FolderWithoutIt", "empty", false}),
                         [](const auto& info) {
                             // GoogleTest appends this to the test's name, so each row needs a
                             // unique name made of letters and digits, such as "TheFile".
                             return std::string(info.param.name);
                         });

TEST_F(IOpenDialogTest, OwnNotFoundMessage)
{
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    panel->setFileName(QStringLiteral("vol.tar.aac"));
    panel->setFileNotFoundMessage(QStringLiteral("The backup volume is not there."));
    QString text;
    whenShown<IOpenDialog>([&](IOpenDialog* d) {
        typeName(d, path(QStringLiteral("vol.tar.aab")));
        d->accept();
        // Without an alert the text stays empty and the comparison below fails, while the reject()
        // after this block still ends the run.
        if (auto* alert = d->findChild<QMessageBox*>(QStringLiteral("fileNotFoundAlert"))) {
            text = alert->text();
            alert->accept();
        }
        d->reject();
    });
    EXPECT_FALSE(panel->executePrompt(QString(), QStringLiteral("Choose"), m_dir.path(), false, true, false));
    EXPECT_EQ(text, QStringLiteral("The backup volume is not there."));
}

TEST_F(IOpenDialogTest, FilesAndFoldersTogetherTakeAFolder)
{
    // No expected file name is set on this panel, so the folder is taken without a search for a
    // file in it.
    IOpenDialog* panel = IOpenDialog::sharedOpenDialog();
    whenShown<IOpenDialog>([&](IOpenDialog* d) {
        typeName(d, path(QStringLiteral("holder")));
        d->accept();
    });
    ASSERT_TRUE(panel->executePrompt(
        QStringLiteral("Choose folders or files to backup"), QStringLiteral("Choose"), m_dir.path(), true, true, true));
    ASSERT_EQ(panel->filenames().size(), 1);
    EXPECT_EQ(QDir::cleanPath(panel->filenames().first()), QDir::cleanPath(path(QStringLiteral("holder"))));
}

TEST_F(IOpenDialogTest, ANewRequestReleasesThePreviousPanel)
{
    // A QPointer turns null when its object is destroyed. It is checked with no event loop run in
    // between, so the old panel must be gone by the time the second call returns; a raw pointer
    // kept from an earlier call would dangle.
    QPointer<IOpenDialog> first = IOpenDialog::sharedOpenDialog();
    IOpenDialog* second = IOpenDialog::sharedOpenDialog();
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(second, nullptr);
}

TEST_F(IOpenDialogTest, SavePanelAnswersThePathOrNothing)
{
    ISaveDialog* panel = ISaveDialog::sharedSaveDialog();
    panel->setDefaultFileName(QStringLiteral("Work.bif"));
    whenShown<ISaveDialog>([&](ISaveDialog* d) {
        // Nothing is typed, so the answer has to come from the start folder joined with the
        // default name "Work.bif".
        d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Save)->click();
    });
    EXPECT_EQ(QDir::cleanPath(panel->executePrompt(QString(), QStringLiteral("Save"), m_dir.path())),
              QDir::cleanPath(path(QStringLiteral("Work.bif"))));

    panel = ISaveDialog::sharedSaveDialog();
    whenShown<ISaveDialog>([&](ISaveDialog* d) {
        d->reject();
    });
    // Cancelling has to give a null string, not merely an empty one, since isNull() is false for
    // an empty but non-null QString.
    EXPECT_TRUE(panel->executePrompt(QString(), QStringLiteral("Save"), m_dir.path()).isNull());
}
