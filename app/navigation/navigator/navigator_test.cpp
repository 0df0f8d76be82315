/*
 * Checks the navigator's state changes together with the exact signals they send, and also the
 * duration text, the filter raw values and route equality. The signal tests share one pattern:
 * bring a navigator into a starting state, attach a recorder, act, then compare the recorded names
 * in order. A recorder hears only what is emitted after it is built, so its place among the setup
 * lines matters. The recorder is a QObject class defined in a source file, which is why the
 * generated moc file is included at the end.
 */
#include "app/navigation/navigator/navigator.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSet>
#include <functional>
#include <string>
#include <vector>

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// Records the names of every signal a navigator emits, in order.
class SignalRecorder : public QObject {
  Q_OBJECT

 public:
  // Connects through the meta-object instead of naming signals, so a signal added to Navigator is
  // recorded without touching this class. The recorder is declared after its navigator in the
  // tests and is therefore destroyed first.
  explicit SignalRecorder(Navigator& navigator) {
    const QMetaObject& meta = Navigator::staticMetaObject;
    // The string lookup finds `record()` only because it is declared under `Q_SLOTS`; renaming the
    // slot means changing this text as well.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    // Starting at `methodOffset()` leaves out what QObject itself declares, such as `destroyed`.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      const QMetaMethod method = meta.method(i);
      if (method.methodType() == QMetaMethod::Signal) QObject::connect(&navigator, method, this, slot);
    }
  }

  std::vector<std::string> names;

 private Q_SLOTS:
  // `sender()` and `senderSignalIndex()` are valid only while a slot runs for a signal, so the
  // name is looked up here. The index counts inherited methods too, which matches
  // `QMetaObject::method`.
  void record() { names.push_back(sender()->metaObject()->method(senderSignalIndex()).name().toStdString()); }
};

// `name` is a label for failure messages in one test and the expected signal name in another.
struct Assignment {
  std::string name;
  std::function<void(Navigator&)> apply;
};

// Moves every property away from its default, so that both defaults and other values are re-assigned.
void setNonDefaults(Navigator& navigator) {
  // The fresh-equal-value case below rebuilds exactly this route, so the id "p1" has to match
  // there.
  navigator.setRoute(Route::playlist("p1"));
  navigator.setQuery("beat");
  navigator.setPlatformFilter(PlatformFilter::tidal);
  navigator.setDuplicateFilter(DuplicateFilter::crossAlbum);
  // Given out of order on purpose of no test result: the set sorts them, so the selection reads
  // t1, t2.
  navigator.setSelection({"t2", "t1"});
  navigator.setShowInspector(false);
  navigator.setRestoreRevisionRequest(RevisionInfo{.id = "r1", .parent = std::nullopt, .message = "Import"});
  navigator.setConfirmDeduplicate(true);
  navigator.setConfirmAppleMusicDeduplicate(true);
  navigator.setExpandedRevisions({"r1"});
  navigator.setExpandedBackups({"b1"});
  // The order of these calls is the order of signals expected by the test of changed values; a new
  // line here needs a new name there.
  navigator.setFindRequests(4);
}

