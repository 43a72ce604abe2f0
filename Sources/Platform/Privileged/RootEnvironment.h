#pragma once

// The environment of every tool that runs with administrator rights, on the direct path (the process
// is root already) and in the root helper alike: fixed, whatever the caller's. A tool run as root must
// not read the user's option files (rsync reads "$HOME/.popt"), look programs up in the user's folders
// or load what the user's variables name. Plain C++ only: the root helper uses it too.

#include <string>
#include <vector>

#include <pwd.h>

namespace RootEnvironment {

inline constexpr const char* kPath = "/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kLocale = "C.UTF-8";

// root's home folder from the user database; "/root" when it names none.
inline std::string rootHome()
{
    const passwd* root = ::getpwuid(0);
    return root && root->pw_dir && root->pw_dir[0] == '/' ? std::string(root->pw_dir) : std::string("/root");
}

// The whole environment as NAME=value entries: PATH, HOME and LC_ALL, nothing else.
inline std::vector<std::string> entries()
{
    return {std::string("PATH=") + kPath, "HOME=" + rootHome(), std::string("LC_ALL=") + kLocale};
}

} // namespace RootEnvironment
