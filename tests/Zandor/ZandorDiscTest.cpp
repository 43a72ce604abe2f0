#include "Stowen/Interface/MainWndControllerBurning.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Zandor/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

class ZandorDiscTest : public K3bBusTest
{
protected:
    void SetUp() override
    {
        K3bBusTest::SetUp();
        registry().removeAllBackups();
    }
    void TearDown() override
    {
        registry().clearBurnBackups();
        registry().removeAllBackups();
        K3bBusTest::TearDown();
    }
};

}

// The window hands the build folder's archive folder (archives and project file) to K3b as a data
// project; without a drive K3b refuses to write, and that is the burn's failure.
TEST_F(ZandorDiscTest, HandsTheArchiveFolderToK3bAndReportsItsRefusal)
{
    CObjPointer<CBackup> p = registry().addNewBackup(QStringLiteral("Outside"));
    p->m_pLocation->setDeviceType(CBDeviceTypeOutsideBurner);
    const QString build = m_dir.filePath(QStringLiteral("build"));
    p->setDestPath(build);
    p->m_sRunBuildFolder = build;
    p->m_bSelected = true;
    ASSERT_TRUE(QDir().mkpath(build + QStringLiteral("/Outside")));
    for (const char* name : {"full_Outside.tgz", "Outside.bif"}) {
        QFile file(build + QStringLiteral("/Outside/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }

    // K3b runs already, so the project stays in it to be read back. It is this test's child, with
    // its output away from the test runner's, and it ends with the test.
    QProcess k3b;
    k3b.setStandardInputFile(QProcess::nullDevice());
    k3b.setStandardOutputFile(QProcess::nullDevice());
    k3b.setStandardErrorFile(QProcess::nullDevice());
    k3b.start(QStandardPaths::findExecutable(QStringLiteral("k3b")), {});
    const auto stopK3b = qScopeGuard([&k3b] {
        k3b.kill();
        k3b.waitForFinished(10000);
    });
    ASSERT_TRUE(m_bus->waitForK3b());

    QStringList log;
    int fronts = 0;
    MainWndControllerBurning::Host host;
    host.log = [&log](const QString& text) {
        log.append(text);
    };
    host.bringToFront = [&fronts] {
        ++fronts;
    };
    MainWndControllerBurning burning(std::move(host));
    EXPECT_FALSE(burning.zandorDisc());
    EXPECT_EQ(log, (QStringList {QStringLiteral("Burning..."), QStringLiteral("Burning failed!")}));
    EXPECT_EQ(fronts, 1);

    const QStringList projects = m_bus->projects();
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(m_bus->children(projects.at(0), QStringLiteral("/")), QStringList {QStringLiteral("Outside")});
    QStringList files = m_bus->children(projects.at(0), QStringLiteral("/Outside"));
    files.sort();
    EXPECT_EQ(files, (QStringList {QStringLiteral("Outside.bif"), QStringLiteral("full_Outside.tgz")}));
    // The burn list is done with.
    EXPECT_EQ(registry().getBurnBackupsCount(), 0);
}
