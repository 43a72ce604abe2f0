#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sys/types.h>

// Calls on the user's session bus, each made by a short gdbus child. When the process runs as root on
// behalf of a user (relaunched with administrator rights), the children run with that user's ids and
// reach that user's bus: a root process cannot authenticate to another user's session bus itself.
// Arguments reach gdbus as typed literals, so no text of a caller can change what a call does.
class SessionBus
{
public:
    struct Reply
    {
        enum class Kind
        {
            Answer, // the method answered; values holds its results
            BusError, // no bus, no such service or method, an error reply, a time-out
        };
        Kind kind = Kind::BusError;
        QVariantList values;
        QString error;

        bool isAnswer() const
        {
            return kind == Kind::Answer;
        }
    };

    // The bus of the user this process works for.
    SessionBus();

    // Runs the calls as another user (tests; root only).
    void setUser(uid_t uid, gid_t gid);
    void setAddress(const QString& address);
    QString address() const
    {
        return m_address;
    }
    bool switchesUser() const
    {
        return m_switchUser;
    }

    // method is "interface.member"; arguments are literals from GVariantText.
    Reply call(const QString& service,
               const QString& objectPath,
               const QString& method,
               const QStringList& arguments = {},
               int timeoutSecs = 25) const;
    bool nameHasOwner(const QString& name, QString* error = nullptr) const;

    // Starts a program that outlives us, as the same user as the calls, with the bus in its
    // environment (and extra variables set). Its output goes nowhere.
    bool startDetached(const QString& program,
                       const QStringList& arguments,
                       const QProcessEnvironment& extra = {},
                       QString* error = nullptr) const;

    // The user this process works for when it runs as root on someone's behalf.
    static bool invokingUser(uid_t* uid, gid_t* gid);

private:
    QProcessEnvironment environment() const;
    // The program and arguments that run program as the user.
    void wrap(QString* program, QStringList* arguments) const;

    QString m_address;
    bool m_switchUser = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
