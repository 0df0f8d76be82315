/*
 * Stores the canned output and error text in files and writes a shell script that replays them,
 * adding one line to a run file each time. The count of runs is the number of newlines in that
 * file.
 */
#include "tests/fakes/script_runner_stub.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace mervane {

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("Cannot write " + path.string());
}

// A single-quoted shell word.
std::string quoted(const fs::path& path) {
  std::string word = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

ScriptRunnerStub::ScriptRunnerStub(const fs::path& folder, const std::string& standardOutput,
                                   const std::string& standardError, int status)
    : folder_(folder), path_((folder / "osascript-stub").string()) {
  writeFile(folder / "stub-stdout", standardOutput);
  writeFile(folder / "stub-stderr", standardError);
  // Standard input is drained first so that the process writing the script does not meet a closed
  // pipe. Keeping the canned text in files spares it any shell quoting.
  writeFile(path_, "#!/bin/sh\ncat > /dev/null\necho run >> " + quoted(folder / "stub-runs") + "\ncat " +
                       quoted(folder / "stub-stdout") + "\ncat " + quoted(folder / "stub-stderr") +
                       " >&2\nexit " + std::to_string(status) + "\n");
  fs::permissions(path_, fs::perms::owner_all);
}

int ScriptRunnerStub::runCount() const {
  // Before the first run the file does not exist; the unopened stream reads as empty and the count
  // is 0.
  std::ifstream in(folder_ / "stub-runs");
  return static_cast<int>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace mervane
