#pragma once

#include <filesystem>

namespace mervane {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share under $HOME when
// that is absolute, else under the home folder of the account database. Reading these is the only
// environment the program consults.
std::filesystem::path userDataFolder();

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache under $HOME when that
// is absolute, else under the home folder of the account database, else the temporary folder.
std::filesystem::path userCacheFolder();

}  // namespace mervane
