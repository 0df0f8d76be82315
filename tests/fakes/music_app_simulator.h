#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mervane {

// The simulated Music app (tools/music-app/osascript.js, whose README describes the library file) over one
// library file in a folder of the caller's. Writes the library file and, beside it, an executable that
// runs the simulator on that file; hand its path to AppleMusicConnector as the script runner. Reads back
// the library as the scripts left it and the log of the runs. Throws std::runtime_error when a file cannot
// be written or read.
class MusicAppSimulator {
 public:
  // One run of the simulator, as its log tells it.
  struct Run {
    std::int64_t pid = 0;
    // The arguments after the library file.
    std::vector<std::string> arguments{};
    // The script read from standard input.
    std::string script{};
    // The exit status and the number of requests to the app; absent while the run goes on or when it was
    // ended by a signal.
    std::optional<std::int64_t> status{};
    std::optional<std::int64_t> requests{};
  };

  // The library file's `player`, with the simulator's defaults for what it leaves out.
  struct Player {
    std::string state = "stopped";
    double position = 0;
    // The persistent id of the song it holds.
    std::optional<std::string> currentTrack{};

    friend bool operator==(const Player&, const Player&) = default;
  };

  MusicAppSimulator(const std::filesystem::path& folder, const boost::json::value& library);

  const std::string& runnerPath() const { return runnerPath_; }
  const std::filesystem::path& libraryPath() const { return libraryPath_; }

  // Replaces the library file.
  void writeLibrary(const boost::json::value& library) const;
  // The library file as it is now.
  boost::json::object library() const;
  // The player as the library file holds it now.
  Player player() const;
  // Replaces the library file's player, keeping the rest of the file.
  void setPlayer(const Player& player) const;
  // Every run so far, in order.
  std::vector<Run> runs() const;

 private:
  std::filesystem::path libraryPath_;
  std::string runnerPath_;
};

}  // namespace mervane
