nq480_add_test(srec_test SrecTest.cpp)
# Named pipes and file size limits: the browser build has neither.
if(NOT EMSCRIPTEN)
  nq480_add_test(flash_file_test FlashFileTest.cpp)
endif()
