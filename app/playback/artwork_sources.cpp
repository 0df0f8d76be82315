/*
 * Builds the two callables that look for a song's artwork. The Music app one checks the persistent
 * id, feeds a generated script to the runner's standard input and reads back the temporary file
 * the script wrote. The catalogue one turns artist and album, or artist and title, into a search,
 * takes the first result's address, rewrites it to the larger size and downloads it. Failures on
 * either path, exceptions included, end as an empty optional, so a caller can't tell missing
 * artwork from a failed look-up. The two share no state.
 */
#include "app/playback/artwork_sources.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/connectors/search_query.h"
#include "core/connectors/subprocess_runner.h"
#include "core/connectors/url_encoding.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

namespace fs = std::filesystem;

constexpr double kExportTimeoutSeconds = 10;
// Given to each GET separately: a look-up that searches and then downloads has two such limits,
// one after the other.
constexpr std::chrono::seconds kCatalogueTimeout{10};

// The path inside a double-quoted script string: backslashes doubled first, then double quotes escaped.
std::string escapedForScript(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (const char c : path) {
    // Each input character is handled once, so the backslash put before a quote isn't doubled in
    // turn: the two characters \" come out as the four \\\".
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Writes the first artwork of the library song `persistentID` (hexadecimal, so spliced in as it is) into
// the file at `escapedPath` and answers "OK", or answers "NONE" when there is no such song or it has no
// artwork. A failed write closes the file and raises the error again.
std::string exportScript(const std::string& persistentID, const std::string& escapedPath) {
  const std::vector<std::string> lines{
      R"(tell application "Music")",
      R"(    set matched to (every track of library playlist 1 whose persistent ID is ")" + persistentID +
          R"("))",
      R"(    if (count of matched) is 0 then return "NONE")",
      R"(    set t to item 1 of matched)",
      R"(    if (count of artworks of t) is 0 then return "NONE")",
      R"(    set rawBytes to raw data of artwork 1 of t)",
      R"(end tell)",
      R"(set f to open for access POSIX file ")" + escapedPath + R"(" with write permission)",
      R"(try)",
      R"(    set eof of f to 0)",
      R"(    write rawBytes to f)",
      R"(    close access f)",
      R"(on error errMsg)",
      R"(    try)",
      R"(        close access f)",
      R"(    end try)",
      R"(    error errMsg)",
      R"(end try)",
      R"(return "OK")",
  };
  std::string script;
  for (const std::string& line : lines) {
    // Newlines go between lines, with none after the last.
    if (!script.empty()) script += '\n';
    script += line;
  }
  return script;
}

// An existing but empty file gives an empty string, not none.
std::optional<std::string> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Removes the file at `path` when the object goes, whatever happened in between.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    // The overload with an error code doesn't throw, as a destructor must not; a file that was
    // never created is no error either.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // A copy would remove the file at the end of its own life, while the original still needs it.
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  fs::path path_;
};

std::optional<std::string> exportFromMusicApp(const std::string& runnerPath,
                                              const std::string& temporaryFolder,
                                              const std::string& persistentID, std::stop_token stop) {
  // Has to come before the script is built, because the id goes into it unescaped.
  if (!isValidApplePersistentID(persistentID)) return std::nullopt;
  // `temp_directory_path()` can throw outside the `try` below; the callable in
  // makeArtworkSources() catches that.
  const fs::path folder = temporaryFolder.empty() ? fs::temp_directory_path() : fs::path(temporaryFolder);
  // A new name for each call keeps exports that run at the same time in one folder out of each
  // other's files.
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const fs::path file = folder / ("mervane-art-" + uuid.toStdString() + ".img");
  const std::string script = exportScript(persistentID, escapedForScript(file.string()));

  // Set up before the runner starts, so each return below removes the file. The last one reads it
  // first: the result is complete before locals are destroyed.
  const RemovedAtEnd removal(file);
  try {
    const SubprocessOutput output =
        SubprocessRunner::run(runnerPath, {"-"}, script, kExportTimeoutSeconds, std::move(stop));
    // The status alone isn't enough, since a "NONE" script also ends with 0.
    if (output.status != 0 || output.stdoutString() != "OK") return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return fileBytes(file);
}

// The reply's body for a GET of `url`; none for a transport error, a stop or a status outside 200 to 299.
std::optional<std::string> get(HttpClient& client, const std::string& url, std::stop_token stop) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = kCatalogueTimeout;
  HttpResponse response = client.send(request, std::move(stop));
  if (response.status < 200 || response.status > 299) return std::nullopt;
  // The explicit move is needed: a member of a local isn't moved implicitly on return, and the
  // whole body would be copied.
  return std::move(response.body);
}

