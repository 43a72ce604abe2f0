#include "Road/RoadSupport.h"
#include "testsupport/AccessListFacts.h"
#include "testsupport/ScratchMount.h"

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

using AccessListFacts::aclOf;
using AccessListFacts::modeOf;
using AccessListFacts::outputOf;
using AccessListFacts::setAcl;

QByteArray capabilitiesOf(const QString& path)
{
    QByteArray text = outputOf(QStringLiteral("getcap"), {path});
    return text.mid(text.indexOf(' ') + 1).trimmed();
}

QByteArray userAttribute(const QString& path, const char* name)
{
    char value[256];
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return size < 0 ? QByteArray() : QByteArray(value, int(size));
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A tree whose files carry what a listing of modes does not show: an access control list that shuts the
// group out, a folder's default list, a user attribute and a file capability.
class FileAttributesTest : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        writeFile(src() + "/salaries.ods", "figures");
        writeFile(src() + "/shared.txt", "for the group");
        ::chmod(QFile::encodeName(src() + "/shared.txt").constData(), 0664);
        QDir().mkpath(src() + "/inbox");
        ASSERT_TRUE(setAcl(QStringLiteral("u::rw,u:nobody:rw,g::---,o::---"), src() + "/salaries.ods"));
        ASSERT_TRUE(setAcl(QStringLiteral("u:nobody:rx"), src() + "/inbox", true));
        bool ok = false;
        ASSERT_EQ(::setxattr(QFile::encodeName(src() + "/shared.txt").constData(), "user.origin", "scanner", 7, 0), 0);
        QFile::copy(QStringLiteral("/bin/true"), src() + "/ping-tool");
        outputOf(QStringLiteral("setcap"), {QStringLiteral("cap_net_raw+ep"), src() + "/ping-tool"}, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(modeOf(src() + "/salaries.ods"), 0660u); // the group bits show the mask
    }
};

} // namespace

// A backup and a restore into a folder give back the access control lists, the user attribute and the
// file capability.
TEST_F(FileAttributesTest, ARestoreGivesBackAccessListsAttributesAndCapabilities)
{
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Attributes"));
    ASSERT_TRUE(buildNow(p));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();

    ASSERT_TRUE(restoreNow(p, 0, out()));
    EXPECT_TRUE(rec.logged(QStringLiteral("has succeeded"))) << rec.fileLines.join('\n').toStdString();
    const QString back = out() + "/src";
    EXPECT_EQ(aclOf(back + "/salaries.ods").toStdString(), aclOf(src() + "/salaries.ods").toStdString());
    EXPECT_EQ(aclOf(back + "/inbox").toStdString(), aclOf(src() + "/inbox").toStdString());
    EXPECT_EQ(userAttribute(back + "/shared.txt", "user.origin").toStdString(), "scanner");
    EXPECT_EQ(capabilitiesOf(back + "/ping-tool").toStdString(), capabilitiesOf(src() + "/ping-tool").toStdString());
    EXPECT_FALSE(capabilitiesOf(back + "/ping-tool").isEmpty());
}

// Restored where no access control list can be held, a file keeps its group shut out (the list's group
// entry, not its mask) and is named; the restore says it has warnings. A file without a list keeps its
// modes.
TEST_F(FileAttributesTest, RestoredWhereNoListCanBeHeldTheGroupStaysShutOut)
{
    ScratchMount ramfs(QStringLiteral("mode=0755"), QStringLiteral("ramfs"));
    if (!ramfs.isMounted()) {
        GTEST_SKIP() << "mounting is refused here";
    }
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Attributes"));
    ASSERT_TRUE(buildNow(p));

    ASSERT_TRUE(restoreNow(p, 0, ramfs.path()));
    const QString back = ramfs.path() + "/src";
    EXPECT_EQ(contents(back + "/salaries.ods").toStdString(), "figures");
    EXPECT_EQ(modeOf(back + "/salaries.ods"), 0600u) << rec.fileLines.join('\n').toStdString();
    EXPECT_EQ(modeOf(back + "/shared.txt"), 0664u);
    const auto named = [this] {
        for (const QString& line : rec.fileLines) {
            if (line.contains(QLatin1String("access control list")) && line.contains(QLatin1String("salaries.ods"))) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(named()) << rec.fileLines.join('\n').toStdString();
    EXPECT_TRUE(rec.logged(QStringLiteral("has completed with warnings"))) << rec.fileLines.join('\n').toStdString();
}
