/*
 * Decides whether a name below the top of a source tree is left out by a list of exclusion
 * patterns. The constructor parses each pattern once into a Rule whose flags record its shape.
 * excludes tries the rules through matches, which picks the part of the name to compare and the
 * places where a match may begin; patterns with wildcards then go through matchAt to the recursive
 * matchHere, the others to a byte comparison. A name is judged by itself alone: the pattern
 * "build" does not exclude "build/a.o", so a caller has to walk from the top and stay out of
 * excluded folders.
 */
#include "Synchronizer/Tasks/RsyncExclusionRules.h"

#include "Stowen/Model/PathNames.h"

#include <cctype>
#include <cstring>

namespace {

// Results of one match attempt. The two aborts tell a caller trying further starting places that no
// later place can match (AbortAll), or none before the next "/" for a single "*" (AbortToStarStar).
enum MatchResult
{
    NoMatch = 0,
    Match = 1,
    AbortAll = -1,
    AbortToStarStar = -2,
};

// The name is a slice of the pattern without a NUL at its end, so the lengths are compared first:
// "alp" must not pass for "alpha". known tells an unknown class from a character outside a known
// one; for the former the caller gives up the match. c is unsigned because the ctype functions are
// undefined for negative values other than EOF.
bool inNamedClass(const char* name, size_t length, unsigned char c, bool* known)
{
    struct Named
    {
        const char* name;
        int (*test)(int);
    };
    static const Named classes[] = {{"alnum", isalnum},
                                    {"alpha", isalpha},
                                    {"blank", isblank},
                                    {"cntrl", iscntrl},
                                    {"digit", isdigit},
                                    {"graph", isgraph},
                                    {"lower", islower},
                                    {"print", isprint},
                                    {"punct", ispunct},
                                    {"space", isspace},
                                    {"upper", isupper},
                                    {"xdigit", isxdigit}};
    for (const Named& named : classes) {
        if (std::strlen(named.name) == length && std::strncmp(named.name, name, length) == 0) {
            *known = true;
            return named.test(c) != 0;
        }
    }
    *known = false;
    return false;
}

int matchHere(const unsigned char* p, const unsigned char* t)
{
    for (; *p; ++t, ++p) {
        unsigned char pc = *p;
        const unsigned char tc = *t;
        // The text has run out and only a star can match nothing. A later starting place has even
        // less text, so the caller need not try one.
        if (tc == 0 && pc != '*') {
            return AbortAll;
        }
        switch (pc) {
        case '\\':
            pc = *++p; // a pattern ending in a backslash matches nothing: tc is no NUL here
            if (tc != pc) {
                return NoMatch;
            }
            continue;
        case '?':
            if (tc == '/') {
                return NoMatch;
            }
            continue;
        case '*': {
            const bool acrossFolders = p[1] == '*';
            // A longer run of stars counts as one "**"; p ends on what follows the run.
            while (p[1] == '*') {
                ++p;
            }
            ++p;
            if (*p == 0) {
                // A trailing "**" takes everything, a trailing "*" only what has no "/".
                return acrossFolders || !std::strchr(reinterpret_cast<const char*>(t), '/') ? Match : NoMatch;
            }
            // The star takes nothing at first, then one character more each round. For "*.o" on
            // "a.b.o" the rest ".o" fails at "a.b.o", ".b.o" and "b.o" and matches at the last
            // ".o".
            for (; *t; ++t) {
                const int result = matchHere(p, t);
                if (result != NoMatch) {
                    // A "**" goes on where a single star further in was stopped by a "/". With
                    // "**b*d" on "ab/bcd" the first "b" leads to that abort, and the "b" after the
                    // "/" then matches.
                    if (!acrossFolders || result != AbortToStarStar) {
                        return result;
                    }
                } else if (!acrossFolders && *t == '/') {
                    return AbortToStarStar;
                }
            }
            return AbortAll;
        }
        case '[': {
            pc = *++p;
            const bool negated = pc == '!' || pc == '^';
            if (negated) {
                pc = *++p;
            }
            unsigned char previous = 0;
            bool matched = false;
            // The body runs before the test for "]", so a "]" right after "[" or "[!" is a member
            // and not the end: "[]a]" takes "]" or "a".
            do {
                if (!pc) {
                    return AbortAll;
                }
                if (pc == '\\') {
                    pc = *++p;
                    if (!pc) {
                        return AbortAll;
                    }
                    matched = matched || tc == pc;
                } else if (pc == '-' && previous && p[1] && p[1] != ']') {
                    // The range runs from previous to this character, both included. A "-" that
                    // comes first, last or right after a range is a plain member, because previous
                    // is 0 or a "]" follows.
                    pc = *++p;
                    if (pc == '\\') {
                        pc = *++p;
                        if (!pc) {
                            return AbortAll;
                        }
                    }
                    matched = matched || (tc <= pc && tc >= previous);
                    pc = 0; // a range is no start of another
                } else if (pc == '[' && p[1] == ':') {
                    const unsigned char* name = p + 2;
                    const unsigned char* end = name;
                    while (*end && *end != ']') {
                        ++end;
                    }
                    if (!*end) {
                        return AbortAll;
                    }
                    if (end - name < 1 || end[-1] != ':') {
                        // Not a named class after all: a plain "[".
                        matched = matched || tc == '[';
                    } else {
                        bool known = false;
                        const bool in =
                            inNamedClass(reinterpret_cast<const char*>(name), size_t(end - 1 - name), tc, &known);
                        if (!known) {
                            return AbortAll;
                        }
                        matched = matched || in;
                        // Leaves p on the "]" that ends ":]", so the step below reaches what
                        // follows: "x" in "[[:digit:]x]".
                        p = end;
                        pc = 0;
                    }
                } else {
                    matched = matched || tc == pc;
                }
                previous = pc;
                pc = *++p;
            } while (pc != ']');
            // A class takes no "/", negated or not: "[!a]" does not match one.
            if (matched == negated || tc == '/') {
                return NoMatch;
            }
            continue;
        }
        default:
            if (tc != pc) {
                return NoMatch;
            }
            continue;
        }
    }
    // Text left over is a plain NoMatch and no abort, since a star further out can still take more
    // characters.
    return *t == 0 ? Match : NoMatch;
}

// Where the last count parts of a name begin; null when it has fewer.
const char* trailingParts(const char* text, int count)
{
    // Counts "/" from the end: for "x/a/b.o" and 2 parts the second one is behind "x", which gives
    // "a/b.o".
    for (const char* s = text + std::strlen(text); s-- != text;) {
        if (*s == '/' && --count == 0) {
            return s + 1;
        }
    }
    // A name with exactly count parts has one "/" less than that and leaves count at 1: "a/b.o"
    // for 2 parts is taken whole, while "b.o" leaves 2 and gives null.
    return count == 1 ? text : nullptr;
}

// A match at the start of the text (where 0), of its last where parts (where > 0), or at its start or
// after any "/" (where < 0).
template <class Compare> bool matchAt(const char* text, int where, Compare compare)
{
    const char* start = where > 0 ? trailingParts(text, where) : text;
    if (!start) {
        return false;
    }
    int result = compare(start);
    // AbortAll ends the search, because the text after a later "/" is only shorter.
    if (result != Match && where < 0 && result != AbortAll) {
        for (const char* s = start; *s;) {
            if (*s++ == '/') {
                result = compare(s);
                if (result != NoMatch && result != AbortToStarStar) {
                    break;
                }
            }
        }
    }
    return result == Match;
}

} // namespace