// Covers the setters that compare before storing. Each entry reads a property and assigns it back,
// which must stay silent.
TEST(Navigator, AssigningTheCurrentValueNotifiesNobody) {
  const std::vector<Assignment> sameValue = {
      {"route", [](Navigator& n) { n.setRoute(n.route()); }},
      {"route by a fresh equal value",
       [](Navigator& n) {
         // Builds a new Route instead of copying the current one, so equality has to come from the
         // content. At the default this is All Songs; otherwise the id "p1" is put together at run
         // time.
         n.setRoute(n.route() == Route::allSongs() ? Route::allSongs()
                                                   : Route::playlist(std::string("p") + "1"));
       }},
      {"query", [](Navigator& n) { n.setQuery(n.query()); }},
      {"platform filter", [](Navigator& n) { n.setPlatformFilter(n.platformFilter()); }},
      {"duplicate filter", [](Navigator& n) { n.setDuplicateFilter(n.duplicateFilter()); }},
      {"selection", [](Navigator& n) { n.setSelection(n.selection()); }},
      {"show inspector", [](Navigator& n) { n.setShowInspector(n.showInspector()); }},
      {"restore revision", [](Navigator& n) { n.setRestoreRevisionRequest(n.restoreRevisionRequest()); }},
      {"confirm deduplicate", [](Navigator& n) { n.setConfirmDeduplicate(n.confirmDeduplicate()); }},
      {"confirm Music app deduplicate",
       [](Navigator& n) { n.setConfirmAppleMusicDeduplicate(n.confirmAppleMusicDeduplicate()); }},
      {"expanded revisions", [](Navigator& n) { n.setExpandedRevisions(n.expandedRevisions()); }},
      {"expanded backups", [](Navigator& n) { n.setExpandedBackups(n.expandedBackups()); }},
      {"find requests", [](Navigator& n) { n.setFindRequests(n.findRequests()); }},
  };
  // The first pass assigns the defaults again, the second the values from `setNonDefaults`.
  for (const bool defaults : {true, false}) {
    for (const Assignment& assignment : sameValue) {
      // A new navigator per entry keeps one assignment from influencing the next.
      Navigator navigator;
      if (!defaults) setNonDefaults(navigator);
      // Attached after the setup, whose own signals would otherwise fill the list.
      SignalRecorder recorder(navigator);
      assignment.apply(navigator);
      EXPECT_TRUE(recorder.names.empty()) << assignment.name << (defaults ? " at its default" : " changed");
    }
  }
}

// Comparing the full list proves three things at once: each setter sends its own signal, sends it
// once, and triggers no other.
TEST(Navigator, ChangedValuesNotifyTheirOwnSignalOnce) {
  Navigator navigator;
  SignalRecorder recorder(navigator);
  setNonDefaults(navigator);
  EXPECT_EQ(recorder.names,
            (std::vector<std::string>{"routeChanged", "queryChanged", "platformFilterChanged",
                                      "duplicateFilterChanged", "selectionChanged", "showInspectorChanged",
                                      "restoreRevisionRequestChanged", "confirmDeduplicateChanged",
                                      "confirmAppleMusicDeduplicateChanged", "expandedRevisionsChanged",
                                      "expandedBackupsChanged", "findRequestsChanged"}));
  recorder.names.clear();
  // The id, parent and message repeat the revision set before and only `changes` differs, so a
  // signal here shows that the comparison goes beyond the id.
  navigator.setRestoreRevisionRequest(
      RevisionInfo{.id = "r1", .parent = std::nullopt, .message = "Import", .changes = 2});
  EXPECT_EQ(recorder.names, std::vector<std::string>{"restoreRevisionRequestChanged"});
}

TEST(Navigator, EveryRequestAssignmentNotifiesEvenWithTheSameContent) {
  // Each entry assigns a request back to itself, content and id included, and is named after the
  // signal it must send.
  const std::vector<Assignment> requests = {
      {"trackEditorChanged", [](Navigator& n) { n.setTrackEditor(n.trackEditor()); }},
      {"playlistEditorChanged", [](Navigator& n) { n.setPlaylistEditor(n.playlistEditor()); }},
      {"smartPlaylistEditorChanged", [](Navigator& n) { n.setSmartPlaylistEditor(n.smartPlaylistEditor()); }},
      {"manualMatchRequestChanged", [](Navigator& n) { n.setManualMatchRequest(n.manualMatchRequest()); }},
      {"addToPlaylistRequestChanged",
       [](Navigator& n) { n.setAddToPlaylistRequest(n.addToPlaylistRequest()); }},
      {"deleteTracksRequestChanged", [](Navigator& n) { n.setDeleteTracksRequest(n.deleteTracksRequest()); }},
      {"deletePlaylistRequestChanged",
       [](Navigator& n) { n.setDeletePlaylistRequest(n.deletePlaylistRequest()); }},
      {"authSheetRequestChanged", [](Navigator& n) { n.setAuthSheetRequest(n.authSheetRequest()); }},
  };
  Navigator navigator;
  // Four requests are filled and the other four stay empty, so the loop covers assigning a value
  // over an equal value as well as none over none.
  navigator.setTrackEditor(TrackEditorRequest::make(std::nullopt, "p1"));
  navigator.setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt));
  navigator.setAddToPlaylistRequest(AddToPlaylistRequest::make({"t1", "t2"}));
  navigator.setAuthSheetRequest(PlatformAuthSheetRequest::make(MusicPlatform::spotify));
  SignalRecorder recorder(navigator);
  for (const Assignment& assignment : requests) {
    // One recorder serves all entries, so the names of the previous entry have to go first.
    recorder.names.clear();
    assignment.apply(navigator);
    // The second call repeats the first exactly; two recorded names show that neither was dropped.
    assignment.apply(navigator);
    EXPECT_EQ(recorder.names, (std::vector<std::string>{assignment.name, assignment.name}));
  }
}

