if(TARGET nq480sim)
  nq480_add_test(simulated_module_test SimulatedModuleTest.cpp)
  target_link_libraries(simulated_module_test PRIVATE nq480sim GTest::gmock)
  # Designated initializers leave the other options at their defaults on purpose.
  target_compile_options(simulated_module_test PRIVATE -Wno-missing-field-initializers)
endif()
