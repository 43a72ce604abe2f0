/*
 * Gives a test a D-Bus session bus of its own, so that it neither sees nor disturbs the user's.
 * PrivateBus starts a dbus-daemon, reads its address, puts that into the environment for the
 * programs started later and opens a connection of its own, through which the questions to K3b go.
 * Its destructor ends the processes connected to the bus, then the daemon. K3bBusTest creates one
 * bus for a test and drops it in TearDown.
 */
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

// A private session bus for one test, with everything that connected to it killed at the end.
class PrivateBus
{
public:
    // A prefix is a command to run the daemon under: its first word becomes the program and the
    // rest go before "dbus-daemon". With a prefix only the address is read; the environment stays
    // as it is and no connection is opened, so connection() and the K3b queries need an empty
    // prefix.
    explicit PrivateBus(const QStringList& prefix = {})
    {
        QStringList arguments = prefix;
        // Without --nofork the daemon could leave the process that QProcess knows, and the kill in
        // the destructor would miss it.
        arguments << QStringLiteral("dbus-daemon") << QStringLiteral("--session") << QStringLiteral("--nofork")
                  << QStringLiteral("--print-address=1");
        const QString program = arguments.takeFirst();
        m_daemon.start(program, arguments);
        if (!m_daemon.waitForStarted(5000)) {
            return;
        }
        QDeadlineTimer deadline(5000);
        // Waits for a whole line, since a read may bring only part of the address. After 5 seconds
        // without one the address stays empty and isValid is false.
        while (!m_daemon.canReadLine() && !deadline.hasExpired()) {
            m_daemon.waitForReadyRead(100);
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (prefix.isEmpty() && !m_address.isEmpty()) {
            m_previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
            // The object's own address makes the connection name unique among the buses alive in
            // this process.
            m_connection = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(m_address, QStringLiteral("test-bus-%1").arg(quintptr(this))));
        }
    }

    ~PrivateBus()
    {
        if (m_connection) {
            // Whatever a test started on this bus (the burning application and its helpers) goes with it.
            QDBusConnectionInterface* bus = m_connection->interface();
            const QStringList names = bus->registeredServiceNames().value();
            const uint self = uint(getpid());
            for (const QString& name : names) {
                // Names starting with a colon belong to single connections, and each client has
                // one. Well-known names are passed over because their owners are found through
                // these.
                if (!name.startsWith(QLatin1Char(':'))) {
                    continue;
                }
                const uint pid = bus->servicePid(name).value();
                // A failed query gives 0, and kill with 0 would signal the test's own process
                // group. The test is connected to this bus as well and must spare itself.
                if (pid > 1 && pid != self) {
                    ::kill(pid_t(pid), SIGKILL);
                }
            }
            // The name is read before the connection object goes, as disconnectFromBus needs it.
            const QString name = m_connection->name();
            m_connection.reset();
            QDBusConnection::disconnectFromBus(name);
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_previous);
        }
        // The daemon goes last, because the queries above need it running.
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    bool isValid() const
    {
        return !m_address.isEmpty();
    }
    QString address() const
    {
        return m_address;
    }
    QDBusConnection& connection()
    {
        return *m_connection;
    }

    bool hasK3b()
    {
        return m_connection->interface()->isServiceRegistered(QStringLiteral("org.k3b.k3b")).value();
    }
    bool waitForK3b(int msecs = 30000)
    {
        QDeadlineTimer deadline(msecs);
        while (!deadline.hasExpired()) {
            // The name can be on the bus before the window object answers, so a valid reply to
            // projects is required too.
            if (hasK3b()) {
                QDBusInterface window(QStringLiteral("org.k3b.k3b"),
                                      QStringLiteral("/MainWindow"),
                                      QStringLiteral("org.k3b.MainWindow"),
                                      *m_connection);
                if (QDBusReply<QStringList>(window.call(QStringLiteral("projects"))).isValid()) {
                    return true;
                }
            }
            QThread::msleep(100);
        }
        return false;
    }
    QStringList projects()
    {
        QDBusInterface window(QStringLiteral("org.k3b.k3b"),
                              QStringLiteral("/MainWindow"),
                              QStringLiteral("org.k3b.MainWindow"),
                              *m_connection);
        return QDBusReply<QStringList>(window.call(QStringLiteral("projects"))).value();
    }
    QStringList children(const QString& project, const QString& folder)
    {
        QDBusInterface data(
            QStringLiteral("org.k3b.k3b"), project, QStringLiteral("org.k3b.DataProject"), *m_connection);
        // A failed call gives an empty list, just like an empty folder.
        return QDBusReply<QStringList>(data.call(QStringLiteral("children"), folder)).value();
    }

private:
    QProcess m_daemon;
    QString m_address;
    QByteArray m_previous;
    std::unique_ptr<QDBusConnection> m_connection;
};

inline bool haveK3b()
{
    return !QStandardPaths::findExecutable(QStringLiteral("k3b")).isEmpty();
}

// A test that drives the real K3b on a private bus of its own (skipped where K3b is not installed).
class K3bBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip ends this function only, and m_bus stays null; resetting it in TearDown then
        // does nothing.
        if (!haveK3b()) {
            GTEST_SKIP() << "k3b is not installed";
        }
        // Inherited by the K3b a test starts, which then needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ASSERT_TRUE(m_dir.isValid());
        m_bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(m_bus->isValid());
    }
    void TearDown() override
    {
        m_bus.reset();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PrivateBus> m_bus;
};