// Mixes edits that change something with edits that change nothing, and expects one signal from
// each call.
TEST(Navigator, InPlaceChangesAlwaysNotify) {
  Navigator navigator;
  navigator.setSelection({"t1"});
  navigator.setExpandedRevisions({"r1"});
  SignalRecorder recorder(navigator);

  // Nothing is removed here, yet `selectionChanged` is expected, just as for the real removal on
  // the next line.
  navigator.removeFromSelection({"absent"});
  navigator.removeFromSelection({"t1"});
  navigator.toggleShowInspector();
  // "r1" is already expanded and "absent" never was, so these two calls leave the set alone but
  // still account for two signals.
  navigator.insertExpandedRevision("r1");
  navigator.removeExpandedRevision("absent");
  navigator.insertExpandedBackup("b1");
  navigator.removeExpandedBackup("b1");

  EXPECT_EQ(recorder.names,
            (std::vector<std::string>{"selectionChanged", "selectionChanged", "showInspectorChanged",
                                      "expandedRevisionsChanged", "expandedRevisionsChanged",
                                      "expandedBackupsChanged", "expandedBackupsChanged"}));
  EXPECT_TRUE(navigator.selection().empty());
  EXPECT_FALSE(navigator.showInspector());
  // The no-op insert and removal must not have disturbed the one expanded revision.
  EXPECT_EQ(navigator.expandedRevisions(), std::set<std::string>{"r1"});
  EXPECT_TRUE(navigator.expandedBackups().empty());
}

// Other tests rely on these starting values, for example when they count finds up from 0.
TEST(Navigator, StartsAtItsDefaults) {
  const Navigator navigator;
  EXPECT_EQ(navigator.route(), Route::allSongs());
  EXPECT_EQ(navigator.query(), "");
  EXPECT_EQ(navigator.platformFilter(), PlatformFilter::all);
  EXPECT_EQ(navigator.duplicateFilter(), DuplicateFilter::all);
  EXPECT_TRUE(navigator.selection().empty());
  EXPECT_TRUE(navigator.showInspector());
  // An optional converts to true when it holds a value, so a single request present at the start
  // fails this check.
  EXPECT_FALSE(navigator.trackEditor() || navigator.playlistEditor() || navigator.smartPlaylistEditor() ||
               navigator.manualMatchRequest() || navigator.addToPlaylistRequest() ||
               navigator.deleteTracksRequest() || navigator.deletePlaylistRequest() ||
               navigator.restoreRevisionRequest() || navigator.authSheetRequest());
  EXPECT_FALSE(navigator.confirmDeduplicate() || navigator.confirmAppleMusicDeduplicate());
  EXPECT_EQ(navigator.findRequests(), 0);
}

// Each case lists the signals in the order `navigate` sends them: selection, route, query.
TEST(Navigator, NavigateClearsTheSelectionOnlyWhenTheRouteChangesAndAlwaysTheQuery) {
  struct Case {
    Route from;
    Route to;
    bool keepsSelection;
    std::vector<std::string> signals;
  };
  // The third case keeps the id "a" and changes only the kind, which must count as another page.
  // The cases with equal routes keep the selection and report just the cleared query.
  const std::vector<Case> cases = {
      {Route::playlist("a"), Route::playlist("a"), true, {"queryChanged"}},
      {Route::playlist("b"),
       Route::playlist("a"),
       false,
       {"selectionChanged", "routeChanged", "queryChanged"}},
      {Route::playlist("a"),
       Route::smartPlaylist("a"),
       false,
       {"selectionChanged", "routeChanged", "queryChanged"}},
      {Route::history(), Route::history(), true, {"queryChanged"}},
      {Route::favorites(), Route::connections(), false, {"selectionChanged", "routeChanged", "queryChanged"}},
  };
  for (const Case& c : cases) {
    Navigator navigator;
    // Uses the plain setters, since `navigate` would wipe the selection and query that this setup
    // needs.
    navigator.setRoute(c.from);
    navigator.setSelection({"t1", "t2"});
    // Selection and query must be non-empty here: clearing an already empty one sends no signal,
    // and the expected lists would not match.
    navigator.setQuery("abc");
    SignalRecorder recorder(navigator);
    navigator.navigate(c.to);
    EXPECT_EQ(navigator.route(), c.to);
    EXPECT_EQ(navigator.query(), "");
    const std::set<std::string> expected =
        c.keepsSelection ? std::set<std::string>{"t1", "t2"} : std::set<std::string>{};
    EXPECT_EQ(navigator.selection(), expected);
    EXPECT_EQ(recorder.names, c.signals) << "to " << c.to.id();
  }
}

