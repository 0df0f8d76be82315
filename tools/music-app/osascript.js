#!/usr/bin/env node
// A simulated Music app behind a simulated script runner, for tests only. It is called as
//   node osascript.js --library <library.json> -l JavaScript -
// reads a script from standard input and runs it in a `vm` context that offers the Music app's scripting
// objects over the library file, then prints the value of the script's last statement. README.md beside
// this file describes the library file and what is simulated. Called with "-" alone instead of
// "-l JavaScript -", it takes only the artwork export AppleScript (see exportArtwork).
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');
const crypto = require('crypto');

function writeLine(fd, text) {
  fs.writeSync(fd, text + '\n');
}

const argv = process.argv.slice(2);
if (argv.length < 2 || argv[0] !== '--library') {
  writeLine(2, 'osascript.js: the first arguments must be --library <file>');
  process.exit(1);
}
const libraryPath = argv[1];
const runArguments = argv.slice(2);
const runLogPath = libraryPath + '.log';

function logRun(entry) {
  fs.appendFileSync(runLogPath, JSON.stringify(Object.assign({ pid: process.pid }, entry)) + '\n');
}

const script = fs.readFileSync(0, 'utf8');
logRun({ event: 'start', arguments: runArguments, script });

// "-" alone: the one AppleScript simulated, the artwork export (see exportArtwork below).
const exportMode = runArguments.length === 1 && runArguments[0] === '-';
if (!exportMode && (runArguments.length !== 3 || runArguments[0] !== '-l' || runArguments[1] !== 'JavaScript' ||
                    runArguments[2] !== '-')) {
  writeLine(2, 'osascript: only "-l JavaScript -" or "-" (the script on standard input) is supported');
  logRun({ event: 'end', status: 1, requests: 0 });
  process.exit(1);
}

const library = JSON.parse(fs.readFileSync(libraryPath, 'utf8'));
if (library.hang === true) {
  // Blocks this thread for good without using the processor; only a signal ends the run.
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
}

// The library file must be consistent: distinct song ids, and every entry names a known song.

const songs = new Map();
for (const song of library.songs || []) {
  if (typeof song.persistentID !== 'string' || songs.has(song.persistentID)) {
    writeLine(2, 'osascript.js: every song needs a distinct text "persistentID"');
    process.exit(2);
  }
  songs.set(song.persistentID, song);
}
function requireKnownSongs(ids, where) {
  for (const id of ids) {
    if (!songs.has(id)) {
      writeLine(2, `osascript.js: ${where} names the unknown song ${id}`);
      process.exit(2);
    }
  }
}
library.library = library.library || [];
library.playlists = library.playlists || [];
requireKnownSongs(library.library, 'the library list');
for (const playlist of library.playlists) requireKnownSongs(playlist.tracks || [], `playlist ${playlist.name}`);

// The player: its state, its position in seconds and the persistent id of the song it holds (null: none).
const kPlayerStates = ['stopped', 'playing', 'paused'];
const storedPlayer = library.player === undefined ? {} : library.player;
if (storedPlayer === null || typeof storedPlayer !== 'object' ||
    storedPlayer.state !== undefined && !kPlayerStates.includes(storedPlayer.state) ||
    storedPlayer.position !== undefined && !isPosition(storedPlayer.position) ||
    storedPlayer.currentTrack !== undefined && storedPlayer.currentTrack !== null &&
        typeof storedPlayer.currentTrack !== 'string') {
  writeLine(2, 'osascript.js: "player" needs a "state" of stopped, playing or paused, a "position" of 0 or ' +
                   'more and a "currentTrack" that is a text or null');
  process.exit(2);
}
const player = {
  state: storedPlayer.state ?? 'stopped',
  position: storedPlayer.position ?? 0,
  currentTrack: storedPlayer.currentTrack ?? null,
};

