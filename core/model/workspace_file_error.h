#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/model/mervane_error.h"

namespace mervane {

// What was being done with a workspace file when the file system refused.
enum class FileTask { read, write, repair, createFolder };

// A workspace file or folder that could not be read or written, told in words: the file as the user knows
// it (never the name of a temporary file a write went through), the workspace folder, what happened and
// what to do about it. The file system's error code stays with it for callers that tell failures apart.
class WorkspaceFileError : public MervaneError {
 public:
  // `file` is the file as the user knows it ("state.json", "History/<id>.json"); `folder` the folder it
  // lies in.
  WorkspaceFileError(FileTask task, std::string_view file, const std::filesystem::path& folder,
                     std::error_code code);
  // `whatWasDone` is the sentence that names the file and says what was being done, without its full stop;
  // the file system's error follows it in words, as met while reading a file (`reading`) or writing one.
  WorkspaceFileError(const std::string& whatWasDone, std::error_code code, bool reading);

  const std::error_code& code() const noexcept { return code_; }

 private:
  std::error_code code_;
};

// What a file system error means for the user, in a sentence or two, as met while reading a file
// (`reading`) or while writing one.
std::string describeFileSystemError(std::error_code code, bool reading);

// Runs `operation` and gives back its result; a std::system_error it throws becomes a WorkspaceFileError
// about `file` in `folder`. Other errors pass unchanged.
template <class Operation>
decltype(auto) namingFileErrors(FileTask task, std::string_view file, const std::filesystem::path& folder,
                                Operation&& operation) {
  try {
    return operation();
  } catch (const std::system_error& error) {
    throw WorkspaceFileError(task, file, folder, error.code());
  }
}

}  // namespace mervane
