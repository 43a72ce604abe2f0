#pragma once

#include "Stowen/Tasks/CBListingLine.h"

#include <QString>
#include <QStringList>

#include <optional>

// What one whole output line of a pipeline stage means. Lines are judged as the lines of the stage
// that wrote them: the archiver's listing and diagnostics, the encryption tool's messages, the
// splitter's and the volume reader tool's. A file name never decides what a line is: a listing line
// is a member whatever its path says, and diagnostics are known by the tool's own prefix first.
class CBToolLine
{
public:
    enum Kind
    {
        Member, // a listing line of the archiver (`listing` is set)
        Unreadable, // an archiver line that is neither a listing line nor a known diagnostic
        FatalGzip, // the archive is not gzip data, or the pipe to the next stage broke
        Fatal, // the tool gave up ("exiting now", "bad decrypt", a volume that cannot be opened, ...)
        NotFound, // a listed name is not in the archive: a warning, `logText` without the tool's name
        DelayedExit, // the archiver's closing note about earlier errors: logged, flags unchanged
        Warning, // another diagnostic: logged as a warning
        Notice, // a note that means nothing for the job (openssl's key-derivation notes, tar's name stripping)
        VolumeRequest, // the volume reader tool asks for the next volume
    };

    Kind kind = Unreadable;
    QString logText;
    std::optional<CBListingLine> listing;
    // For the archiver's warning that it skipped a name it could not open or stat: that name, as the
    // list gave it.
    QByteArray skippedName;

    static CBToolLine classify(int toolCode, bool stdError, const QString& line);

    // The lines of a piece of output that the process runner delivered (whole lines of one stage and
    // stream, or the unfinished rest of a stream that ended): blanks and line ends in front of a line
    // are dropped, so no empty line comes out.
    static QStringList wholeLines(const QString& text);
};