function isPosition(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

// Entries of the library playlist are objects, so that a track specifier names one entry even when a
// song is listed twice.
let libraryEntries = library.library.map((id) => ({ id }));
let changed = false;
let requests = 0;

function request() {
  requests += 1;
}

function sameID(a, b) {
  // The app compares texts without regard to letter case.
  return typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
}

function missingObject() {
  return new Error("Can't get object.");
}

function freshPersistentID() {
  for (;;) {
    const id = crypto.randomBytes(8).toString('hex').toUpperCase();
    if (!songs.has(id) && !library.playlists.some((p) => sameID(p.persistentID, id))) return id;
  }
}

const trackProperties = {
  persistentID: (song) => song.persistentID,
  name: (song) => song.name ?? '',
  artist: (song) => song.artist ?? '',
  album: (song) => song.album ?? '',
  albumArtist: (song) => song.albumArtist ?? '',
  duration: (song) => song.duration ?? null,
  year: (song) => song.year ?? 0,
  genre: (song) => song.genre ?? '',
  favorited: (song) => song.favorited === true,
};

function playlistClass(playlist) {
  if (playlist.classFails === true) throw new Error("Can't get class of playlist.");
  return playlist.folder === true ? 'folderPlaylist' : 'userPlaylist';
}

// Smart, Genius, folder and special playlists take no tracks from a script.
function acceptsTracks(playlist) {
  return playlist.smart !== true && playlist.genius !== true && playlist.folder !== true &&
      !playlist.distinguishedKind;
}

// What each specifier proxy stands for.
const targets = new WeakMap();

// A strict object: reading a property it does not offer throws, as does any assignment it does not
// accept. `call` makes it callable, `index` answers numeric keys. Symbol-keyed reads (inspection,
// coercion) see nothing.
function strictObject(kind, target, { properties = {}, setters = {}, call = null, index = null } = {}) {
  const proxy = new Proxy(call ? () => {} : {}, {
    get(_, key) {
      if (typeof key === 'symbol') return undefined;
      if (Object.prototype.hasOwnProperty.call(properties, key)) return properties[key]();
      if (index && /^[0-9]+$/.test(key)) return index(Number(key));
      throw new Error(`${kind} has no property "${key}".`);
    },
    set(_, key, value) {
      if (typeof key === 'string' && Object.prototype.hasOwnProperty.call(setters, key)) {
        setters[key](value);
        return true;
      }
      throw new Error(`Can't set property "${String(key)}" of ${kind}.`);
    },
    has(_, key) {
      return typeof key === 'string' && Object.prototype.hasOwnProperty.call(properties, key);
    },
    apply(_, __, args) {
      if (!call) throw new Error(`${kind} is not a function.`);
      return call(...args);
    },
  });
  targets.set(proxy, target);
  return proxy;
}

// A property read: a function that sends one request and returns the value.
function getter(read) {
  return () => () => {
    request();
    return read();
  };
}

function songOfEntry(entry) {
  if (!libraryEntries.includes(entry)) throw missingObject();
  return songs.get(entry.id);
}

function livePlaylist(playlist) {
  if (!library.playlists.includes(playlist)) throw missingObject();
  return playlist;
}

// `whose({ persistentID: … })`: a specifier that has to be called to get the matching objects.
function whoseByPersistentID(objectsOf, idOf) {
  return () => (filter) => {
    const keys = filter !== null && typeof filter === 'object' ? Object.keys(filter) : [];
    if (keys.length !== 1 || keys[0] !== 'persistentID') {
      throw new Error('whose supports exactly one key, persistentID.');
    }
    const wanted = filter.persistentID;
    return strictObject('whose specifier', { type: 'whose' }, {
      call: () => {
        request();
        return objectsOf().filter((object) => sameID(idOf(object), wanted));
      },
    });
  };
}

function libraryTrack(entry) {
  const properties = {};
  for (const [name, read] of Object.entries(trackProperties)) {
    properties[name] = getter(() => read(songOfEntry(entry)));
  }
  properties.duplicate = () => (options) => {
    request();
    const song = songOfEntry(entry);
    const destination = options !== null && typeof options === 'object' ? targets.get(options.to) : undefined;
    if (!destination || destination.type !== 'userPlaylist') {
      throw new Error('duplicate needs a user playlist as "to".');
    }
    const playlist = livePlaylist(destination.playlist);
    if (!acceptsTracks(playlist)) throw new Error(`Can't add tracks to playlist "${playlist.name}".`);
    playlist.tracks = (playlist.tracks || []).concat([song.persistentID]);
    changed = true;
    return userPlaylist(playlist);
  };
  const setters = {
    favorited(value) {
      request();
      if (typeof value !== 'boolean') throw new Error('favorited must be true or false.');
      songOfEntry(entry).favorited = value;
      changed = true;
    },
  };
  return strictObject('track', { type: 'libraryTrack', entry }, { properties, setters });
}

function playlistTrack(playlist, id) {
  const properties = {};
  for (const [name, read] of Object.entries(trackProperties)) {
    properties[name] = getter(() => {
      livePlaylist(playlist);
      return read(songs.get(id));
    });
  }
  return strictObject('track', { type: 'playlistTrack', playlist, id }, { properties });
}

// The elements `tracks` of a playlist: callable for the list, `length` for the count, one request per
// column read, `whose`, and indexing.
function trackElements(entriesOf, trackOf, idOf) {
  const properties = {
    length: () => {
      request();
      return entriesOf().length;
    },
    whose: () => (filter) => {
      const matches = whoseByPersistentID(entriesOf, idOf)()(filter);
      return strictObject('whose specifier', { type: 'whose' }, { call: () => matches().map(trackOf) });
    },
  };
  for (const [name, read] of Object.entries(trackProperties)) {
    properties[name] = () => () => {
      request();
      return entriesOf().map((entry) => read(songs.get(idOf(entry))));
    };
  }
  return strictObject('tracks', { type: 'tracks' }, {
    properties,
    call: () => {
      request();
      return entriesOf().map(trackOf);
    },
    index: (i) => {
      const entries = entriesOf();
      if (i >= entries.length) throw new Error('Invalid index.');
      return trackOf(entries[i]);
    },
  });
}

function libraryPlaylist() {
  if (typeof library.libraryPersistentID !== 'string') throw missingObject();
  return strictObject('library playlist', { type: 'libraryPlaylist' }, {
    properties: {
      persistentID: getter(() => library.libraryPersistentID),
      name: getter(() => 'Library'),
      tracks: () => trackElements(() => libraryEntries, libraryTrack, (entry) => entry.id),
    },
  });
}

function userPlaylist(playlist) {
  return strictObject('user playlist', { type: 'userPlaylist', playlist }, {
    properties: {
      name: getter(() => livePlaylist(playlist).name),
      persistentID: getter(() => livePlaylist(playlist).persistentID),
      smart: getter(() => livePlaylist(playlist).smart === true),
      genius: getter(() => livePlaylist(playlist).genius === true),
      class: getter(() => playlistClass(livePlaylist(playlist))),
      tracks: () => trackElements(() => livePlaylist(playlist).tracks || [], (id) => playlistTrack(playlist, id),
                                  (id) => id),
    },
  });
}

function removeSongEverywhere(id) {
  songs.delete(id);
  library.songs = library.songs.filter((song) => song.persistentID !== id);
  for (const playlist of library.playlists) {
    playlist.tracks = (playlist.tracks || []).filter((entry) => entry !== id);
  }
}

function failsToDelete(id) {
  return Array.isArray(library.failingDeletes) && library.failingDeletes.some((other) => sameID(other, id));
}

// Deleting a library track removes its entry; once a song has no entry left it leaves the library and
// every playlist.
function deleteObject(specifier) {
  request();
  const target = targets.get(specifier);
  if (target && target.type === 'libraryTrack') {
    const song = songOfEntry(target.entry);
    if (failsToDelete(song.persistentID)) throw new Error(`Can't delete track ${song.persistentID}.`);
    libraryEntries = libraryEntries.filter((entry) => entry !== target.entry);
    if (!libraryEntries.some((entry) => entry.id === song.persistentID)) removeSongEverywhere(song.persistentID);
  } else if (target && target.type === 'userPlaylist') {
    const playlist = livePlaylist(target.playlist);
    if (failsToDelete(playlist.persistentID)) throw new Error(`Can't delete playlist ${playlist.persistentID}.`);
    library.playlists = library.playlists.filter((other) => other !== playlist);
  } else {
    throw new Error('delete needs a library track or a user playlist.');
  }
  changed = true;
}

function makeUserPlaylist(properties) {
  const keys = properties !== null && typeof properties === 'object' ? Object.keys(properties) : [];
  if (keys.length !== 1 || keys[0] !== 'name' || typeof properties.name !== 'string') {
    throw new Error('UserPlaylist takes one property, a text "name".');
  }
  const name = properties.name;
  return strictObject('new user playlist', { type: 'newUserPlaylist' }, {
    properties: {
      make: () => () => {
        request();
        if (Array.isArray(library.refusedPlaylistNames) && library.refusedPlaylistNames.includes(name)) {
          throw new Error(`Can't make a playlist named ${JSON.stringify(name)}.`);
        }
        const playlist = { persistentID: freshPersistentID(), name, tracks: [] };
        library.playlists.push(playlist);
        changed = true;
        return userPlaylist(playlist);
      },
    },
  });
}

function changePlayer(change) {
  Object.assign(player, change);
  library.player = Object.assign({}, player);
  changed = true;
}

// The song the player holds; the app fails to get it when there is none.
function currentSong() {
  const song = player.currentTrack === null ? undefined : songs.get(player.currentTrack);
  if (song === undefined) throw missingObject();
  return song;
}

function currentTrack() {
  return strictObject('current track', { type: 'currentTrack' }, {
    properties: {
      persistentID: getter(() => currentSong().persistentID),
      duration: getter(() => trackProperties.duration(currentSong())),
    },
  });
}

// play(track) starts a library track from its beginning; play() resumes the song the player holds.
function play(...args) {
  request();
  if (args.length === 0) {
    if (player.currentTrack !== null && songs.has(player.currentTrack)) changePlayer({ state: 'playing' });
    return;
  }
  const target = targets.get(args[0]);
  if (!target || target.type !== 'libraryTrack') throw new Error('play needs a library track.');
  const song = songOfEntry(target.entry);
  changePlayer({ state: 'playing', position: 0, currentTrack: song.persistentID });
}

function pause() {
  request();
  if (player.state === 'playing') changePlayer({ state: 'paused' });
}

class AutomationDenied extends Error {}

function application(name) {
  if (name !== 'Music') throw new Error(`Application "${name}" is not simulated.`);
  if (library.automationDenied === true) throw new AutomationDenied();
  const libraryPlaylists = strictObject('libraryPlaylists', { type: 'libraryPlaylists' }, {
    properties: {
      length: () => {
        request();
        return 1;
      },
    },
    call: () => {
      request();
      return [libraryPlaylist()];
    },
    index: (i) => {
      if (i !== 0) throw new Error('Invalid index.');
      return libraryPlaylist();
    },
  });
  const userPlaylists = strictObject('userPlaylists', { type: 'userPlaylists' }, {
    properties: {
      length: () => {
        request();
        return library.playlists.length;
      },
      whose: () => (filter) => {
        const matches = whoseByPersistentID(() => library.playlists, (playlist) => playlist.persistentID)()(filter);
        return strictObject('whose specifier', { type: 'whose' }, { call: () => matches().map(userPlaylist) });
      },
    },
    call: () => {
      request();
      return library.playlists.map(userPlaylist);
    },
  });
  return strictObject('application', { type: 'application' }, {
    properties: {
      libraryPlaylists: () => libraryPlaylists,
      userPlaylists: () => userPlaylists,
      delete: () => deleteObject,
      UserPlaylist: () => makeUserPlaylist,
      playerState: getter(() => player.state),
      playerPosition: getter(() => player.position),
      currentTrack: () => currentTrack(),
      play: () => play,
      pause: () => pause,
    },
    setters: {
      playerPosition(value) {
        request();
        if (!isPosition(value)) throw new Error('playerPosition must be a number of seconds, 0 or more.');
        changePlayer({ position: value });
      },
    },
  });
}

// The part of the system's data classes that scripts use to decode their base64 input.
const kUTF8 = 4;

// Strict base64 as the system decodes it without options: the standard alphabet, whole groups of four,
// "=" only at the end; anything else (a line break included) gives null.
function decodeBase64(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0) return null;
  if (!/^[A-Za-z0-9+/]*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text)) return null;
  return Buffer.from(text, 'base64');
}

