/*
 * Works out the per-user data and cache folders from the environment, then from the account
 * database; nothing is created or checked for existence.
 */
#include "core/platform/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>

namespace mervane {

namespace {

std::optional<std::filesystem::path> homeFolder() {
  // An empty or relative value fails the leading-slash test and counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
    return user->pw_dir;
  return std::nullopt;
}

}  // namespace

std::filesystem::path userDataFolder() {
  namespace fs = std::filesystem;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const std::optional<fs::path> home = homeFolder()) return *home / ".local" / "share";
  // With no home folder known, the result is relative to the current directory.
  return fs::path(".local") / "share";
}

std::filesystem::path userCacheFolder() {
  namespace fs = std::filesystem;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const std::optional<fs::path> home = homeFolder()) return *home / ".cache";
  // Passing an error_code keeps a missing temporary folder from throwing; /tmp is used instead.
  std::error_code failed;
  fs::path temporary = fs::temp_directory_path(failed);
  return failed ? fs::path("/tmp") : temporary;
}

}  // namespace mervane
