nq480_add_test(srec_test SrecTest.cpp)
target_link_libraries(srec_test PRIVATE nq480image)
# Named pipes and file size limits: the browser build has neither.
if(NOT EMSCRIPTEN)
  nq480_add_test(flash_file_test FlashFileTest.cpp)
  target_link_libraries(flash_file_test PRIVATE nq480image nq480testplatform)
endif()
