#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/model/platform_settings.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

// What the program does for its argument list (the program path included): one of the two command-line
// jobs, or the windowed application. A switch counts only as a whole argument; the inspection wins.
enum class LaunchChoice { inspectAppleMusic, backupAppleMusic, window };
LaunchChoice chooseLaunch(const std::vector<std::string>& arguments);

// One read of the Music app library; throws when it cannot be read.
using SnapshotSource = std::function<PlatformSnapshot()>;

// The settings the jobs read the Music app library with: the defaults, the Web API switched off.
PlatformSettings jobSettings();
// Reads the Music app library through the Apple Music connector of the normal keychain service.
SnapshotSource musicAppSnapshotSource();

// Reads the library and writes its summary and one line per playlist to `out`. Writes nothing when the
// read fails; the failure is thrown.
void inspectAppleMusic(const SnapshotSource& source, std::ostream& out);
// Opens the workspace at `root` (making its folders, without taking its lock), reads the library, writes a
// verified backup of it and verifies it again, then writes the backup's summary and folder to `out`.
// Writes nothing when a step fails; the failure is thrown.
void backupAppleMusic(const std::filesystem::path& root, const SnapshotSource& source, std::ostream& out);

// Runs `job` on a detached thread while the calling thread waits for it, then ends the process: status 0
// after a success; after a failure one write of "Mervane: <message>\n" to standard error and status 1.
// Standard output is flushed first; no static destructor runs.
[[noreturn]] void runAsync(std::function<void()> job);

}  // namespace mervane
