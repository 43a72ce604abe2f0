#include "Road/RoadSupport.h"

#include "Stowen/Model/CBackupItem.h"

#include <vector>

namespace {

// What stands at the changing name before one build: a folder with files inside (one a level deeper),
// a file, or a file whose time lies before the first build (moved into place from elsewhere).
enum class Shape
{
    Folder,
    File,
    OldFile,
};

struct KindRow
{
    const char* name;
    // The changing name is the project's top-level item itself; otherwise it lies in the folder Work.
    bool topLevel;
    std::vector<Shape> builds;
};

void PrintTo(const KindRow& row, std::ostream* out)
{
    *out << row.name;
}

class ChangeOfKind : public RoadTest, public ::testing::WithParamInterface<KindRow>
{
protected:
    QString changing() const
    {
        return GetParam().topLevel ? src() + QStringLiteral("/sub") : src() + QStringLiteral("/Work/sub");
    }
    // Puts the shape of build k in place of whatever stands at the changing name.
    void shape(Shape s, int k)
    {
        const QString path = changing();
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
            ASSERT_TRUE(QDir(path).removeRecursively());
        } else if (QFileInfo::exists(path)) {
            ASSERT_TRUE(QFile::remove(path));
        }
        const bool fresh = k > 0;
        switch (s) {
        case Shape::Folder:
            writeFile(path + QStringLiteral("/s.txt"), "inside " + QByteArray::number(k) + '\n', !fresh);
            writeFile(path + QStringLiteral("/inner/t.txt"), "deeper " + QByteArray::number(k) + '\n', !fresh);
            if (!fresh) {
                setOldTime(path + QStringLiteral("/inner"));
                setOldTime(path);
            }
            break;
        case Shape::File:
            writeFile(path, "a file at build " + QByteArray::number(k) + '\n', !fresh);
            break;
        case Shape::OldFile:
            writeFile(path, "an old file moved in at build " + QByteArray::number(k) + '\n', true);
            setOldTime(path, 10 * 86400);
            break;
        }
    }
    QString target(const QString& name) const
    {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        return folder;
    }
    QString log() const
    {
        return rec.fileLines.join('\n');
    }
    // The verdict of the last restore: its last line that says how the restoration went.
    QString verdict() const
    {
        for (auto it = rec.fileLines.crbegin(); it != rec.fileLines.crend(); ++it) {
            if (it->contains(QLatin1String("Restoration from archive"))) {
                return *it;
            }
        }
        return {};
    }
};

std::vector<KindRow> kindRows()
{
    return {
        {"folder_to_file", false, {Shape::Folder, Shape::File}},
        {"file_to_folder_to_file", false, {Shape::File, Shape::Folder, Shape::File}},
        {"folder_to_file_to_folder", false, {Shape::Folder, Shape::File, Shape::Folder}},
        {"folder_to_old_file", false, {Shape::Folder, Shape::OldFile}},
        {"top_level_folder_to_file", true, {Shape::Folder, Shape::File}},
        {"top_level_file_to_folder_to_file", true, {Shape::File, Shape::Folder, Shape::File}},
    };
}

} // namespace

// An incremental project whose name sub changes kind between builds: each archive of the chain,
// restored into an empty folder, gives exactly the source at its build (names, kinds and contents), in
// the tree held in memory and in the tree read back from the project files; the newest restored to
// the original places over the unchanged disk changes no file and succeeds.
TEST_P(ChangeOfKind, EachArchiveRestoresItsBuildsState)
{
    const KindRow& row = GetParam();
    if (!row.topLevel) {
        writeFile(src() + QStringLiteral("/Work/a.txt"), "alpha\n");
    }
    ASSERT_NO_FATAL_FAILURE(shape(row.builds.front(), 0));
    if (!row.topLevel) {
        setOldTime(src() + QStringLiteral("/Work"));
    }
    CObjPointer<CBackup> p = makeProject(QStringLiteral("Kinds"), row.topLevel ? changing() : src() + "/Work");
    p->m_nMethod = CBMethodIncremental;
    p->m_bUseHistory = true;

    std::vector<Snapshot> states;
    for (size_t k = 0; k < row.builds.size(); ++k) {
        if (k > 0) {
            ASSERT_NO_FATAL_FAILURE(shape(row.builds[k], int(k)));
        }
        ASSERT_TRUE(buildNow(p));
        ASSERT_EQ(p->getArchCount(), int(k + 1)) << log().toStdString();
        states.push_back(snapshot(src()));
    }
    const int newest = p->getArchCount() - 1;

    for (const bool reloaded : {false, true}) {
        SCOPED_TRACE(reloaded ? "tree read back from the project files" : "tree in memory");
        if (reloaded) {
            ASSERT_TRUE(p->reload());
        }
        for (int k = newest; k >= 0; --k) {
            SCOPED_TRACE("archive " + std::to_string(k));
            rec.fileLines.clear();
            const QString into = target(QStringLiteral("out-%1-%2").arg(reloaded).arg(k));
            ASSERT_TRUE(restoreNow(p, k, into));
            EXPECT_EQ(described(snapshot(into)), described(states[size_t(k)])) << log().toStdString();
            EXPECT_TRUE(verdict().contains(QLatin1String("has succeeded"))) << log().toStdString();
            EXPECT_FALSE(rec.logged(QStringLiteral("Cannot open"))) << log().toStdString();
        }

        // Asking every archive for every item, whatever the history says, changes nothing here: no file
        // was deleted, and the older forms still stay in their archives.
        p->m_bUseHistory = false;
        rec.fileLines.clear();
        const QString every = target(QStringLiteral("every-%1").arg(reloaded));
        ASSERT_TRUE(restoreNow(p, newest, every));
        p->m_bUseHistory = true;
        EXPECT_EQ(described(snapshot(every)), described(states.back())) << log().toStdString();
        EXPECT_TRUE(verdict().contains(QLatin1String("has succeeded"))) << log().toStdString();

        rec.fileLines.clear();
        ASSERT_TRUE(restoreNow(p, newest, QString()));
        EXPECT_EQ(described(snapshot(src())), described(states.back())) << log().toStdString();
        EXPECT_TRUE(verdict().contains(QLatin1String("has succeeded"))) << log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Road,
                         ChangeOfKind,
                         ::testing::ValuesIn(kindRows()),
                         [](const ::testing::TestParamInfo<KindRow>& info) {
                             return std::string(info.param.name);
                         });