bool RsyncExclusionRules::wildMatch(const char* pattern, const char* text)
{
    return matchHere(reinterpret_cast<const unsigned char*>(pattern), reinterpret_cast<const unsigned char*>(text))
        == Match;
}

RsyncExclusionRules::RsyncExclusionRules(const QStringList& patterns)
{
    for (const QString& text : patterns) {
        Rule rule;
        rule.pattern = PathNames::encodeFileName(text);
        if (rule.pattern.isEmpty()) {
            continue;
        }
        // Taken off before the slashes are counted: "build/" then has none and matches a folder of
        // that name at any depth. A pattern that is "/" alone keeps it.
        if (rule.pattern.size() > 1 && rule.pattern.endsWith('/')) {
            rule.foldersOnly = true;
            rule.pattern.chop(1);
        }
        rule.slashes = int(rule.pattern.count('/'));
        rule.anchored = rule.pattern.startsWith('/');
        rule.wild = std::strpbrk(rule.pattern.constData(), "*?[") != nullptr;
        if (rule.wild) {
            const qsizetype twoStars = rule.pattern.indexOf("**");
            rule.wildTwo = twoStars >= 0;
            rule.wildTwoFirst = twoStars == 0;
            rule.wildThreeLast = rule.wildTwo && rule.pattern.endsWith("***");
        }
        m_rules << rule;
    }
}

bool RsyncExclusionRules::excludes(const QByteArray& name, bool folder) const
{
    // Every rule excludes, so their order does not change the answer.
    for (const Rule& rule : m_rules) {
        if (matches(rule, name, folder)) {
            return true;
        }
    }
    return false;
}

bool RsyncExclusionRules::matches(const Rule& rule, const QByteArray& name, bool folder)
{
    if (name.isEmpty() || (rule.foldersOnly && !folder)) {
        return false;
    }
    QByteArray text;
    if (rule.slashes == 0 && !rule.wildTwo) {
        // No "/" and no "**": only the last part of the name counts.
        text = name.mid(name.lastIndexOf('/') + 1);
    } else if (rule.wildTwoFirst) {
        text = '/' + name; // a leading "**/" matches at the top too
    } else {
        text = name;
    }
    if (folder && rule.wildThreeLast) {
        text += '/'; // "dir/***" matches dir itself
    }
    // Names have no "/" in front, so an anchored pattern is compared from behind its own.
    const char* pattern = rule.pattern.constData() + (rule.anchored ? 1 : 0);
    int where = 0;
    if (!rule.anchored && rule.slashes && !rule.wildTwo) {
        where = rule.slashes + 1;
    } else if (!rule.anchored && !rule.wildTwoFirst && rule.wildTwo) {
        where = -1;
    }
    if (rule.wild) {
        return matchAt(text.constData(), where, [pattern](const char* start) {
            return matchHere(reinterpret_cast<const unsigned char*>(pattern),
                             reinterpret_cast<const unsigned char*>(start));
        });
    }
    if (rule.anchored) {
        return text == pattern;
    }
    // The pattern's parts are the last parts of the name.
    const qsizetype length = qsizetype(std::strlen(pattern));
    // The character in front has to be a "/": "a/b" matches "x/a/b" but not "xa/b".
    return text.endsWith(pattern) && (text.size() == length || text.at(text.size() - length - 1) == '/');
}
