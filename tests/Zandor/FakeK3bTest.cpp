// The driver's steps against a stand-in for the burning application on a private bus: the results a
// real application without a drive cannot give (a written disc, a refused project, a bus error).
#include "PrivateBus.h"
#include "Stowen/Tasks/CZandorTool.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Shared by the test's thread and the thread that serves the bus. The mutex guards the recorded
// calls and the values the driver sent; the answers are set by a test before it creates the tool,
// and from then on they are only read.
struct FakeState
{
    QMutex mutex;
    QStringList calls;
    QString volumeId;
    QStringList urls;
    QString folder;
    // What the stand-in answers.
    QString newProject = QStringLiteral("/projects/0");
    QString projectType = QStringLiteral("data");
    bool dropOneItem = false;
    bool burnResult = true;

    // Takes the mutex itself, and a QMutex is not recursive by default. A slot must therefore
    // record its call before it locks for its own data, as addUrls does; the other way round it
    // would deadlock.
    void record(const QString& call)
    {
        QMutexLocker lock(&mutex);
        calls.append(call);
    }
};

class FakeMainWindow : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.k3b.MainWindow")

public:
    FakeMainWindow(QObject* parent, FakeState* state)
        : QDBusAbstractAdaptor(parent)
        , m_state(state)
    {
    }

public Q_SLOTS:
    QString createDataProject()
    {
        m_state->record(QStringLiteral("createDataProject"));
        return m_state->newProject;
    }
    // Not recorded, so a client that only asks whether the application answers leaves no trace in
    // calls. currentProject is recorded and is not among kAllSteps, so a driver that used it would
    // fail the comparison.
    QStringList projects()
    {
        return {m_state->newProject};
    }
    QString currentProject()
    {
        m_state->record(QStringLiteral("currentProject"));
        return m_state->newProject;
    }

private:
    FakeState* m_state;
};

// Sits on the same QObject as FakeDataProject, so the one path /projects/0 answers for both
// interfaces.
class FakeProject : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.k3b.Project")

public:
    FakeProject(QObject* parent, FakeState* state)
        : QDBusAbstractAdaptor(parent)
        , m_state(state)
    {
    }

public Q_SLOTS:
    QString projectType()
    {
        m_state->record(QStringLiteral("projectType"));
        return m_state->projectType;
    }
    bool directBurn()
    {
        m_state->record(QStringLiteral("directBurn"));
        return m_state->burnResult;
    }

private:
    FakeState* m_state;
};

class FakeDataProject : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.k3b.DataProject")

public:
    FakeDataProject(QObject* parent, FakeState* state)
        : QDBusAbstractAdaptor(parent)
        , m_state(state)
    {
    }

public Q_SLOTS:
    void setVolumeID(const QString& id)
    {
        m_state->record(QStringLiteral("setVolumeID"));
        QMutexLocker lock(&m_state->mutex);
        m_state->volumeId = id;
    }
    void addUrls(const QStringList& urls, const QString& folder)
    {
        m_state->record(QStringLiteral("addUrls"));
        QMutexLocker lock(&m_state->mutex);
        m_state->urls = urls;
        m_state->folder = folder;
    }
    // Builds the listing from what addUrls received: a URL ending in /tmp/x/Plain is listed as
    // "Plain". A driver that compares the listing with what it sent finds everything there unless
    // dropOneItem is set.
    QStringList children(const QString& folder)
    {
        m_state->record(QStringLiteral("children"));
        QMutexLocker lock(&m_state->mutex);
        QStringList names;
        for (const QString& url : std::as_const(m_state->urls)) {
            names.append(QFileInfo(QUrl(url).toLocalFile()).fileName());
        }
        // With a single URL this leaves an empty list, which is the case the "a folder left out"
        // row produces.
        if (m_state->dropOneItem && !names.isEmpty()) {
            names.removeLast();
        }
        // Only the root has entries; a question about another folder gets an empty list, not an
        // error.
        return folder == QLatin1String("/") ? names : QStringList();
    }

private:
    FakeState* m_state;
};

// A private bus with the stand-in serving it from a thread of its own (the driver blocks ours).
class FakeK3b
{
public:
    FakeK3b()
    {
        if (!m_bus.isValid()) {
            return;
        }
        m_window = std::make_unique<QObject>();
        // The adaptor belongs to its parent object, which deletes it. It also follows the parent
        // in moveToThread, so its slots run in the service thread.
        new FakeMainWindow(m_window.get(), &state);
        m_project = std::make_unique<QObject>();
        new FakeProject(m_project.get(), &state);
        new FakeDataProject(m_project.get(), &state);
        m_thread.start();
        m_window->moveToThread(&m_thread);
        m_project->moveToThread(&m_thread);
        QDBusConnection& connection = m_bus.connection();
        connection.registerObject(QStringLiteral("/MainWindow"), m_window.get());
        connection.registerObject(QStringLiteral("/projects/0"), m_project.get());
        // The name is claimed last, so whoever sees it on the bus finds both objects registered
        // already. The result is false when the name could not be taken, and isValid passes that
        // on.
        m_valid = connection.registerService(QStringLiteral("org.k3b.k3b"));
    }

    ~FakeK3b()
    {
        if (m_bus.isValid()) {
            QDBusConnection& connection = m_bus.connection();
            connection.unregisterService(QStringLiteral("org.k3b.k3b"));
            connection.unregisterObject(QStringLiteral("/MainWindow"));
            connection.unregisterObject(QStringLiteral("/projects/0"));
        }
        // The objects live in the service thread and go there, when it ends. The bus goes after them.
        if (m_window) {
            // release gives up ownership, because a unique_ptr would delete the object from the
            // test's thread while it belongs to the other one. The deferred delete is carried out
            // by the service thread, at the latest as it finishes.
            m_window.release()->deleteLater();
        }
        if (m_project) {
            m_project.release()->deleteLater();
        }
        m_thread.quit();
        // The thread must have ended before m_thread is destroyed, since destroying a running
        // QThread aborts the program. When the bus was not valid the thread was never started, and
        // wait returns at once.
        m_thread.wait();
    }

