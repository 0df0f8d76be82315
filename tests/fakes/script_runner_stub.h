#pragma once

#include <filesystem>
#include <string>

namespace mervane {

// A stand-in script runner for the connector's output rules: an executable in a folder of the caller's
// that takes the script from standard input, notes the run, and answers every run with the same standard
// output, standard error and exit status. Throws std::runtime_error when a file cannot be written.
class ScriptRunnerStub {
 public:
  ScriptRunnerStub(const std::filesystem::path& folder, const std::string& standardOutput,
                   const std::string& standardError = "", int status = 0);

  const std::string& path() const { return path_; }
  // How many times the runner has run.
  int runCount() const;

 private:
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace mervane
