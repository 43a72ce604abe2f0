// vsdbutil -a MOUNT-POINT
//
// Turns on the use of owners on a volume. Linux file systems always honour owners, so this only makes
// sure the folder is a mounted volume's root folder and says so by its exit status: 0 yes, 1 no,
// 2 for a wrong call.
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "-a") != 0 || argv[2][0] != '/') {
        std::fputs("usage: vsdbutil -a MOUNT-POINT\n", stderr);
        return 2;
    }
    const std::string folder = argv[2];
    struct stat self = {};
    struct stat parent = {};
    if (::lstat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)
        || ::stat((folder + "/..").c_str(), &parent) != 0) {
        std::fprintf(stderr, "vsdbutil: %s is not a folder\n", folder.c_str());
        return 1;
    }
    if (self.st_dev == parent.st_dev && self.st_ino != parent.st_ino) {
        std::fprintf(stderr, "vsdbutil: %s is not the root folder of a volume\n", folder.c_str());
        return 1;
    }
    return 0;
}