function decodeUTF8(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (error) {
    return null;
  }
}

const foundation = {
  NSUTF8StringEncoding: kUTF8,
  NSData: {
    alloc: {
      initWithBase64EncodedStringOptions(text, options) {
        if (options !== 0) throw new Error('only options 0 are simulated');
        const bytes = decodeBase64(text);
        return bytes === null ? null : { bytes };
      },
    },
  },
  NSString: {
    alloc: {
      initWithDataEncoding(data, encoding) {
        if (encoding !== kUTF8) throw new Error('only UTF-8 is simulated');
        if (data === null || data === undefined) return null;
        const text = decodeUTF8(data.bytes);
        return text === null ? null : { js: text };
      },
    },
  },
};

const context = vm.createContext({
  Application: application,
  ObjC: {
    import(framework) {
      if (framework !== 'Foundation') throw new Error(`ObjC.import("${framework}") is not simulated.`);
      context.$ = foundation;
    },
  },
  console: { log: (...parts) => writeLine(2, parts.join(' ')) },
});

function saveLibrary() {
  if (!changed) return;
  library.library = libraryEntries.map((entry) => entry.id);
  const temporary = path.join(path.dirname(libraryPath), `.${path.basename(libraryPath)}.${process.pid}`);
  fs.writeFileSync(temporary, JSON.stringify(library, null, 1));
  fs.renameSync(temporary, libraryPath);
}

