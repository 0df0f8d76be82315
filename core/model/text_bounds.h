#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// How long the texts of songs and playlists may be once they come in from a service or a playlist file,
// and how much of a name a message quotes. A text is measured in UTF-16 code units, as the editors' text
// fields count it, so that every text a song or playlist keeps loads whole into its editor.

namespace mervane {

// The most UTF-16 code units a song's or playlist's text keeps: what an editor's text field takes.
inline constexpr std::size_t kMostTextCharacters = 32767;

// Cuts well-formed UTF-8 `text` to at most kMostTextCharacters UTF-16 code units, between two code points
// (never inside a UTF-8 sequence, nor between the two halves of a surrogate pair), and brings what is left
// to composed form. True when it cut; a text within the bound is left as it is.
bool boundText(std::string& text);
// The same for a text that may be absent.
bool boundText(std::optional<std::string>& text);

// Counts, for the song records made on the calling thread while it lives, how many of their texts were cut
// (PlatformTrackSnapshot::normalized tells it), by the song's native id, and the same for the playlists a
// read cuts as it meets them: a read that meets one song twice
// (a favourite that is also in a playlist) counts its texts once, as its snapshot keeps the song once.
// Nested tallies all count. One thread only: create and read it on the thread that reads.
class ShortenedTextTally {
 public:
  ShortenedTextTally();
  ~ShortenedTextTally();
  ShortenedTextTally(const ShortenedTextTally&) = delete;
  ShortenedTextTally& operator=(const ShortenedTextTally&) = delete;

  // Records that the song with `nativeID` was made with `count` texts cut (the last record of an id with
  // texts cut counts), in every tally alive on this thread.
  static void recordSong(const std::string& nativeID, std::int64_t count);
  // The same for a playlist, cut as it was read.
  static void recordPlaylist(const std::string& nativeID, std::int64_t count);

  // The texts cut of the song last recorded with `nativeID`; 0 for none.
  std::int64_t cutTextsOf(const std::string& nativeID) const {
    if (songs_.empty()) return 0;
    const auto found = songs_.find(nativeID);
    return found == songs_.end() ? 0 : found->second;
  }
  // The texts cut of the playlist last recorded with `nativeID`; 0 for none.
  std::int64_t cutTextsOfPlaylist(const std::string& nativeID) const {
    if (playlists_.empty()) return 0;
    const auto found = playlists_.find(nativeID);
    return found == playlists_.end() ? 0 : found->second;
  }

 private:
  ShortenedTextTally* outer_;
  std::unordered_map<std::string, std::int64_t> songs_;
  std::unordered_map<std::string, std::int64_t> playlists_;
};

// While one lives on a thread, the stored records decoded there (songs and their references, playlists,
// services' reads and account names, smart playlists) get every text cut to kMostTextCharacters as
// boundText cuts it, and it counts the different texts cut: a title kept with its song, the song's
// references and the services' reads counts once. Records decoded while none lives keep their texts whole.
// Nested ones all count. One thread only: create and read it on the thread that decodes.
class StoredTextBound {
 public:
  StoredTextBound();
  ~StoredTextBound();
  StoredTextBound(const StoredTextBound&) = delete;
  StoredTextBound& operator=(const StoredTextBound&) = delete;

  // What a record's decoder calls for each of its texts. A text within the bound costs one comparison.
  static void apply(std::string& text) {
    if (text.size() > kMostTextCharacters) cutLong(text);
  }
  static void apply(std::optional<std::string>& text) {
    if (text) apply(*text);
  }

  // The number of different texts cut while this one lived.
  std::int64_t shortenedTexts() const { return static_cast<std::int64_t>(cut_.size()); }

 private:
  static void cutLong(std::string& text);

  StoredTextBound* outer_;
  std::unordered_set<std::size_t> cut_;  // the hashes of the whole texts cut
};

// "<count> texts were longer than 32,767 characters and were shortened." ("1 text was …" for one).
std::string shortenedTextsNote(std::int64_t count);

// The most characters (grapheme clusters) of a name that a message quotes.
inline constexpr std::size_t kMostQuotedCharacters = 100;

// The name as a message shows it: its first kMostQuotedCharacters characters, followed by "…" when the
// name is longer. A name of unusually long characters (many combining marks on one letter) is cut after as
// many code points instead.
std::string nameExcerpt(std::string_view name);
// nameExcerpt between curly quotes: “name”.
std::string quotedName(std::string_view name);

}  // namespace mervane
