nq480_add_test(midifile_test MidifileTest.cpp)
if(UNIX)
  nq480_add_test(export_destination_test ExportDestinationTest.cpp)
endif()
