#include "Stowen/Interface/MainWndControllerBurning.h"
#include "Stowen/Locations/CBDeviceType.h"
#include "Stowen/Locations/IBLocation.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Zandor/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

CBackupContainer& registry()
{
    return CBackupContainer::m_globalBackupContainer;
}

class ZandorDiscTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveK3b()) {
            GTEST_SKIP() << "k3b is not installed";
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ASSERT_TRUE(m_dir.isValid());
        m_bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(m_bus->isValid());
        registry().removeAllBackups();
    }
    void TearDown() override
    {
        registry().clearBurnBackups();
        registry().removeAllBackups();
        m_bus.reset();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PrivateBus> m_bus;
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

    // K3b runs already, so the project stays in it to be read back.
    ASSERT_TRUE(QProcess::startDetached(QStandardPaths::findExecutable(QStringLiteral("k3b")), {}));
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