// The first half starts on a page that is not a library page, the second on one that is.
TEST(Navigator, FindLeavesOtherPagesForAllSongsAndAlwaysCounts) {
  Navigator fromHistory;
  fromHistory.setRoute(Route::history());
  fromHistory.setSelection({"t1"});
  // Starting from 3 shows that a find adds to the counter rather than setting it: the result is 4.
  fromHistory.setFindRequests(3);
  fromHistory.find();
  EXPECT_EQ(fromHistory.route(), Route::allSongs());
  EXPECT_TRUE(fromHistory.selection().empty());
  EXPECT_EQ(fromHistory.query(), "");
  EXPECT_EQ(fromHistory.findRequests(), 4);

  Navigator onFavorites;
  onFavorites.setRoute(Route::favorites());
  onFavorites.setSelection({"t1"});
  onFavorites.setQuery("love");
  SignalRecorder recorder(onFavorites);
  onFavorites.find();
  // Two finds in a row must give two signals and a count of 2. No route, query or selection signal
  // may appear between them, because Favorites is a library page.
  onFavorites.find();
  EXPECT_EQ(recorder.names, (std::vector<std::string>{"findRequestsChanged", "findRequestsChanged"}));
  EXPECT_EQ(onFavorites.route(), Route::favorites());
  EXPECT_EQ(onFavorites.query(), "love");
  EXPECT_EQ(onFavorites.selection(), std::set<std::string>{"t1"});
  EXPECT_EQ(onFavorites.findRequests(), 2);
}

// An id in the route is not enough to become the target; the route has to be a plain playlist.
TEST(Navigator, NewTrackTargetsOnlyTheRoutedPlaylist) {
  struct Case {
    Route route;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {Route::playlist("p7"), "p7"},
      {Route::smartPlaylist("s1"), std::nullopt},
      {Route::allSongs(), std::nullopt},
      {Route::history(), std::nullopt},
  };
  for (const Case& c : cases) {
    Navigator navigator;
    navigator.setRoute(c.route);
    // The search text has no influence on the request; it is set to show that.
    navigator.setQuery("typed");
    navigator.newTrack();
    // A fatal assertion, because the lines below dereference the optional.
    ASSERT_TRUE(navigator.trackEditor().has_value());
    EXPECT_FALSE(navigator.trackEditor()->track.has_value());
    EXPECT_EQ(navigator.trackEditor()->targetPlaylistID, c.target) << c.route.id();
  }
}

TEST(Navigator, EachRequestGetsAFreshId) {
  Navigator navigator;
  navigator.newTrack();
  // Has to be a copy: `editTrack` replaces the stored request, and a reference into the old one
  // would not keep the first id.
  const std::string first = navigator.trackEditor()->id;
  const Track track{.id = "t9", .title = "Song"};
  navigator.editTrack(track);
  const std::string second = navigator.trackEditor()->id;
  // 36 characters is the usual text form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(first, second);
  EXPECT_EQ(navigator.trackEditor()->track, track);
  // Editing an existing song never carries a playlist target, whatever the route is.
  EXPECT_FALSE(navigator.trackEditor()->targetPlaylistID.has_value());
  // Equal content still gives different ids, which is how two requests are told apart.
  EXPECT_NE(AddToPlaylistRequest::make({"a"}).id, AddToPlaylistRequest::make({"a"}).id);
  // "b" stays ahead of "a": a request keeps the caller's order, while the navigator's selection is
  // sorted.
  EXPECT_EQ(DeleteTracksRequest::make({"b", "a"}, "p").trackIDs, (std::vector<std::string>{"b", "a"}));
}

