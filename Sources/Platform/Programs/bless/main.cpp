// bless --folder FOLDER
//
// Marks the folder that would start the computer. No Linux boot loader reads such a mark, so this only
// checks that the folder is a real folder (not a link) and answers by its exit status: 0 yes, 1 no,
// 2 for a wrong call. It changes nothing on the disk.
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--folder") != 0 || argv[2][0] != '/') {
        std::fputs("usage: bless --folder FOLDER\n", stderr);
        return 2;
    }
    struct stat info = {};
    if (::lstat(argv[2], &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "bless: %s is not a folder\n", argv[2]);
        return 1;
    }
    return 0;
}
