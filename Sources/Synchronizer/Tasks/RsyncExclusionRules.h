#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// Exclusion patterns judged as rsync judges them, so that the application can tell which names of a tree
// an rsync run will leave out. A pattern ending in "/" matches folders only; one beginning with "/" is
// anchored at the top of the transfer; one without "/" and "**" matches the last part of a name; one
// with an inner "/" matches as many trailing parts as it has. "*" and "?" stop at "/", "**" does not,
// "[...]" is a class of characters and "\" takes the next character as it is; "dir/***" matches dir
// itself too. A pattern without "*", "?" or "[" is compared as it is, backslashes included.
class RsyncExclusionRules
{
public:
    RsyncExclusionRules() = default;
    explicit RsyncExclusionRules(const QStringList& patterns);

    bool isEmpty() const
    {
        return m_rules.isEmpty();
    }
    // Whether a name below the top of the transfer ("a/b", no "/" in front) is excluded by one of the
    // patterns; folder says whether the entry of that name is a folder.
    bool excludes(const QByteArray& name, bool folder) const;

    // One pattern against one text, with rsync's wildcards; the whole text must match.
    static bool wildMatch(const char* pattern, const char* text);

private:
    struct Rule
    {
        QByteArray pattern; // without the trailing "/" of a folders-only pattern
        int slashes = 0; // "/" in the pattern, the leading one included
        bool anchored = false;
        bool foldersOnly = false;
        bool wild = false; // "*", "?" or "["
        bool wildTwo = false; // "**"
        bool wildTwoFirst = false; // begins with "**"
        bool wildThreeLast = false; // ends with "***"
    };
    static bool matches(const Rule& rule, const QByteArray& name, bool folder);

    QList<Rule> m_rules;
};
