/*
 * Puts a JSON library file and an executable shell script in one folder; the script starts the
 * simulator on that file and passes its own arguments on. The shared state lives on disk, not in
 * the object, so each read parses the file again and a player change rewrites it whole. Runs are
 * rebuilt from the log beside the library file by pairing each end entry with an earlier start of
 * the same pid.
 */
#include "tests/fakes/music_app_simulator.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace mervane {

namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here brings out errors of buffered writes, which the stream's destructor would
  // swallow.
  if (!out.flush()) throw std::runtime_error("Cannot write " + path.string());
}

// A single-quoted shell word.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
    // and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

// The folder must already exist, since opening an output stream creates a file but no directories.
MusicAppSimulator::MusicAppSimulator(const fs::path& folder, const boost::json::value& library)
    : libraryPath_(folder / "library.json"), runnerPath_((folder / "osascript").string()) {
  writeLibrary(library);
  // exec: the runner's child is the simulator itself, so terminating the child ends the simulator.
  writeFile(runnerPath_, "#!/bin/sh\nexec " + quoted(MERVANE_NODE_EXECUTABLE) + " " +
                             quoted(MERVANE_MUSIC_APP_SIMULATOR) + " --library " +
                             quoted(libraryPath_.string()) + " \"$@\"\n");
  // A newly created stream file has no execute permission, and the runner is started by its path.
  fs::permissions(runnerPath_, fs::perms::owner_all);
}

void MusicAppSimulator::writeLibrary(const boost::json::value& library) const {
  writeFile(libraryPath_, boost::json::serialize(library));
}

boost::json::object MusicAppSimulator::library() const {
  return boost::json::parse(fileText(libraryPath_)).as_object();
}

MusicAppSimulator::Player MusicAppSimulator::player() const {
  Player player;
  const boost::json::object file = library();
  const boost::json::value* stored = file.if_contains("player");
  if (stored == nullptr) return player;
  const boost::json::object& fields = stored->as_object();
  if (const boost::json::value* state = fields.if_contains("state")) player.state = state->as_string();
  if (const boost::json::value* position = fields.if_contains("position"))
    player.position = position->to_number<double>();
  // JSON null stands for no track, as setPlayer writes it; as_string would throw on it.
  if (const boost::json::value* current = fields.if_contains("currentTrack"); current && !current->is_null())
    player.currentTrack = std::string(current->as_string());
  return player;
}

// The stored player is replaced as a whole, so fields inside it other than these three do not
// survive.
void MusicAppSimulator::setPlayer(const Player& player) const {
  boost::json::object file = library();
  boost::json::object stored;
  stored["state"] = player.state;
  stored["position"] = player.position;
  stored["currentTrack"] = player.currentTrack ? boost::json::value(*player.currentTrack) : nullptr;
  file["player"] = std::move(stored);
  writeLibrary(file);
}

std::vector<MusicAppSimulator::Run> MusicAppSimulator::runs() const {
  std::vector<Run> runs;
  const fs::path logPath = libraryPath_.string() + ".log";
  // No log yet means no runs, not an error.
  if (!fs::exists(logPath)) return runs;
  // Cutting after the last newline turns "a\nb" into "a\n"; text without a newline is dropped
  // entirely.
  std::string text = fileText(logPath);
  // A line still being written is left for the next look.
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const boost::json::object entry = boost::json::parse(line).as_object();
    const std::int64_t pid = entry.at("pid").to_number<std::int64_t>();
    if (entry.at("event") == "start") {
      Run run{.pid = pid};
      for (const boost::json::value& argument : entry.at("arguments").as_array())
        run.arguments.emplace_back(argument.as_string());
      run.script = entry.at("script").as_string();
      runs.push_back(std::move(run));
      continue;
    }
    // Searches from the newest run back and takes the first one with this pid that has no status
    // yet, because the system may reuse a pid: an older, finished run with the same number keeps
    // its result.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      if (run->pid == pid && !run->status) {
        run->status = entry.at("status").to_number<std::int64_t>();
        run->requests = entry.at("requests").to_number<std::int64_t>();
        break;
      }
    }
  }
  return runs;
}

}  // namespace mervane