// The first result's 100-pixel artwork address; none unless the body is an object whose "results" is an
// array of objects, the first with a text "artworkUrl100".
std::optional<std::string> firstArtworkAddress(const std::string& body) {
  boost::system::error_code error;
  const boost::json::value reply = boost::json::parse(body, error);
  if (error || !reply.is_object()) return std::nullopt;
  const boost::json::value* results = reply.get_object().if_contains("results");
  if (results == nullptr || !results->is_array() || results->get_array().empty()) return std::nullopt;
  // One odd entry spoils the whole reply: [{...}, 7] gives none even when its first entry is good.
  for (const boost::json::value& result : results->get_array()) {
    if (!result.is_object()) return std::nullopt;
  }
  const boost::json::value* address = results->get_array().front().get_object().if_contains("artworkUrl100");
  if (address == nullptr || !address->is_string()) return std::nullopt;
  return std::string(address->get_string());
}

// The search resumes after the inserted text, so `to` may contain `from`. `from` must not be
// empty, or the loop would not end.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An absolute address whose scheme is written exactly "https", with a host.
bool isHTTPSAddress(const std::string& address) {
  // Tested on the raw text because QUrl lower-cases the scheme, which would let "HTTPS:" through.
  if (!address.starts_with("https:")) return false;
  // Strict mode rejects a raw space in the path, which tolerant mode would percent-encode.
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty();
}

std::optional<std::string> lookUpInCatalogue(HttpClient& client, const std::string& catalogueBase,
                                             const std::string& artist, const std::string& album,
                                             const std::string& title, const std::stop_token& stop) {
  // Judged before trimming: an album of two spaces still searches albums, with the artist alone
  // left as the term.
  const bool byAlbum = !album.empty();
  const std::string term =
      boundedSearchQuery(trimmingWhitespaceAndNewlines(artist + " " + (byAlbum ? album : title)));
  if (term.empty()) return std::nullopt;
  const std::optional<std::string> searchURL = urlWithQueryItems(
      catalogueBase, "/search",
      {{"term", term}, {"media", "music"}, {"entity", byAlbum ? "album" : "song"}, {"limit", "3"}});
  if (!searchURL) return std::nullopt;

  const std::optional<std::string> body = get(client, *searchURL, stop);
  if (!body) return std::nullopt;
  const std::optional<std::string> small = firstArtworkAddress(*body);
  if (!small) return std::nullopt;
  const std::string address = replacingAll(*small, "100x100bb", "300x300bb");
  // Checked after the replacement, so the address tested is the very one requested.
  if (!isHTTPSAddress(address)) return std::nullopt;
  return get(client, address, stop);
}

}  // namespace

ArtworkSources makeArtworkSources(ArtworkSourceOptions options) {
  ArtworkSources sources;
  sources.musicApp = [runnerPath = options.runnerPath, temporaryFolder = options.temporaryFolder](
                         const std::string& persistentID,
                         std::stop_token stop) -> std::optional<std::string> {
    // Keeps the header's promise that the sources don't throw.
    try {
      return exportFromMusicApp(runnerPath, temporaryFolder, persistentID, std::move(stop));
    } catch (...) {
      return std::nullopt;
    }
  };
  sources.catalogue = [base = std::move(options.catalogueBase), client = std::move(options.httpClient)](
                          const std::string& artist, const std::string& album, const std::string& title,
                          std::stop_token stop) -> std::optional<std::string> {
    if (!client) return std::nullopt;
    try {
      return lookUpInCatalogue(*client, base, artist, album, title, stop);
    } catch (...) {
      return std::nullopt;
    }
  };
  return sources;
}

}  // namespace mervane
