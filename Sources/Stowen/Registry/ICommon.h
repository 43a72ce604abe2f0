#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// Process-wide helpers that every part of the program shares: the current function kit, size texts, the
// loggable form of a tool's command line and the small preference store through which the interface
// keeps its own keys in "VX2Prefs.plist". The store keeps nothing in memory: each call goes to the file.
class ICommon
{
public:
    ICommon() = delete;

    // 0 until start-up sets it; then 1 Backup, 2 Clone, 3 Synchronize.
    static int currentFunctionKit();
    static void setCurrentFunctionKit(int kit);

    // "%i KB" (rounded up) below 1 MiB, else "%.1f MB".
    static QString sizeDescriptionWithFileSize(quint64 size);
    // "B", "KB", "MB" or "GB" in units of 1024.
    static QString spaceToString(double size);

    // The system version test of the earlier platform; never true here.
    static bool isTigetCurrent();

    // The elements, each after two blanks. Secrets never show: the argument after "-k", "-pass" or
    // "-kfile", and the last argument of an openssl call, become "*********". Null for an empty list.
    static QString commandLineFromArgsArray(const QStringList& args);

    // The stored value, or an invalid QVariant. An existing but unreadable file answers nothing; without
    // the file the fallback domain is asked.
    static QVariant loadMainPrefValueForKey(const QString& key);
    // True when a number was stored into value; value stays as the caller set it otherwise.
    static bool loadMainPrefValueForKey(const QString& key, bool* value);
    static bool loadMainPrefValueForKey(const QString& key, int* value);

    // Rereads the file, sets the key and writes the whole file back atomically. An unreadable file is
    // moved aside first (and logged); it is never overwritten. False for an invalid value.
    static bool saveMainPrefValue(const QVariant& value, const QString& key);
    static bool saveMainPrefBoolValue(bool value, const QString& key);
    static bool saveMainPrefIntValue(int value, const QString& key);
};
