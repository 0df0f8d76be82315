/*
 * Checks which address AppModel::openTrack hands to the desktop and what the model reports when
 * opening fails. The fixture's desktop_ records the addresses in openedURLs and can be told to
 * fail through openFailure. The tables cover stored links, search addresses for the six services
 * and failure messages, and a last test runs a model without desktop services.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/model/app_model.h"
#include "tests/support/app_model_fixture.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

class AppModelOpenTrack : public AppModelTest {};

// The platform reference is added even when uri is empty, so the "no link" case meets a reference
// without an address, whereas the plain tracks of the search test have no reference at all.
Track songWithLink(MusicPlatform platform, std::optional<std::string> uri) {
  Track track{.id = "t-1", .title = "Blue", .artist = "Nina"};
  track.platformRefs.emplace(platform, PlatformTrackRef{.platform = platform, .nativeID = "n-1", .uri = uri});
  return track;
}

TEST_F(AppModelOpenTrack, OpensAStoredLinkWhoseSchemeTheDesktopCanHandOn) {
  // The first four rows expect the stored text letter for letter; the rest expect the search page
  // of the same service. "track-9" parses as a relative address but has no scheme, while the row
  // with a space in its host fails strict parsing before its scheme is looked at.
  const struct {
    const char* name;
    MusicPlatform platform;
    std::optional<std::string> uri;
    std::string opened;
  } cases[] = {
      {"app scheme", MusicPlatform::spotify, "spotify:track:abc", "spotify:track:abc"},
      {"app scheme in capitals, as stored", MusicPlatform::spotify, "SPOTIFY:track:abc", "SPOTIFY:track:abc"},
      {"encrypted web", MusicPlatform::tidal, "HTTPS://tidal.example/track/9",
       "HTTPS://tidal.example/track/9"},
      {"music scheme", MusicPlatform::appleMusic, "music://song/77", "music://song/77"},
      {"unencrypted web", MusicPlatform::spotify, "http://open.spotify.com/track/abc",
       "https://open.spotify.com/search/Nina%20Blue"},
      {"another scheme", MusicPlatform::deezer, "ftp://host/x", "https://www.deezer.com/search/Nina%20Blue"},
      {"no scheme", MusicPlatform::qobuz, "track-9", "https://play.qobuz.com/search?q=Nina%20Blue"},
      {"unparsable", MusicPlatform::youtubeMusic, "https://exa mple.com/%zz",
       "https://music.youtube.com/search?q=Nina%20Blue"},
      {"no link", MusicPlatform::appleMusic, std::nullopt, "https://music.apple.com/search?term=Nina%20Blue"},
  };
  AppModel& model = makeModel();
  for (const auto& c : cases) {
    // Clearing the record lets ElementsAre demand exactly one opened address per case.
    desktop_->openedURLs.clear();
    model.openTrack(songWithLink(c.platform, c.uri), c.platform);
    EXPECT_THAT(desktop_->openedURLs, ElementsAre(c.opened)) << c.name;
  }
  // A successful open leaves no trace in the model, neither a status nor an error.
  EXPECT_EQ(model.status(), "Ready");
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelOpenTrack, SearchesEachServiceForTheTrimmedArtistAndTitle) {
  // The whitespace sits on the outer and inner sides of the joined text, so trimming only the
  // joined result would leave extra escapes between the two words.
  const Track song{.id = "t-1", .title = " Blue\n", .artist = "\tNina "};
  // One field is whitespace and the other empty; both must reach their fallback.
  const Track blank{.id = "t-2", .title = "  ", .artist = ""};
  // "/" has to be escaped everywhere, or "AC/DC" would split into two path segments. "&" stays
  // literal in the path searches of Spotify and Deezer but becomes "%26" in the query of Qobuz.
  const Track awkward{.id = "t-3", .title = "T.N.T. & more", .artist = "AC/DC"};
  // A link on another service never stands in for the searched one.
  Track elsewhere = songWithLink(MusicPlatform::spotify, "spotify:track:abc");

  const struct {
    const Track* track;
    MusicPlatform platform;
    std::string opened;
  } cases[] = {
      {&song, MusicPlatform::appleMusic, "https://music.apple.com/search?term=Nina%20Blue"},
      {&song, MusicPlatform::spotify, "https://open.spotify.com/search/Nina%20Blue"},
      {&song, MusicPlatform::youtubeMusic, "https://music.youtube.com/search?q=Nina%20Blue"},
      {&song, MusicPlatform::tidal, "https://listen.tidal.com/search?q=Nina%20Blue"},
      {&song, MusicPlatform::qobuz, "https://play.qobuz.com/search?q=Nina%20Blue"},
      {&song, MusicPlatform::deezer, "https://www.deezer.com/search/Nina%20Blue"},
      {&blank, MusicPlatform::spotify, "https://open.spotify.com/search/Unknown%20Artist%20Untitled%20Track"},
      {&blank, MusicPlatform::tidal, "https://listen.tidal.com/search?q=Unknown%20Artist%20Untitled%20Track"},
      {&awkward, MusicPlatform::spotify, "https://open.spotify.com/search/AC%2FDC%20T.N.T.%20&%20more"},
      {&awkward, MusicPlatform::deezer, "https://www.deezer.com/search/AC%2FDC%20T.N.T.%20&%20more"},
      {&awkward, MusicPlatform::qobuz, "https://play.qobuz.com/search?q=AC%2FDC%20T.N.T.%20%26%20more"},
      {&elsewhere, MusicPlatform::deezer, "https://www.deezer.com/search/Nina%20Blue"},
  };
  AppModel& model = makeModel();
  for (const auto& c : cases) {
    desktop_->openedURLs.clear();
    model.openTrack(*c.track, c.platform);
    EXPECT_THAT(desktop_->openedURLs, ElementsAre(c.opened))
        << c.track->id << " on " << displayName(c.platform);
  }
}

TEST_F(AppModelOpenTrack, ADesktopThatCannotOpenTheAddressSaysSoInTheError) {
  // The message quotes the title and names the service, while the address is the one that was
  // tried: the stored link in the first row, a search in the other two.
  const struct {
    Track track;
    MusicPlatform platform;
    std::string error;
    std::string address;
  } cases[] = {
      {songWithLink(MusicPlatform::spotify, "spotify:track:abc"), MusicPlatform::spotify,
       "Could not open “Blue” on Spotify: no web browser could be started.", "spotify:track:abc"},
      {Track{.id = "t-2", .title = " \t", .artist = "Nina"}, MusicPlatform::deezer,
       "Could not open “Untitled Track” on Deezer: no web browser could be started.",
       "https://www.deezer.com/search/Nina%20Untitled%20Track"},
      // Only the start of a very long title is quoted, so the reason still reads after it; the address
      // keeps the whole title.
      {Track{.id = "t-3", .title = std::string(32767, 'x'), .artist = "Nina"}, MusicPlatform::tidal,
       "Could not open “" + std::string(100, 'x') + "…” on Tidal: no web browser could be started.",
       "https://listen.tidal.com/search?q=Nina%20" + std::string(32767, 'x')},
  };
  AppModel& model = makeModel();
  // The failure text carries no full stop, since the report adds its own after the reason.
  desktop_->openFailure = "no web browser could be started";
  for (const auto& c : cases) {
    // Clearing the error first keeps the message of the previous case from satisfying this one.
    model.setError(std::nullopt);
    model.openTrack(c.track, c.platform);
    EXPECT_EQ(model.error(), c.error) << c.track.id;
    EXPECT_EQ(model.errorAddress(), c.address) << "the address to open by hand";
    // The record is not cleared in this loop, so the newest entry is the one that belongs to the
    // case; it shows that the address was tried before the failure was reported.
    EXPECT_EQ(desktop_->openedURLs.back(), c.address);
    EXPECT_EQ(model.status(), "Ready");
  }
  // Another error has no address.
  model.setError("Something else went wrong.");
  // The address belongs to the failed open alone, so an unrelated message must not leave the old
  // one behind to be offered with it.
  EXPECT_EQ(model.errorAddress(), std::nullopt);
}

TEST_F(AppModelOpenTrack, DoesNothingWithoutDesktopServices) {
  AppModelOptions without = options();
  // The fixture's desktop_ still exists but is no longer connected to the model, so an empty
  // record shows that the call stopped at the null check. The track carries a link that would
  // otherwise open.
  without.desktopServices = nullptr;
  AppModel& model = makeModel(without);
  model.openTrack(songWithLink(MusicPlatform::spotify, "spotify:track:abc"), MusicPlatform::spotify);
  EXPECT_THAT(desktop_->openedURLs, IsEmpty());
}

}  // namespace MERVANE_TEST_FILE_ID
