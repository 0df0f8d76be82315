#pragma once

#include <string>
#include <vector>

namespace mervane {

// What a playlist replace that can only append still has to send: the songs of the desired list that the
// playlist does not hold yet (a song the desired list holds more often than the playlist, for the
// difference), in the desired list's order, and whether the playlist keeps songs the desired list no
// longer has. Songs are compared by native id.
struct ReplaceDifference {
  std::vector<std::string> toAppend;
  bool keepsUnlisted = false;

  friend bool operator==(const ReplaceDifference&, const ReplaceDifference&) = default;
};

ReplaceDifference replaceDifference(const std::vector<std::string>& current,
                                    const std::vector<std::string>& desired);

}  // namespace mervane