// The cases sit on both sides of each limit: 119999 ms is still 1 minute and 120000 is 2, while
// 3599999 stays at "59 min" and 3600000 switches to hours. The minimum of one minute does not
// apply in the hour form, hence "1 hr 0 min".
TEST(FormatTotalDuration, RoundsDownToMinutesWithAtLeastOneAndHoursFromSixtyMinutes) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 min"},
      {-5, "0 min"},
      {1, "1 min"},
      {119999, "1 min"},
      {120000, "2 min"},
      {3599999, "59 min"},
      {3600000, "1 hr 0 min"},
      {5400000, "1 hr 30 min"},
      {90061000, "25 hr 1 min"},
  };
  for (const auto& [ms, text] : cases)
    EXPECT_EQ(formatTotalDuration(ms), text) << ms;
}

// The lookup is case-sensitive and wants the complete text, so changing a displayed filter name
// also changes what can be read back.
TEST(Filters, MadeOnlyFromTheirExactRawValues) {
  EXPECT_EQ(fromRawValue<PlatformFilter>("Spotify"), PlatformFilter::spotify);
  EXPECT_EQ(fromRawValue<PlatformFilter>("spotify"), std::nullopt);
  EXPECT_EQ(fromRawValue<PlatformFilter>("Not Yet Synced"), PlatformFilter::missingOnTargets);
  EXPECT_EQ(fromRawValue<DuplicateFilter>("Cross-Album / Deluxe"), DuplicateFilter::crossAlbum);
  EXPECT_EQ(fromRawValue<DuplicateFilter>("cross-album / deluxe"), std::nullopt);
  // Round trip over the whole menu list: two filters sharing one raw value would fail here.
  for (const PlatformFilter filter : kAllPlatformFilters)
    EXPECT_EQ(fromRawValue<PlatformFilter>(rawValue(filter)), filter);
}

TEST(RouteTest, EqualityAndHashFollowTheCaseAndTheId) {
  // The entries must differ pairwise. They include the same id under two kinds and ids that differ
  // only in case, "a" and "A".
  const std::vector<Route> distinct = {
      Route::allSongs(),    Route::favorites(),   Route::duplicates(),       Route::unmatched(),
      Route::playlist("a"), Route::playlist("b"), Route::smartPlaylist("a"), Route::connections(),
      Route::history(),     Route::setup(),       Route::playlist("A"),      Route::smartPlaylist(""),
  };
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    // Compares every pair in both directions, with equality expected only on the diagonal.
    for (std::size_t j = 0; j < distinct.size(); ++j)
      EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << j;
  }
  QSet<Route> set;
  for (const Route& route : distinct)
    set.insert(route);
  // These two are already in the set, so its size must still equal the length of the list.
  set.insert(Route::playlist("a"));
  set.insert(Route::history());
  EXPECT_EQ(set.size(), static_cast<qsizetype>(distinct.size()));
  // Equal routes must hash alike for the same seed, or QSet could store one twice.
  EXPECT_EQ(qHash(Route::playlist("x"), 7), qHash(Route::playlist(std::string("x")), 7));
  // Different kinds may collide in principle; this checks that for this id and seed the kind does
  // affect the hash.
  EXPECT_NE(qHash(Route::playlist("x"), 7), qHash(Route::smartPlaylist("x"), 7));
}

// This split decides whether `find()` stays on the current page or moves to All Songs, so a new
// kind of route belongs in one of the two lists.
TEST(RouteTest, LibraryRoutesAreTheSongListPages) {
  for (const Route& route : {Route::allSongs(), Route::favorites(), Route::duplicates(), Route::unmatched(),
                             Route::playlist("p"), Route::smartPlaylist("s")})
    EXPECT_TRUE(route.isLibrary());
  for (const Route& route : {Route::connections(), Route::history(), Route::setup()})
    EXPECT_FALSE(route.isLibrary());
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane

#include "navigator_test.moc"
