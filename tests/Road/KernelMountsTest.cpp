#include "Road/RoadSupport.h"
#include "testsupport/ScratchMount.h"

namespace {

// Root, a folder that holds a system's tree as a chroot or a container's does, with the kernel's own
// file systems mounted inside it as such a system mounts them.
class KernelMountsTest : public RoadTest
{
protected:
    QString root() const
    {
        return dir.filePath(QStringLiteral("Root"));
    }
    std::string log() const
    {
        return rec.fileLines.join('\n').toStdString();
    }
};

} // namespace

// A build of Root takes etc/hostname and nothing of the proc and sysfs mounted inside it, even where the
// user ticked their folders, and ends as a build of a plain folder ends.
TEST_F(KernelMountsTest, KernelFileSystemsInsideAnItemAreNotArchived)
{
    writeFile(root() + QStringLiteral("/etc/hostname"), "chroot\n");
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/proc")));
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/sys")));
    const ScratchMount proc(QString(), QStringLiteral("proc"), root() + QStringLiteral("/proc"));
    const ScratchMount sys(QString(), QStringLiteral("sysfs"), root() + QStringLiteral("/sys"));
    if (!proc.isMounted() || !sys.isMounted()) {
        GTEST_SKIP() << "proc and sysfs cannot be mounted here";
    }

    CObjPointer<CBackup> p = makeProject(QStringLiteral("Root"), root());
    p->m_nMethod = CBMethodFull;
    p->refreshFromDisk(p.get(), true, false, true);
    const CObjPointer<CBackupItem> top = p->findItem(root());
    ASSERT_FALSE(top.isNull());
    for (const QString& name : {QStringLiteral("proc"), QStringLiteral("sys")}) {
        const CObjPointer<CBackupItem> item = top->findItem(name);
        ASSERT_FALSE(item.isNull()) << name.toStdString();
        item->setIncludeByUser(true);
    }
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << log().substr(0, 4000);
    EXPECT_FALSE(rec.logged(QStringLiteral("Warning"))) << log().substr(0, 4000);
    ASSERT_EQ(p->getArchCount(), 1) << log().substr(0, 4000);
    const std::optional<QStringList> members = archiveMembers(QDir(archiveFolder(p)).filePath(p->getArchiveName(0)));
    ASSERT_TRUE(members);
    EXPECT_TRUE(members->contains(QStringLiteral("Root/etc/hostname")));
    QStringList below;
    for (const QString& member : *members) {
        if (member.startsWith(QStringLiteral("Root/proc/")) || member.startsWith(QStringLiteral("Root/sys/"))) {
            below << member;
        }
    }
    EXPECT_TRUE(below.isEmpty()) << below.size() << " entries, such as " << below.mid(0, 5).join(' ').toStdString();

    // Chosen by its own path, such a folder is the user's to take.
    const CObjPointer<CBackupItem> chosen = p->addItemFromDisk(root() + QStringLiteral("/sys"));
    ASSERT_FALSE(chosen.isNull());
    EXPECT_TRUE(chosen->isIncluded());
}
