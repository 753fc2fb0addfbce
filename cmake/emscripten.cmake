# Building the core for the browser with Debian's emscripten, on top of emscripten's own
# toolchain description. Debian's emscripten finds its JavaScript modules (acorn, for the
# linker's optimiser) only in Debian's node module folder, which another node on PATH does not
# search; the tests run the output under node, whose built-in fetch (node 18 on) makes
# emscripten's loader take the browser's path.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
find_program(NQ480_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NQ480_NODE} --no-experimental-fetch CACHE STRING
    "Runs the test programs" FORCE)
