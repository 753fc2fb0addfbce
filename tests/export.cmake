nq480_add_test(midifile_test MidifileTest.cpp)
