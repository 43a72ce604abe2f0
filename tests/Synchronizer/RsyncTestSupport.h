#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Helpers for tests that run the real rsync on temporary folders.
namespace RsyncTestSupport {

struct RsyncRun
{
    int exitStatus = -1;
    QByteArray output;
    QByteArray error;
};

// Runs argv (the tool first) and waits for it.
inline RsyncRun runTool(const QStringList& argv)
{
    QProcess process;
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    process.start();
    process.waitForFinished(120000);
    RsyncRun run;
    run.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.error = process.readAllStandardError();
    return run;
}

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A tree with what trips up careless output readers and copiers: hidden files, ".DS_Store", an
// application folder, links inside and outside the tree, hard links, a sparse file, a name that is
// not UTF-8, a line feed in a name, and names that look like rsync's own lines.
inline void makeHostileTree(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    writeFile(root / ".hidden", "hidden\n");
    writeFile(root / ".DS_Store", "finder\n");
    writeFile(root / "Tool.app" / "Contents" / "run", "app\n");
    writeFile(root / "docs" / "a.txt", "alpha\n");
    writeFile(root / "docs" / "b.txt", "beta beta\n");
    writeFile(root / "rsync notes.txt", "notes\n");
    writeFile(root / "deleting me.txt", "keep me\n");
    writeFile(root / "12 files...", "twelve\n");
    writeFile(root / "file has vanished: x", "still here\n");
    writeFile(root / "Number of files: 3", "stats\n");
    writeFile(root / std::string("line\nfeed"), "lf\n");
    writeFile(root / std::string("bad\xff\xfe name"), "latin\n");
    writeFile(root / "trailing slash dir" / "inner", "in\n");
    fs::create_directory_symlink("docs", root / "docs link");
    fs::create_symlink("a.txt", root / "docs" / "a link");
    fs::create_symlink("/etc/hostname", root / "outside link");
    fs::create_hard_link(root / "docs" / "a.txt", root / "hard a");
    {
        std::ofstream sparse(root / "sparse.bin", std::ios::binary);
        sparse.seekp(8 * 1024 * 1024);
        sparse << "end";
    }
}

struct Entry
{
    char type = '?'; // f file, d folder, l link
    std::string content; // file content or link target
    uintmax_t size = 0;
    ino_t inode = 0;
};

// Every entry below root by its relative path (bytes, as the file system holds them).
inline std::map<std::string, Entry> snapshot(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, Entry> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        Entry entry;
        struct stat info
        {
        };
        ::lstat(path.c_str(), &info);
        entry.inode = info.st_ino;
        if (it->is_symlink()) {
            entry.type = 'l';
            entry.content = fs::read_symlink(path).native();
        } else if (it->is_directory()) {
            entry.type = 'd';
        } else {
            entry.type = 'f';
            entry.size = it->file_size();
            if (entry.size < 1024 * 1024) {
                std::ifstream in(path, std::ios::binary);
                entry.content.assign(std::istreambuf_iterator<char>(in), {});
            }
        }
        entries[path.lexically_relative(root).native()] = entry;
    }
    return entries;
}

// The entries of a snapshot compared by type, content and size (not by inode).
inline bool sameEntries(const std::map<std::string, Entry>& a, const std::map<std::string, Entry>& b, std::string* diff)
{
    for (const auto& [name, entry] : a) {
        auto other = b.find(name);
        if (other == b.end()) {
            *diff = "missing: " + name;
            return false;
        }
        if (other->second.type != entry.type || other->second.content != entry.content
            || other->second.size != entry.size) {
            *diff = "differs: " + name;
            return false;
        }
    }
    for (const auto& [name, entry] : b) {
        if (!a.count(name)) {
            *diff = "extra: " + name;
            return false;
        }
    }
    return true;
}

// A temporary folder removed with everything in it, also names that are not UTF-8 (which a QString
// cannot carry back to the file system).
class TempTree
{
public:
    TempTree()
    {
        char name[] = "/tmp/vx-rsync-XXXXXX";
        m_path = ::mkdtemp(name);
    }
    ~TempTree()
    {
        std::error_code error;
        for (auto& entry : std::filesystem::recursive_directory_iterator(m_path, error)) {
            if (!entry.is_symlink()) {
                std::filesystem::permissions(
                    entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(m_path, error);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& path() const
    {
        return m_path;
    }
    QString qpath() const
    {
        return QString::fromStdString(m_path.native());
    }

private:
    std::filesystem::path m_path;
};

inline QString rsyncPath()
{
    return QStringLiteral("/usr/bin/rsync");
}

} // namespace RsyncTestSupport

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '{' << list.join(QStringLiteral("\", \"")).toStdString() << '}';
}