function printed(value) {
  if (value === undefined) return null;
  if (value === null || typeof value !== 'object' && typeof value !== 'function') return String(value);
  if (targets.has(value)) return '[specifier]';
  return JSON.stringify(value);
}

// The artwork export, the one AppleScript the simulator knows: line by line as the program writes it, with
// the song's persistent id and the output file's path (backslashes and double quotes escaped) spliced in.
function artworkExportScript(persistentID, escapedPath) {
  return [
    'tell application "Music"',
    `    set matched to (every track of library playlist 1 whose persistent ID is "${persistentID}")`,
    '    if (count of matched) is 0 then return "NONE"',
    '    set t to item 1 of matched',
    '    if (count of artworks of t) is 0 then return "NONE"',
    '    set rawBytes to raw data of artwork 1 of t',
    'end tell',
    `set f to open for access POSIX file "${escapedPath}" with write permission`,
    'try',
    '    set eof of f to 0',
    '    write rawBytes to f',
    '    close access f',
    'on error errMsg',
    '    try',
    '        close access f',
    '    end try',
    '    error errMsg',
    'end try',
    'return "OK"',
  ].join('\n');
}

function escapeForScript(text) {
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
}

// Reads the id and the path out of the script and rebuilds it from them; null unless the rebuilt script
// is the same text, byte for byte.
function parseArtworkExport(text) {
  const lines = text.split('\n');
  const idLine = /^    set matched to \(every track of library playlist 1 whose persistent ID is "([^"\\]*)"\)$/;
  const pathLine = /^set f to open for access POSIX file "((?:[^"\\]|\\.)*)" with write permission$/;
  const id = lines.length > 1 ? idLine.exec(lines[1]) : null;
  const escaped = lines.length > 7 ? pathLine.exec(lines[7]) : null;
  if (id === null || escaped === null) return null;
  const filePath = escaped[1].replace(/\\(.)/g, '$1');
  if (artworkExportScript(id[1], escapeForScript(filePath)) !== text) return null;
  return { persistentID: id[1], filePath };
}

