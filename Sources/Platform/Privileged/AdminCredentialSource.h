#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the administrator's name and password that the user chose to keep come from (the
// authoriser reads them from the keychain). The privileged runner asks for them before a run;
// with them it gets the rights silently through sudo, without them it lets the system ask.
class AdminCredentialSource
{
public:
    struct Credentials
    {
        QString name;
        QByteArray password;
    };

    virtual ~AdminCredentialSource() = default;

    // The kept credentials, or nothing when the user keeps none or they cannot be read (the source
    // tells the user itself).
    virtual std::optional<Credentials> storedCredentials() = 0;
    // The kept credentials did not give the rights: the source may stop offering them.
    virtual void storedCredentialsRefused()
    {
    }
};
