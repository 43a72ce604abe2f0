#pragma once

#include <QString>

#include <array>
#include <optional>

class IBLocation;

// The questions the backup engine asks the user while it works: the encryption password, an archive
// that is not where it was recorded, the next volume of a split archive, a name for a new project, a
// destination folder, waiting for a destination volume, and confirming a restore over existing files.
// The interface installs its dialogs behind this class; tests install a scripted fake. Every call runs
// modally and returns when the user has answered. The questions that have a default answer decline
// when no dialog stands behind them.
class IBackupPrompter
{
public:
    using Digest = std::array<unsigned char, 16>;

    struct PasswordRequest
    {
        QString title; // the project's name
        QString uuid; // the project's identifier (account of its keychain item)
        bool full = false; // the full dialog (password and verification) or the short one
        std::optional<Digest> testPasswordMD5; // the digest the entered password is checked against
        bool canChangePassword = false; // a mismatch may replace the password (a build)
        bool incrementalBackup = false;
        bool passwordInKeychain = false; // state of the "remember" check box when shown
        // Set when a restore asks for the password of this one archive, which the project's password
        // does not open: nothing is checked against the digest and nothing is kept. note says why.
        QString archiveName;
        QString note;
    };

    struct PasswordAnswer
    {
        bool accepted = false;
        QString password;
        bool passwordInKeychain = false; // the check box after the run
    };

    struct OpenRequest
    {
        QString fileName; // the file looked for
        QString notFoundMessage;
        QString prompt;
        QString okButton;
        QString startFolder;
    };

    struct OpenAnswer
    {
        std::optional<QString> chosen; // the chosen folder or file; nothing when not confirmed
        bool skipped = false; // the panel's skip button ended it
    };

    virtual ~IBackupPrompter();

    // The password dialog.
    virtual PasswordAnswer askPassword(const PasswordRequest& request) = 0;
    // The restore open panel asking for a missing archive (it has a skip button).
    virtual OpenAnswer askForArchive(const OpenRequest& request) = 0;
    // The open panel asking for the next volume of a split archive.
    virtual OpenAnswer askForVolume(const OpenRequest& request) = 0;

    struct ConfirmRequest
    {
        QString message;
        QString information;
        QString defaultButton; // confirms
        QString otherButton; // declines
    };

    // A critical alert with two buttons; true when the default button was chosen.
    virtual bool confirm(const ConfirmRequest& request);
    // The input sheet: a text, or nothing when cancelled.
    virtual std::optional<QString> askText(const QString& comment, const QString& defaultText);
    // An open panel for one folder (folders only); nothing when cancelled.
    virtual std::optional<QString> askFolder(const OpenRequest& request);
    // Waits for the volume of a location that is not there, counting down 30 seconds: 1 when the user
    // confirmed or the volume appeared, 0 when cancelled, -1 when the time ran out.
    virtual int waitForLocation(IBLocation* location);

    // The installed prompter, or nullptr when none (then no question can be asked).
    static IBackupPrompter* shared();
    static IBackupPrompter* setShared(IBackupPrompter* prompter);
};