// Runs the export: writes the library song's artwork file (its `artworkFile`, relative to the library
// file's folder) to the path and prints "OK", or prints "NONE" when the library has no such song or the
// song no artwork. Answers the exit status.
function exportArtwork() {
  const parsed = parseArtworkExport(script);
  if (parsed === null) {
    writeLine(2, 'osascript.js: "-" runs only the artwork export script');
    return 1;
  }
  if (library.automationDenied === true) {
    writeLine(2, 'Not authorized to send Apple events to Music. (-1743)');
    return 1;
  }
  request();
  const entry = libraryEntries.find((candidate) => sameID(candidate.id, parsed.persistentID));
  if (entry === undefined) {
    writeLine(1, 'NONE');
    return 0;
  }
  const song = songs.get(entry.id);
  request();
  if (typeof song.artworkFile !== 'string' || song.artworkFile === '') {
    writeLine(1, 'NONE');
    return 0;
  }
  let artwork;
  try {
    artwork = fs.readFileSync(path.resolve(path.dirname(libraryPath), song.artworkFile));
  } catch (error) {
    writeLine(2, `osascript.js: the artwork file of song ${song.persistentID} cannot be read`);
    return 2;
  }
  request();
  try {
    fs.writeFileSync(parsed.filePath, artwork);
  } catch (error) {
    writeLine(2, `execution error: ${error.message} (-2700)`);
    return 1;
  }
  writeLine(1, 'OK');
  return 0;
}

let status = 0;
if (exportMode) {
  status = exportArtwork();
} else {
  try {
    const text = printed(vm.runInContext(script, context, { filename: 'script.js' }));
    if (text !== null) writeLine(1, text);
  } catch (error) {
    status = 1;
    if (error instanceof AutomationDenied) {
      writeLine(2, 'Not authorized to send Apple events to Music. (-1743)');
    } else {
      const name = error && typeof error.name === 'string' ? error.name : 'Error';
      const message = error && typeof error.message === 'string' ? error.message : String(error);
      writeLine(2, `execution error: ${name}: ${message} (-2700)`);
    }
  }
}
saveLibrary();
logRun({ event: 'end', status, requests });
process.exit(status);