    bool isValid() const
    {
        return m_valid;
    }
    QStringList calls()
    {
        QMutexLocker lock(&state.mutex);
        return state.calls;
    }

    FakeState state;

private:
    // Members are destroyed in reverse order, so the bus outlives the thread and the objects, and
    // state outlives them all.
    PrivateBus m_bus;
    QThread m_thread;
    std::unique_ptr<QObject> m_window;
    std::unique_ptr<QObject> m_project;
    bool m_valid = false;
};

// The full run in the order the driver must take it. A run that stops early is compared with the
// first entries of this list.
const QStringList kAllSteps = {QStringLiteral("createDataProject"),
                               QStringLiteral("projectType"),
                               QStringLiteral("setVolumeID"),
                               QStringLiteral("addUrls"),
                               QStringLiteral("children"),
                               QStringLiteral("directBurn")};

}

TEST(ZandorSteps, AWrittenDiscAnswersYesWithTheNameAndFoldersAsGiven)
{
    QTemporaryDir dir;
    // Holds a single quote, double quotes, a backslash, a non-ASCII letter and a line break, the
    // characters most likely to be changed by quoting or encoding on the way to the bus.
    const QString odd = dir.filePath(QStringLiteral("It's \"odd\" \\ na\u00efve\nname"));
    const QString plain = dir.filePath(QStringLiteral("Plain"));
    ASSERT_TRUE(QDir().mkpath(odd));
    ASSERT_TRUE(QDir().mkpath(plain));

    FakeK3b fake;
    ASSERT_TRUE(fake.isValid());
    CZandorTool tool;
    // FakeK3b has already pointed the session bus variable at the private bus, so the tool must be
    // created after it. A status other than 0 before anything was run is taken to mean that there
    // is no k3b on this machine.
    if (tool.getStatus() != 0) {
        GTEST_SKIP() << "k3b is not installed";
    }
    // The escapes are the UTF-8 bytes of two accented letters; the volume name is expected to
    // reach the bus decoded, as the same letters in UTF-16.
    tool.setBackupDiskName("Backup Disc 2 \"\xc3\xa9t\xc3\xa9\" \\");
    ASSERT_TRUE(tool.addBackupFile(QFile::encodeName(odd).constData()));
    ASSERT_TRUE(tool.addBackupFile(QFile::encodeName(plain).constData()));
    EXPECT_FALSE(tool.addBackupFile(nullptr));

    EXPECT_TRUE(tool.execute());
    EXPECT_EQ(tool.getStatus(), 0);
    // It was running: nothing is closed.
    EXPECT_EQ(fake.calls(), kAllSteps);
    // Held to the end of the test, so fake.calls(), which locks the same mutex, can't be used
    // below. It is declared after fake and so is released before the service shuts down.
    QMutexLocker lock(&fake.state.mutex);
    EXPECT_EQ(fake.state.volumeId, QStringLiteral("Backup Disc 2 \"\u00e9t\u00e9\" \\"));
    EXPECT_EQ(fake.state.folder, QStringLiteral("/"));
    ASSERT_EQ(fake.state.urls.size(), 2);
    EXPECT_EQ(QUrl(fake.state.urls[0]).toLocalFile(), odd);
    EXPECT_EQ(QUrl(fake.state.urls[1]).toLocalFile(), plain);
}

TEST(ZandorSteps, TheFirstFailingStepEndsTheRun)
{
    const struct
    {
        const char* name;
        std::function<void(FakeState&)> setUp;
        int status;
        // How many entries of kAllSteps must have been recorded. The failing step counts too when
        // it reached the fake: a refused burn gives 6, while a wrong project type gives 2, with
        // nothing sent after it.
        int stepsRun;
    } rows[] = {
        {"no new project",
         [](FakeState& s) {
             s.newProject = QString();
         },
         2,
         1},
        {"not a data project",
         [](FakeState& s) {
             s.projectType = QStringLiteral("audio");
         },
         2,
         2},
        {"a folder left out",
         [](FakeState& s) {
             s.dropOneItem = true;
         },
         2,
         5},
        {"write refused",
         [](FakeState& s) {
             s.burnResult = false;
         },
         2,
         6},
        // The project it names does not exist: the next step gets an error from the bus.
        {"bus error",
         [](FakeState& s) {
             // Only createDataProject is recorded. The call for the project type goes to a path
             // where no object is registered, so it never reaches a slot, and the status is -1
             // instead of 2.
             s.newProject = QStringLiteral("/projects/9");
         },
         -1,
         1},
    };
    QTemporaryDir dir;
    for (const auto& row : rows) {
        // A new bus and service for each row, so the calls start empty and the answers are back at
        // their defaults before setUp changes one.
        FakeK3b fake;
        ASSERT_TRUE(fake.isValid()) << row.name;
        row.setUp(fake.state);
        CZandorTool tool;
        if (tool.getStatus() != 0) {
            GTEST_SKIP() << "k3b is not installed";
        }
        tool.setBackupDiskName("Backup Disc 2");
        ASSERT_TRUE(tool.addBackupFile(QFile::encodeName(dir.path()).constData()));
        EXPECT_FALSE(tool.execute()) << row.name;
        EXPECT_EQ(tool.getStatus(), row.status) << row.name;
        EXPECT_EQ(fake.calls(), kAllSteps.mid(0, row.stepsRun)) << row.name;
    }
}

#include "FakeK3bTest.moc"
