# The browser tests' simulated module, for the stand-in MIDIAccess the tests put in the page.
if(NOT EMSCRIPTEN)
  return()
endif()
add_executable(simulated-wire web/SimulatedWire.cpp)
target_link_libraries(simulated-wire PRIVATE nq480sim)
target_link_options(simulated-wire PRIVATE
  -sMODULARIZE -sEXPORT_ES6 -sEXPORT_NAME=createSimulatedWire -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH "-sEXPORTED_FUNCTIONS=[_malloc,_free]" --no-entry)
set_target_properties(simulated-wire PROPERTIES SUFFIX .js)
