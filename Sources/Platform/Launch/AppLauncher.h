#pragma once

#include <QString>
#include <QStringList>

// Starts programs that live on their own: detached from the starter (in a session of their own, not
// its child, so it never waits for them or reaps them), standard input from /dev/null, default signal
// handling and no descriptor of the starter but standard output and error (those only when they are
// no pipe, whose reader may end with the starter).
class AppLauncher
{
public:
    // true once the program was executed; false (with the reason) when it could not be.
    static bool startDetached(const QString& program, const QStringList& arguments, QString* error = nullptr);

    // The program of an application bundle: "Contents/MacOS/<CFBundleExecutable>", else the bundle's
    // name without ".app".
    static QString bundleExecutable(const QString& bundlePath);
    static bool launchBundle(const QString& bundlePath, const QStringList& arguments, QString* error = nullptr);

    // The user's "applications" folder ($XDG_DATA_HOME/applications, ~/.local/share/applications).
    static QString userApplicationsFolder();
    // The desktop entry "<identifier>.desktop" in the user's and then the system's "applications"
    // folders ($XDG_DATA_HOME, $XDG_DATA_DIRS); null when there is none.
    static QString desktopEntryForIdentifier(const QString& identifier);
    // Runs the entry's program with these arguments in place of the entry's own.
    static bool launchIdentifier(const QString& identifier, const QStringList& arguments, QString* error = nullptr);
    // Writes (atomically) the entry "<identifier>.desktop" in the user's applications folder that runs
    // program; the folder is made when missing.
    static bool writeDesktopEntry(const QString& identifier,
                                  const QString& name,
                                  const QString& program,
                                  QString* error = nullptr);
};
