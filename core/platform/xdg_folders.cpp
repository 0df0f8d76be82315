#include "core/platform/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace mervane {

std::filesystem::path userDataFolder() {
  namespace fs = std::filesystem;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return fs::path(home) / ".local" / "share";
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
    return fs::path(user->pw_dir) / ".local" / "share";
  return fs::path(".local") / "share";
}

}  // namespace mervane
