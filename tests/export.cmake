# File size limits, permissions and named pipes: the browser build has none of them.
if(NOT EMSCRIPTEN)
  nq480_add_test(midifile_test MidifileTest.cpp)
endif()
if(UNIX AND NOT EMSCRIPTEN)
  nq480_add_test(export_destination_test ExportDestinationTest.cpp)
endif()
nq480_add_test(update_file_reader_test UpdateFileReaderTest.cpp)
