#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// A per-user lock file that a program holds while it runs, so that the other programs of the system
// can tell that it runs and which process it is. The file lives in the folder "Locks" of the
// application-support folder and holds the pid of its holder. The lock is the kernel's (flock on the
// open file): it ends with the process, so a file left behind by a crash is never taken for a holder.
//
// Whoever asks about a holder checks more than the file: the pid named in it must be a live process,
// and callers compare its executable (/proc/<pid>/exe) and user with what they expect, never a name.
class LockFile
{
public:
    // The two locks of the system.
    static QString applicationLockName(); // "Varnex 2"
    static QString agentLockName(); // "VarnexAgent"

    explicit LockFile(const QString& name);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock and writes this process's pid into the file. false when another process holds it
    // or the file cannot be made. The folder "Locks" is made when missing; the application-support
    // folder itself only when createSupportFolder says so (the agent never makes it).
    [[nodiscard]] bool tryLock(bool createSupportFolder, QString* error = nullptr);
    bool isLocked() const;
    void unlock();

    QString name() const
    {
        return m_name;
    }
    QString path() const
    {
        return filePath(m_name);
    }

    static QString folder();
    static QString filePath(const QString& name);

    // The live holder of a lock: the process whose pid the file holds while the lock is held.
    struct Holder
    {
        pid_t pid = 0;
        uid_t uid = 0; // real user id of the process
        // The holder's executable; empty when it cannot be read (another user's process). A program
        // replaced on disk while it runs shows its old path (the kernel's " (deleted)" is dropped).
        QString executable;
    };
    // Nothing when the lock is free, the file is missing, or the pid it names is no live process.
    static std::optional<Holder> holder(const QString& name);

    // The bundle whose program an executable is ("<bundle>/Contents/MacOS/<program>"); empty otherwise.
    static QString bundleOfExecutable(const QString& executable);
    // The bundle identifier of the holder's executable; empty when it cannot be told.
    static QString holderBundleIdentifier(const Holder& holder);

private:
    QString m_name;
    int m_fd = -1;
};
