#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/playback/artwork_sources.h"
#include "tests/fakes/scripted_connector.h"

// Artwork sources for the fetcher and store tests: answers chosen per title, every call recorded, and
// gates (the connectors' Gate) that hold a call on its worker until the test opens them.

namespace mervane::test {

// A JPEG of one colour.
inline std::string jpegBytes(int width = 64, int height = 64, QColor colour = QColor(200, 40, 40)) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

// What the fake sources were asked, and what they answer. The catalogue knows a song by its title, the
// Music app by its persistent id; each answers a JPEG unless told otherwise. Shared with the workers.
class FakeArtworkSources {
 public:
  struct Call {
    std::string source;  // "music app" or "catalogue"
    std::string id;      // the persistent id, or the title
    std::string artist;
    std::string album;
    friend bool operator==(const Call&, const Call&) = default;
  };

  ArtworkSources sources() {
    ArtworkSources made;
    made.musicApp = [self = shared_](const std::string& persistentID, std::stop_token stop) {
      return self->answer({"music app", persistentID, "", ""}, stop);
    };
    made.catalogue = [self = shared_](const std::string& artist, const std::string& album,
                                      const std::string& title, std::stop_token stop) {
      return self->answer({"catalogue", title, artist, album}, stop);
    };
    return made;
  }

  // What a call for this title or id answers; none: nothing found.
  void answer(const std::string& id, std::optional<std::string> bytes) {
    const std::lock_guard lock(shared_->mutex);
    shared_->answers.insert_or_assign(id, std::move(bytes));
  }
  // Calls for this title or id wait for the gate (the gate stays with the fake).
  std::shared_ptr<Gate> gate(const std::string& id) {
    const std::lock_guard lock(shared_->mutex);
    auto& gate = shared_->gates[id];
    if (!gate) gate = std::make_shared<Gate>();
    return gate;
  }
  // Calls for this title or id keep waiting on their gate after a stop, like a source busy with something it
  // cannot break off, and then answer as if nothing had been stopped.
  void ignoreStop(const std::string& id) {
    const std::lock_guard lock(shared_->mutex);
    shared_->ignoringStop.insert(id);
  }
  void openAllGates() {
    const std::lock_guard lock(shared_->mutex);
    for (auto& [id, gate] : shared_->gates)
      gate->open();
  }
  std::vector<Call> calls() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->calls;
  }
  // The ids and titles asked, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> ids;
    for (const Call& call : calls())
      ids.push_back(call.id);
    return ids;
  }
  // The most calls that were running at once.
  int mostAtOnce() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->mostRunning;
  }

 private:
  struct Shared {
    std::optional<std::string> answer(Call call, std::stop_token stop) {
      std::shared_ptr<Gate> gate;
      std::optional<std::string> bytes = jpegBytes();
      {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
        running += 1;
        mostRunning = std::max(mostRunning, running);
        if (const auto found = gates.find(call.id); found != gates.end()) gate = found->second;
        if (const auto found = answers.find(call.id); found != answers.end()) bytes = found->second;
        if (ignoringStop.contains(call.id)) stop = {};
      }
      const bool passed = !gate || gate->wait(stop);
      const std::lock_guard lock(mutex);
      running -= 1;
      if (!passed) return std::nullopt;
      return bytes;
    }

    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::map<std::string, std::optional<std::string>> answers;
    std::map<std::string, std::shared_ptr<Gate>> gates;
    std::set<std::string> ignoringStop;
    int running = 0;
    int mostRunning = 0;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace mervane::test
