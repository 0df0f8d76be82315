/*
 * Builds the user's message for a failed file operation from two parts: a sentence saying what was
 * attempted on which file and folder, and advice chosen from the error code. Both constructors
 * join the parts with a full stop and a space and keep the code beside the text. The advice can
 * also be had on its own, without an error object.
 */
#include "core/model/workspace_file_error.h"

#include <cerrno>

namespace mervane {

namespace {

// Leaves off the full stop, which the constructor adds: write, "state.json" and /w give "Mervane
// could not save state.json in /w".
std::string whatWasDone(FileTask task, std::string_view file, const std::filesystem::path& folder) {
  const std::string where = std::string(file) + " in " + folder.string();
  switch (task) {
    case FileTask::read:
      return "Mervane could not read " + where;
    case FileTask::write:
      return "Mervane could not save " + where;
    case FileTask::repair:
      return "Mervane could not repair the damaged " + where + " from its previous save";
    case FileTask::createFolder:
      return "Mervane could not create the folder " + where;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Mervane could not use " + where;
}

}  // namespace

// Only a read gets the reading advice; repair and createFolder count as writing, so ENOENT during
// a repair is told as a folder changed while saving.
WorkspaceFileError::WorkspaceFileError(FileTask task, std::string_view file,
                                       const std::filesystem::path& folder, std::error_code code)
    : MervaneError(whatWasDone(task, file, folder) + ". " +
                   describeFileSystemError(code, task == FileTask::read)),
      code_(code) {}

WorkspaceFileError::WorkspaceFileError(const std::string& whatWasDone, std::error_code code, bool reading)
    : MervaneError(whatWasDone + ". " + describeFileSystemError(code, reading)), code_(code) {}

// Only the number is compared, not the category, so callers must pass codes whose values are errno
// numbers. `reading` matters just where the same code needs different advice.
std::string describeFileSystemError(std::error_code code, bool reading) {
  // Errors of the file system's calls and of std::filesystem both carry errno values.
  switch (code.value()) {
    case ENOSPC:
      return "The disk is full. Free some space on it, then try again.";
    // A quota can run out while the disk still has space, hence its own text.
    case EDQUOT:
      return "Your disk quota is used up. Free some space, then try again.";
    case EROFS:
      return "The folder is read-only. Make it writable, then try again.";
    case EACCES:
    case EPERM:
      return reading ? "Mervane is not allowed to read it. Check its permissions, then try again."
                     : "The folder is read-only for Mervane: it is not allowed to change files there. Check "
                       "the folder's permissions, then try again.";
    // ESTALE, a file handle that is no longer valid, as on network drives, is treated like a
    // missing file.
    case ENOENT:
    case ESTALE:
      return reading ? "It is gone, or it is a link to a file that is not there (on a drive that is not "
                       "connected, for example)."
                     : "Another program changed the folder while Mervane was saving: a file Mervane was "
                       "writing there is gone. Make sure no other program changes the folder, then try "
                       "again.";
    case EIO:
      return "The disk reported an error. Check the disk, then try again.";
    case EFBIG:
      return reading ? "The file is far larger than any file Mervane writes."
                     : "The file would be larger than the disk allows.";
    case ELOOP:
      return "A link in its place leads round in a circle.";
    case ENOTDIR:
      return "A part of its path is a file, not a folder.";
    case EISDIR:
      return "A folder is in its place.";
    case EEXIST:
      return "A file is in the way where a folder belongs. Move it away, then try again.";
    case ENAMETOOLONG:
      return "Its path is too long.";
    case EMFILE:
    case ENFILE:
      return "Too many files are open. Close some programs, then try again.";
    case ENOMEM:
      return "There is not enough memory.";
    default:
      // The text comes from the code's own category, so an unlisted error still tells the user
      // something.
      return "The system said: " + code.message() + ".";
  }
}

}  // namespace mervane
