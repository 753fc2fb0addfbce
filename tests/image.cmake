nq480_add_test(srec_test SrecTest.cpp)
nq480_add_test(flash_file_test FlashFileTest.cpp)
