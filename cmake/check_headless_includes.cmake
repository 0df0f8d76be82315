# Fails when a file under FOLDER includes a QtWidgets, QtDBus or Qt Multimedia header, so the app model and
# playback stay headless and reach the desktop only through the interfaces the platform fills.
file(GLOB_RECURSE files "${FOLDER}/*.h" "${FOLDER}/*.cpp")
set(offenders "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](QtWidgets|QWidget|QtDBus|QDBus|QtMultimedia|QMedia|QAudio)")
  foreach(line IN LISTS lines)
    list(APPEND offenders "${file}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" listing)
  message(FATAL_ERROR "${FOLDER} must not reach QtWidgets, QtDBus or Qt Multimedia:\n${listing}")
endif()
list(LENGTH files count)
message(STATUS "${count} files checked: no QtWidgets, QtDBus or Qt Multimedia include")
