# Checks that no source file includes across a forbidden edge of the folder
# dependency table (docs/layers.md). Run: cmake -DROOT=<repo> -P CheckLayers.cmake

set(allowed_base "base")
set(allowed_platform "base;platform")
set(allowed_codec "base;codec")
set(allowed_net/proto "base;codec;net/proto")
set(allowed_net/crypto "base;codec;net/crypto")
set(allowed_store "base;platform;codec;store")
set(allowed_diag "base;platform;codec;diag")
set(allowed_media "base;platform;codec;store;media")
set(allowed_net "base;platform;codec;store;net/proto;net/crypto;net")
set(allowed_audio "base;platform;codec;store;audio")
set(allowed_app "base;platform;codec;store;diag;media;net/proto;net/crypto;net;audio;app")
set(allowed_remote/proto "base;codec;store;remote/proto")
set(allowed_remote "base;platform;codec;store;diag;media;net/proto;net/crypto;net;audio;app;remote/proto;remote")
set(allowed_ui "base;platform;codec;store;diag;media;net/proto;net/crypto;net;audio;app;remote/proto;remote;ui")
set(allowed_main "base;platform;codec;store;diag;media;net/proto;net/crypto;net;audio;app;remote/proto;remote;ui")
set(allowed_server "base;platform;codec;store;net/proto;net/crypto;net;server")
set(allowed_tools "base;platform;codec;store;diag;media;net/proto;net/crypto;net;audio;app;remote/proto;remote;tools")

# The folder a path inside src/ belongs to.
function(folder_of path out)
  if(path MATCHES "^(net/proto|net/crypto|remote/proto)(/|$)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^([a-z]+)(/|$)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(bad 0)
file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/server/*.h ${ROOT}/server/*.cpp
  ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp)
foreach(file IN LISTS files)
  if(file MATCHES "^src/(.*)$")
    folder_of("${CMAKE_MATCH_1}" owner)
  elseif(file MATCHES "^(server|tools)/")
    set(owner ${CMAKE_MATCH_1})
  endif()
  if(NOT DEFINED allowed_${owner})
    message(SEND_ERROR "${file}: folder '${owner}' is not in the dependency table")
    set(bad 1)
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    if(NOT target MATCHES "/")
      continue() # same folder
    endif()
    folder_of("${target}" used)
    if(NOT EXISTS ${ROOT}/src/${target})
      continue() # not one of ours (a path inside the file's own folder)
    endif()
    list(FIND allowed_${owner} "${used}" pos)
    if(pos EQUAL -1)
      message(SEND_ERROR "${file}: '${owner}' may not include ${target}")
      set(bad 1)
    endif()
  endforeach()
  if(NOT file MATCHES "^src/ui/")
    file(STRINGS ${ROOT}/${file} qt REGEX "^[ \t]*#[ \t]*include[ \t]*<Q[A-Za-z]")
    if(qt)
      message(SEND_ERROR "${file}: only src/ui/ may include Qt")
      set(bad 1)
    endif()
  endif()
endforeach()
# Each foreign API has one home inside src/.
set(homes
  "pulse/|src/audio/backends/pulse/"
  "jack/|src/audio/backends/jack/"
  "alsa/|src/audio/backends/alsa/"
  "opus|src/codec/" "FLAC|src/codec/" "twolame.h|src/codec/" "lame/|src/codec/"
  "mpg123.h|src/codec/" "soxr.h|src/codec/"
  "openssl/|src/net/crypto/"
  "sndfile|src/media/"
  "dbus/|src/platform/" "sys/socket.h|src/platform/" "netinet/|src/platform/" "arpa/inet.h|src/platform/"
  "netdb.h|src/platform/" "ifaddrs.h|src/platform/" "sched.h|src/platform/"
  "signal.h|src/platform/" "csignal|src/platform/")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^src/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" header "${line}")
    foreach(entry IN LISTS homes)
      string(REPLACE "|" ";" pair "${entry}")
      list(GET pair 0 prefix)
      list(GET pair 1 home)
      string(FIND "${header}" "${prefix}" at)
      string(FIND "${file}" "${home}" in)
      if(at EQUAL 0 AND NOT in EQUAL 0)
        message(SEND_ERROR "${file}: <${header}> belongs in ${home} only")
        set(bad 1)
      endif()
    endforeach()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "layer check failed")
endif()
list(LENGTH files n)
message(STATUS "layer check: ${n} files, no forbidden include")
