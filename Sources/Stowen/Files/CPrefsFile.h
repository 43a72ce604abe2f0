#pragma once

#include "Platform/PropertyList/PListDict.h"

#include <QString>
#include <QVariant>

#include <optional>

// The preference file "VX2Prefs.plist" that the registry and the interface share, and the fallback
// preference domain read when the file does not exist. Every rewrite rereads the file, so each writer
// keeps the other's keys and any key it does not know.
class CPrefsFile
{
public:
    enum class State
    {
        Missing,
        Readable,
        Unreadable, // exists but does not read as a dictionary
    };

    static QString path();
    static State read(PListDict* dict);

    // Reads the file before a rewrite. A file that exists but cannot be read is moved aside and reported
    // first, so the rewrite never destroys it: the answer is then Missing. When it cannot be moved the
    // answer stays Unreadable and the caller must not write.
    static State readForUpdate(PListDict* dict);
    // Writes the whole dictionary atomically; on failure the old file stays whole.
    static bool write(const PListDict& dict, QString* error = nullptr);

    // The fallback domain: its name is the bundle key "Pref identifier"; empty when the bundle names none.
    static QString domainName();
    // The domain's dictionary, or nothing when there is no domain or it cannot be read.
    static std::optional<PListDict> readDomain();

    static bool isNumber(const QVariant& value);
    static bool isString(const QVariant& value);
};
