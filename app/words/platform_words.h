#pragma once

// The words by which the program's texts name parts of the desktop it runs on: its file manager, the
// computer itself and the store that keeps credentials. A menu item, page, sheet, alert, tooltip or status
// that names one of them takes the word from here and never spells it itself:
//   "Show Backups in " + kFileManagerName              "Show Backups in Files"
//   "stay on " + kThisComputer                         "stay on this computer"
//   "Saved Tidal access token in the " + kKeyringName  "Saved Tidal access token in the system keyring"
// The core library cannot see this header; its own messages spell the same words.

namespace mervane {

// The desktop's file manager, which shows a folder or a file selected in its folder.
inline constexpr char kFileManagerName[] = "Files";
// The machine the program runs on; lower case, as it stands inside a sentence.
inline constexpr char kThisComputer[] = "this computer";
// The desktop's store of passwords and tokens; lower case and without its article ("the system keyring").
inline constexpr char kKeyringName[] = "system keyring";

}  // namespace mervane
