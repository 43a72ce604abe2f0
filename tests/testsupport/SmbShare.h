#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class QProcess;

// A real network share for tests. A private smbd, listening on localhost only, serves a guest share of
// a folder the fixture made; a GVfs session of its own (dbus-daemon, gvfsd and the gvfsd-fuse that
// gvfsd starts at "$XDG_RUNTIME_DIR/gvfs") runs in a private runtime folder. While the fixture is
// started, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR of the test process point at that session, so
// that the code under test (and every gio it runs) reaches it and nothing else; the destructor puts
// them back. Every process the fixture started, and every one they started in turn, carries a marker
// in its environment and is stopped by its process id; the machine's own runtime folder and bus are
// never touched.
//
// The server listens on a free port of its own, so that share tests of several build trees on one
// machine never meet: the share's address is "smb://localhost:<port>/share".
class SmbShare
{
public:
    SmbShare();
    ~SmbShare();
    SmbShare(const SmbShare&) = delete;
    SmbShare& operator=(const SmbShare&) = delete;

    // Empty when everything the fixture needs is here; otherwise what is missing (the test skips).
    static QString missingComponents();

    // Starts the server and the GVfs session. False with the reason (and the programs' output).
    bool start(QString* error);

    // Called before start(): the server also serves "private", a share of a folder of its own that only
    // the test's user may mount, with password() (its account lives in the fixture's own password
    // database); and the session gets a Secret Service of its own (gnome-keyring-daemon, its keyring
    // unlocked, in a home folder of the fixture), as a desktop has.
    void addPrivateShare();
    void useKeyring();
    static QString missingPrivateShareComponents(); // as missingComponents(), for these two
    QString privateUrl() const; // "smb://localhost:<port>/private"
    QString privateMountedPath() const;
    static QString password();
    // Keeps the private share's password in the session's keyring, where GVfs looks for it.
    bool storePasswordInKeyring(QString* error);

    // Stops the server and every one of its processes, as a server that goes away; startServer brings
    // it back on the same port.
    void stopServer();
    bool startServer(QString* error = nullptr);
    bool isServerRunning() const;

    // Mounts the share as a person does without a password ("gio mount -a", nothing on standard
    // input), or unmounts it ("gio mount -u"). output receives what gio printed on both streams.
    bool mount(QString* output = nullptr);
    bool unmount(QString* output = nullptr);
    // Starts "gio mount -a" and returns at once; waitForMount() gives its verdict.
    void startMount();
    bool waitForMount(int limitMsecs = 30000, QString* output = nullptr);
    // Whether the share's folder is listed below the GVfs folder.
    bool isMounted() const;

    QString url() const; // "smb://localhost:<port>/share"
    QString shareName() const;
    int port() const
    {
        return m_port;
    }
    QString servedFolder() const; // the folder on disk that the server shares
    QString runtimeFolder() const; // the private XDG_RUNTIME_DIR
    QString gvfsFolder() const; // "<runtime>/gvfs", where gvfsd-fuse is mounted
    QString mountedPath() const; // the share's folder below gvfsFolder()
    QString busAddress() const;
    // What the server and the session wrote, for failure messages.
    QString log() const;

private:
    QByteArray tag(const char* role) const;
    bool runGio(const QStringList& arguments, int limitMsecs, QString* output);
    bool startSession(QString* error);
    QProcessEnvironment sessionEnvironment() const;
    // Runs a short helper in the session with input on its standard input; false with its output.
    bool runInSession(const QString& program, const QStringList& arguments, const QByteArray& input, QString* error);
    void stopSession();
    bool isGvfsMounted() const;
    void setEnvironment();
    void restoreEnvironment();

    QTemporaryDir m_dir;
    int m_port = 0;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_gvfsd;
    std::unique_ptr<QProcess> m_pendingMount;
    bool m_privateShare = false;
    bool m_keyring = false;
    bool m_environmentSet = false;
    std::optional<QByteArray> m_oldRuntime;
    std::optional<QByteArray> m_oldBus;
};

// Skips the test when a component is missing, and fails it when the share cannot be started.
#define VX_START_SMB_SHARE(share)                                                                                      \
    do {                                                                                                               \
        if (const QString missing = SmbShare::missingComponents(); !missing.isEmpty()) {                               \
            GTEST_SKIP() << missing.toStdString();                                                                     \
        }                                                                                                              \
        QString whyNot;                                                                                                \
        ASSERT_TRUE((share).start(&whyNot)) << whyNot.toStdString();                                                   \
    } while (false)
