nq480_add_test(packets_test PacketsTest.cpp)
