// Saves pictures of album artwork into the folder given as the only argument, on the Demo window: the song
// list's thumbnails with a song selected (the inspector shows its artwork), a song the catalogue has no
// artwork for (its letter shows in the list and the inspector), and the now-playing bar of a playing
// preview. Artwork and previews come from a fake catalogue over HTTP; nothing reaches a service or the
// sound card. Fails when a picture cannot be made or saved. HOME and the XDG folders point at a throw-away
// folder, so the artwork cache starts empty.
#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/playback/artwork_key.h"
#include "app/views/inspector/inspector_view.h"
#include "app/views/now_playing_bar.h"
#include "app/views/track_glyph.h"
#include "core/connectors/demo/demo_platform_store.h"
#include "tests/fakes/fake_https_redirecting_client.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/playback_fakes.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;

// A 600-pixel album cover: a diagonal gradient in the album's own hue, rings, and the album's name.
std::string coverJPEG(int index, const std::string& album) {
  QImage image(600, 600, QImage::Format_RGB32);
  const int hue = (index * 67 + 200) % 360;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, 600, 600);
  gradient.setColorAt(0, QColor::fromHsv(hue, 170, 235));
  gradient.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 230, 110));
  painter.fillRect(image.rect(), gradient);
  painter.setPen(QPen(QColor(255, 255, 255, 90), 14));
  for (int ring = 0; ring < 4; ++ring) {
    const int radius = 60 + ring * 55;
    painter.drawEllipse(QPoint(300 + index * 17 % 120 - 60, 250), radius, radius);
  }
  QFont font;
  font.setPixelSize(54);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(30, 440, 540, 130), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
                   QString::fromStdString(album));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

// The catalogue's search term for a song's artwork, as the look-up builds it from the song.
std::string artworkTerm(const Track& track) {
  return track.displayArtist() + " " + (track.album.empty() ? track.displayTitle() : track.album);
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(artwork_screenshots) {
  test::PlaybackFakes fakes;
  const auto client =
      std::make_shared<FakeHttpsRedirectingClient>(fakes.catalogue.base(), fakes.catalogue.base());
  test::ScreenshotProgram program(
      "artwork_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1920, 1080), .musicAppDuplicates = false},
      [&](AppModelOptions& options) {
        fakes.applyTo(options);
        options.previewCatalogueBase = FakeHttpsRedirectingClient::kCatalogueHost;
        options.previewHttpClient = client;
      });
  if (!program.argumentsValid()) return 2;

  // Every album of the Demo accounts has a cover, except those of these songs, which keep their letters.
  // The window asks for the artwork of the songs it shows as soon as it opens, so the catalogue answers
  // before it does.
  const std::set<std::string> withoutArtwork = {"Random Viral Hit", "Lo-Fi Study Stream Archive"};
  std::map<std::string, int> covers;
  for (const auto& [platform, account] : DemoPlatformStore::defaultSnapshots()) {
    for (const PlatformTrackSnapshot& song : account.tracks) {
      const std::string term = song.artist + " " + (song.album.empty() ? song.title : song.album);
      if (withoutArtwork.contains(song.title) || covers.contains(term)) continue;
      const int index = static_cast<int>(covers.size());
      covers.emplace(term, index);
      const std::string path = "/cover/" + std::to_string(index);
      fakes.catalogue.answerArtwork(
          term,
          {{.artworkUrl100 = std::string(FakeHttpsRedirectingClient::kArtHost) + path + "/100x100bb.jpg",
            .name = song.album.empty() ? song.title : song.album,
            .artistName = song.artist}});
      fakes.catalogue.serveImage(path + "/300x300bb.jpg", coverJPEG(index, song.album));
    }
  }
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  ArtworkStore& store = model.artworkStore();

  const std::vector<const Track*>& songs = model.index().libraryTracks();
  const Track* letters = nullptr;
  for (const Track* track : songs) {
    if (withoutArtwork.contains(track->displayTitle()))
      letters = track;
    else if (!covers.contains(artworkTerm(*track)))
      return program.fail("no cover for " + artworkTerm(*track));
  }
  if (covers.size() < 3 || letters == nullptr) return program.fail("the Demo library is not as expected");

  const auto waitFor = [](const std::function<bool()>& ready) {
    return QTest::qWaitFor(ready, test::ScreenshotProgram::kWaitBoundMs);
  };
  // Every song with a cover has its image in memory and no fetch is running or waiting.
  const auto artworkSettled = [&] {
    if (store.fetcher.freeSlots() != ArtworkFetcher::kFetchSlots || store.fetcher.waitingFetches() != 0)
      return false;
    for (const Track* track : songs) {
      if (!withoutArtwork.contains(track->displayTitle()) &&
          !store.memory.contains(QString::fromStdString(artworkCacheKey(*track))))
        return false;
    }
    return true;
  };
  const auto glyphShows = [](QWidget* parent, bool image) {
    for (TrackGlyph* glyph : parent->findChildren<TrackGlyph*>())
      if (glyph->isVisible() && glyph->image().isNull() != image) return true;
    return false;
  };
  auto* inspector = window.findChild<InspectorView*>();
  if (inspector == nullptr) return program.fail("the inspector is missing");

  ui.navigate(Route::allSongs());
  const Track& picked = *songs[std::min<std::size_t>(4, songs.size() - 1)];
  if (withoutArtwork.contains(picked.displayTitle())) return program.fail("the picked song has no cover");
  ui.setSelection({picked.id});
  if (!waitFor(artworkSettled)) return program.fail("the song list's artwork did not arrive");
  if (!waitFor([&] { return glyphShows(inspector, true); }))
    return program.fail("the inspector shows no artwork");
  test::ScreenshotProgram::settle();
  bool saved = program.save(window.grab(), "song-list.png");

  ui.setSelection({letters->id});
  test::ScreenshotProgram::settle();
  if (!waitFor([&] {
        return store.fetcher.freeSlots() == ArtworkFetcher::kFetchSlots && glyphShows(inspector, false);
      }))
    return program.fail("the inspector shows no letter");
  test::ScreenshotProgram::settle();
  saved = program.save(window.grab(), "no-artwork.png") && saved;

  const Track& playing = *songs[std::min<std::size_t>(6, songs.size() - 1)];
  fakes.catalogue.answer(playing.displayArtist() + " " + playing.displayTitle(),
                         {{.previewUrl = "https://previews.test/playing.m4a",
                           .trackName = playing.displayTitle(),
                           .artistName = playing.displayArtist()}});
  ui.setSelection({playing.id});
  model.playback().play(playing, model.demo());
  if (!waitFor([&] { return fakes.players.count() == 1 && model.playback().isPlaying(); }))
    return program.fail("the preview did not play");
  fakes.players.last().itemDuration = 30;
  fakes.players.last().time = 9.5;
  fakes.pollTimer.fire();
  NowPlayingBar* bar = nullptr;
  if (!waitFor([&] {
        for (NowPlayingBar* candidate : window.findChildren<NowPlayingBar*>())
          if (candidate->isVisible() && candidate->track().id == playing.id) bar = candidate;
        return bar != nullptr && glyphShows(bar, true);
      }))
    return program.fail("the now-playing bar shows no artwork");
  test::ScreenshotProgram::settle();
  saved = program.save(window.grab(), "now-playing.png") && saved;
  return saved ? 0 : 1;
}
